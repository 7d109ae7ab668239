// Bench page script: the first page of a long PDF with the engine's worker half in the page (as the
// assistant runs it) beside the same engine with a real worker, in turns, on a warm engine.
import workerSource from "pdfjs-dist/build/pdf.worker.min.mjs?raw";
import { registerLazyParts } from "../../../web/runtime-ai/lazy/load";
import { LAZY_PARTS } from "../../../web/runtime-ai/lazy/parts";
import { loadPdf, loadPdfRuntime, PdfResourceLoader } from "../../../web/runtime-ai/manual/pdf-engine";

registerLazyParts(LAZY_PARTS);

type Harness = { report(name: string, value: unknown): Promise<void> };
const harness = (window as unknown as { harness: Harness }).harness;

async function firstPage(document: { getPage(n: number): Promise<any> }): Promise<void> {
  const page = await document.getPage(1);
  const viewport = page.getViewport({ scale: 600 / page.getViewport({ scale: 1 }).width });
  const canvas = window.document.createElement("canvas");
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  await page.render({ canvas, viewport }).promise;
}

// Milliseconds to the first page painted, and the page thread's longest pause meanwhile.
async function timed(open: () => Promise<void>): Promise<{ ms: number; longestGapMs: number }> {
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 5);
  const start = performance.now();
  await open();
  const ms = performance.now() - start;
  clearInterval(timer);
  return { ms, longestGapMs: Math.max(longest, performance.now() - last) };
}

async function inPage(data: Uint8Array): Promise<void> {
  const handle = loadPdf(data);
  try {
    await firstPage(await handle.promise);
  } finally {
    await handle.destroy();
  }
}

async function inWorker(data: Uint8Array): Promise<void> {
  const { pdfjs } = await loadPdfRuntime();
  const url = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
  const worker = new Worker(url, { type: "module" });
  const pdfWorker = new pdfjs.PDFWorker({ port: worker } as unknown as ConstructorParameters<typeof pdfjs.PDFWorker>[0]);
  const task = pdfjs.getDocument({
    data: data.slice(),
    worker: pdfWorker,
    BinaryDataFactory: PdfResourceLoader,
    useWorkerFetch: false,
    stopAtErrors: true,
    useSystemFonts: false,
  });
  try {
    await firstPage(await task.promise);
  } finally {
    await task.destroy();
    pdfWorker.destroy();
    worker.terminate();
    URL.revokeObjectURL(url);
  }
}

(async () => {
  const data = new Uint8Array(await (await fetch("/long.pdf")).arrayBuffer());
  await inPage(data); // the engine compiled, both ways warm from here
  await inWorker(data);
  const rounds = Number(new URLSearchParams(location.search).get("rounds") ?? "5");
  const out: Record<string, unknown[]> = { inPage: [], inWorker: [] };
  for (let i = 0; i < rounds; i++) {
    out.inPage.push(await timed(() => inPage(data)));
    out.inWorker.push(await timed(() => inWorker(data)));
  }
  await harness.report("pdf", out);
})().catch((error) => harness.report("pdf", { error: String(error) }));
