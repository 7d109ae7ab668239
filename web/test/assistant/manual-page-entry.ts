// In-page entry of the manual suites (Chromium) and of the real-Player suite
// (WebKitGTK): the manual client, the PDF engine and the manual tool on
// window.manualTest, with runs that a test can start, abort and await.
import {
  callManual,
  decodeBase64,
  encodeBase64,
  MANUAL_ARCHIVE_PATH,
  MANUAL_SLICE_BYTES,
  fetchManualFile,
  fetchManualText,
  manual_sync,
  readManualLines,
  readManualPdfPage,
  searchManual,
  type ManualOperation,
  type ManualSnapshot,
} from "../../runtime-ai/manual/manual-client";
import { registerLazyParts } from "../../runtime-ai/lazy/load";
import { LAZY_PARTS } from "../../runtime-ai/lazy/parts";
import { createManualTool, type ManualToolParams } from "../../runtime-ai/manual/manual-tool";
import { loadPdf, pdfPageImage, PdfResourceLoader } from "../../runtime-ai/manual/pdf-engine";

registerLazyParts(LAZY_PARTS);

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export type Outcome = { ok: true; value: unknown } | { ok: false; error: string };

const runs = new Map<string, { controller: AbortController; outcome: Promise<Outcome> }>();

function describe(error: unknown): string {
  return error instanceof Error || error instanceof DOMException ? `${error.name}: ${error.message}` : String(error);
}

function start(id: string, work: (signal: AbortSignal) => Promise<unknown>): void {
  const controller = new AbortController();
  const outcome = work(controller.signal).then(
    (value): Outcome => ({ ok: true, value }),
    (error: unknown): Outcome => ({ ok: false, error: describe(error) }),
  );
  runs.set(id, { controller, outcome });
}

const bytesOf = (base64: string) => decodeBase64(base64);

const api = {
  start,
  abort(id: string, reason?: string) {
    runs.get(id)?.controller.abort(reason === undefined ? undefined : new Error(reason));
  },
  outcome(id: string): Promise<Outcome> {
    const run = runs.get(id);
    if (run === undefined) return Promise.resolve({ ok: false, error: `no run ${id}` });
    return run.outcome;
  },
  sync(id: string, key: string) {
    start(id, (signal) => manual_sync(key, signal));
  },
  call(id: string, key: string, operation: ManualOperation) {
    start(id, (signal) => callManual(key, operation, signal));
  },
  text(id: string, snapshot: ManualSnapshot, path: string) {
    start(id, (signal) => fetchManualText(snapshot, path, signal));
  },
  file(id: string, snapshot: ManualSnapshot, path: string) {
    start(id, (signal) => fetchManualFile(snapshot, path, signal));
  },
  lines(id: string, snapshot: ManualSnapshot, path: string, startLine: number, lineCount: number) {
    start(id, (signal) => readManualLines(snapshot, path, startLine, lineCount, signal));
  },
  pdfText(id: string, snapshot: ManualSnapshot, path: string, page: number) {
    start(id, (signal) => readManualPdfPage(snapshot, path, page, signal));
  },
  search(id: string, snapshot: ManualSnapshot, query: string, offset: number, limit: number) {
    start(id, (signal) => searchManual(snapshot, query, offset, limit, signal));
  },
  pageImage(id: string, base64: string, page: number) {
    start(id, (signal) => pdfPageImage(bytesOf(base64), page, signal));
  },
  // Loads a document and tells how the engine runs it, with the text of one page.
  async inspectPdf(base64: string, page: number) {
    const bytes = bytesOf(base64);
    // Every worker the engine starts is counted: a page's policy may refuse workers.
    const RealWorker = window.Worker;
    let workers = 0;
    window.Worker = function (...args: ConstructorParameters<typeof Worker>) {
      workers++;
      return new RealWorker(...args);
    } as unknown as typeof Worker;
    const handle = loadPdf(bytes);
    try {
      const document = await handle.promise;
      const content = await (await document.getPage(page)).getTextContent();
      const text = content.items.map((item) => ("str" in item ? item.str : "")).join("");
      return { pages: document.numPages, workers, text, callerBytes: bytes.length };
    } finally {
      window.Worker = RealWorker;
      await handle.destroy();
    }
  },
  // The colour of one pixel of a PNG (base64), as [red, green, blue].
  async pixelAt(png: string, x: number, y: number) {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    return Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
  },
  async destroyTwice(base64: string) {
    const handle = loadPdf(bytesOf(base64));
    const first = handle.destroy();
    const second = handle.destroy();
    await first;
    const loaded = await handle.promise.then(
      () => "loaded",
      (error: unknown) => describe(error),
    );
    return { same: first === second, loaded };
  },
  async resource(kind: string, filename: string) {
    try {
      const bytes = await new PdfResourceLoader().fetch({ kind, filename });
      return { ok: true, size: bytes.length };
    } catch (error) {
      return { ok: false, error: describe(error) };
    }
  },
  // Benchmarks: milliseconds of one whole synchronisation, of one PDF page image, and of the
  // native commit alone (the archive handed over first, untimed).
  async timedSync(key: string) {
    const start = performance.now();
    const snapshot = await manual_sync(key);
    return { ms: performance.now() - start, version: snapshot.version };
  },
  // How the engine hands the archive's body to the page: the number and sizes of its chunks,
  // and the milliseconds of reading it alone.
  async bodyChunks() {
    const start = performance.now();
    const reader = (await fetch(MANUAL_ARCHIVE_PATH, { cache: "no-store" })).body!.getReader();
    const sizes: number[] = [];
    for (let r = await reader.read(); !r.done; r = await reader.read()) sizes.push(r.value.length);
    return {
      count: sizes.length,
      largest: Math.max(...sizes),
      total: sizes.reduce((a, b) => a + b, 0),
      ms: performance.now() - start,
    };
  },
  async timedImage(base64: string, page: number) {
    const start = performance.now();
    await pdfPageImage(bytesOf(base64), page);
    return performance.now() - start;
  },
  async timedCommit(key: string) {
    const response = await fetch(MANUAL_ARCHIVE_PATH, { cache: "no-store" });
    const version = /^"([0-9a-f]{64})"$/.exec(response.headers.get("etag") ?? "")?.[1] ?? "";
    const archiveSha256 = response.headers.get("x-manual-sha256") ?? "";
    const bytes = new Uint8Array(await response.arrayBuffer());
    const begun = (await callManual(key, { action: "begin", version, archiveSha256 })) as { transferId: string };
    let encodeMs = 0;
    const appendStart = performance.now();
    for (let i = 0; i < bytes.length; i += MANUAL_SLICE_BYTES) {
      const encodeStart = performance.now();
      const data = encodeBase64(bytes.subarray(i, i + MANUAL_SLICE_BYTES));
      encodeMs += performance.now() - encodeStart;
      await callManual(key, { action: "append", transferId: begun.transferId, data });
    }
    const appendMs = performance.now() - appendStart;
    const start = performance.now();
    await callManual(key, { action: "commit", transferId: begun.transferId });
    return { ms: performance.now() - start, bytes: bytes.length, appendMs, encodeMs };
  },
  // What one append of `size` bytes costs, beside a bare script message carrying the same base64
  // text that the Player refuses unread (no secret): the engine's hop alone. Milliseconds each,
  // over `count` calls one after the other; the transfer is cancelled at the end.
  async callCosts(key: string, size: number, count: number) {
    const response = await fetch(MANUAL_ARCHIVE_PATH, { cache: "no-store" });
    const version = /^"([0-9a-f]{64})"$/.exec(response.headers.get("etag") ?? "")?.[1] ?? "";
    const archiveSha256 = response.headers.get("x-manual-sha256") ?? "";
    const bytes = new Uint8Array(await response.arrayBuffer()).subarray(0, size);
    const data = encodeBase64(bytes);
    const begun = (await callManual(key, { action: "begin", version, archiveSha256 })) as { transferId: string };
    const handler = (window as unknown as { webkit: { messageHandlers: Record<string, MessageHandler> } }).webkit
      .messageHandlers.quinletIpc;
    try {
      let start = performance.now();
      for (let i = 0; i < count; i++) await callManual(key, { action: "append", transferId: begun.transferId, data });
      const appendMs = (performance.now() - start) / count;
      start = performance.now();
      for (let i = 0; i < count; i++) await handler.postMessage({ args: { data } }).catch(() => undefined);
      return { size, appendMs, messageMs: (performance.now() - start) / count };
    } finally {
      await callManual(key, { action: "cancel", transferId: begun.transferId });
    }
  },
  tool(id: string, key: string, imageSupport: boolean, calls: ManualToolParams[]) {
    const tool = createManualTool(key, imageSupport);
    start(id, async (signal) => {
      const results: Outcome[] = [];
      for (const params of calls) {
        try {
          results.push({
            ok: true,
            value: await tool.execute(`call-${results.length}`, params, signal),
          });
        } catch (error) {
          results.push({ ok: false, error: describe(error) });
        }
      }
      return results;
    });
  },
};

export type ManualTestApi = typeof api;

declare global {
  interface Window {
    manualTest: ManualTestApi;
  }
}

window.manualTest = api;
