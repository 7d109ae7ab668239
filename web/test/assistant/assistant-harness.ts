// Shared pieces of the assistant's Chromium suites: pages with a scripted fake
// page bridge whose calls the test sees and answers.
import { mkdtempSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";

// The page bridge as the Player installs it, but every call is recorded in the
// page (window.__calls) and answered by the test (window.__answer), or at once
// from window.__autoAnswer: [ok, value], or a function of the call's arguments
// giving that pair.
export const FAKE_BRIDGE = `
(() => {
  const calls = [];
  const pending = new Map();
  let next = 0;
  window.__calls = calls;
  window.__answer = (id, ok, value) => {
    const p = pending.get(id);
    pending.delete(id);
    if (p) (ok ? p.resolve : p.reject)(value);
  };
  window.__autoAnswer = null;
  Object.defineProperty(window, "quinletPlayer", {
    value: Object.freeze({
      call(handlerName, ...args) {
        const id = ++next;
        calls.push({ id, handlerName, args: JSON.parse(JSON.stringify(args)) });
        return new Promise((resolve, reject) => {
          pending.set(id, { resolve, reject });
          const auto = window.__autoAnswer;
          if (auto && auto[handlerName]) {
            const rule = auto[handlerName];
            const [ok, value] = typeof rule === "function" ? rule(...args) : rule;
            queueMicrotask(() => window.__answer(id, ok, value));
          }
        });
      },
    }),
  });
})();
`;

export function tempDir(prefix: string): string {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function readText(file: string): string {
  return readFileSync(file, "utf8");
}

export interface AssistantPage {
  page: Page;
  context: BrowserContext;
}

export async function openPage(browser: Browser, options: { bridge?: boolean } = {}): Promise<AssistantPage> {
  const context = await browser.newContext();
  const page = await context.newPage();
  if (options.bridge !== false) await page.addInitScript(FAKE_BRIDGE);
  return { page, context };
}
