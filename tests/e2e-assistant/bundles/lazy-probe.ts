// Test page script: the lazy parts compiled from their texts in the real engine, under the page's policy.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { loadLazyPart, registerLazyParts, shareModules } from "../../../web/runtime-ai/lazy/load";
import { LAZY_PARTS } from "../../../web/runtime-ai/lazy/parts";
import { SHARED_MODULES } from "../../../web/runtime-ai/lazy/react-runtime";
import { loadPdf } from "../../../web/runtime-ai/manual/pdf-engine";

// This page renders React itself: the parts it loads share its copy.
shareModules(SHARED_MODULES);
// The build adds this suite's own parts to the table.
registerLazyParts(LAZY_PARTS);

type Harness = { report(name: string, value: unknown): Promise<void> };
const harness = (window as unknown as { harness: Harness }).harness;
const load = loadLazyPart as (name: string) => Promise<Record<string, any>>;

async function pdf(): Promise<unknown> {
  const data = new Uint8Array(await (await fetch("/tiny.pdf")).arrayBuffer());
  const handle = loadPdf(data);
  try {
    const doc = await handle.promise;
    const page = await doc.getPage(1);
    const content = await page.getTextContent();
    const text = content.items.map((i: { str?: string }) => i.str ?? "").join("");
    return { pages: doc.numPages, text };
  } finally {
    await handle.destroy();
  }
}

async function react(): Promise<unknown> {
  const part = await load("react-part");
  const element = document.createElement("div");
  document.body.appendChild(element);
  return new Promise((done) => {
    createRoot(element).render(createElement(part.Counter, { onReady: done }));
  });
}

(async () => {
  const before = new Set(Object.getOwnPropertyNames(window));
  const out: Record<string, unknown> = {};
  for (const [name, step] of Object.entries({
    pdf,
    react,
    editor: async () => Object.keys(await load("markdown-editor")).length > 0,
  })) {
    try {
      out[name] = await step();
    } catch (error) {
      out[name] = { error: String(error) };
    }
  }
  out.newGlobals = Object.getOwnPropertyNames(window).filter(
    (n) => !before.has(n),
  );
  await harness.report("lazy", out);
})();
