// The PDF functions shared by the manual tool and the document reader. The
// engine (pdf-runtime.ts) is large: it is a lazy part, compiled on the first PDF only.
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from "pdfjs-dist";
import { loadLazyPart, type LazyPartModule } from "../lazy/load";
import { decodeBase64 } from "./manual-client";

type PdfRuntime = LazyPartModule<"pdf-runtime">;

let runtimePromise: Promise<PdfRuntime> | null = null;
let bundledResources: Record<string, Record<string, string>> | null = null;

export function loadPdfRuntime(): Promise<PdfRuntime> {
  runtimePromise ??= loadLazyPart("pdf-runtime").then(
    (runtime) => {
      bundledResources = runtime.pdfResources;
      return runtime;
    },
    (error: unknown) => {
      runtimePromise = null; // a later document may try again
      throw error;
    },
  );
  return runtimePromise;
}

const RESOURCE_FOLDERS: Record<string, string> = {
  cMapUrl: "cmaps",
  standardFontDataUrl: "standard_fonts",
  wasmUrl: "wasm",
};

// The engine's binary-data factory: every character map, standard font and
// wasm module it asks for comes from the data carried in the script.
export class PdfResourceLoader {
  // The engine passes its resource URLs; none is used.
  constructor(_options?: unknown) {}

  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const folder = Object.hasOwn(RESOURCE_FOLDERS, kind) ? RESOURCE_FOLDERS[kind] : undefined;
    const files = folder === undefined ? undefined : bundledResources?.[folder];
    const dataUrl = files !== undefined && Object.hasOwn(files, filename) ? files[filename] : undefined;
    if (dataUrl === undefined) throw new Error(`Missing bundled PDF resource: ${kind}/${filename}`);
    try {
      return dataUrlBytes(dataUrl);
    } catch {
      throw new Error(`Unable to load PDF resource: ${filename}`);
    }
  }
}

function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(",");
  if (!dataUrl.startsWith("data:") || comma < 0 || !dataUrl.slice(0, comma).endsWith(";base64")) {
    throw new Error("not a base64 data URL");
  }
  return decodeBase64(dataUrl.slice(comma + 1));
}

export interface PdfLoadingHandle {
  promise: Promise<PDFDocumentProxy>;
  destroy(): Promise<void>;
}

// The engine's worker half runs in the page, on the far end of a message
// channel: a worker from an object URL is what strict page policies refuse.
function inPageWorker({ pdfjs, WorkerMessageHandler }: PdfRuntime): InstanceType<PdfRuntime["pdfjs"]["PDFWorker"]> {
  const channel = new MessageChannel();
  channel.port1.start();
  channel.port2.start();
  WorkerMessageHandler.initializeFromPort(channel.port2);
  // The engine types its port as a worker; it only posts to it and listens on it.
  return new pdfjs.PDFWorker({ port: channel.port1 } as unknown as ConstructorParameters<typeof pdfjs.PDFWorker>[0]);
}

export function loadPdf(bytes: Uint8Array): PdfLoadingHandle {
  // The engine takes over the buffer it is given; the caller keeps its bytes.
  const data = bytes.slice();
  let task: PDFDocumentLoadingTask | null = null;
  let worker: { destroy(): void } | null = null;
  let destroyed: Promise<void> | null = null;

  const promise = loadPdfRuntime().then((runtime) => {
    if (destroyed !== null) throw new Error("PDF loading was cancelled.");
    const pdfWorker = inPageWorker(runtime);
    worker = pdfWorker;
    task = runtime.pdfjs.getDocument({
      data,
      worker: pdfWorker,
      BinaryDataFactory: PdfResourceLoader,
      useWorkerFetch: false,
      stopAtErrors: true,
      // The carried standard fonts, not whatever the system has: the same page on every machine.
      useSystemFonts: false,
    });
    return task.promise;
  });

  const destroy = (): Promise<void> => {
    destroyed ??= (async () => {
      try {
        // A document still waiting for the engine ends when the engine arrives.
        await promise.catch(() => undefined);
      } finally {
        try {
          await (task as PDFDocumentLoadingTask | null)?.destroy();
        } finally {
          (worker as { destroy(): void } | null)?.destroy();
        }
      }
    })();
    return destroyed;
  };
  return { promise, destroy };
}

// The scale at which a page of this natural size (at scale 1) is rendered:
// the longer side at most 1,600 pixels, never more than twice enlarged.
export function pdfRenderScale(width: number, height: number): number {
  return Math.min(2, 1600 / Math.max(width, height));
}

export async function pdfPageImage(bytes: Uint8Array, page: number, signal?: AbortSignal): Promise<string> {
  const handle = loadPdf(bytes);
  const onAbort = () => {
    handle.destroy().catch((error: unknown) => console.warn("PDF cleanup failed", error));
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    signal?.throwIfAborted();
    const document = await handle.promise;
    if (!Number.isInteger(page) || page < 1 || page > document.numPages) throw new Error("PDF page is out of range.");
    const pdfPage = await document.getPage(page);
    signal?.throwIfAborted();
    const natural = pdfPage.getViewport({ scale: 1 });
    const viewport = pdfPage.getViewport({
      scale: pdfRenderScale(natural.width, natural.height),
    });
    const canvas = window.document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await pdfPage.render({ canvas, viewport }).promise;
    signal?.throwIfAborted();
    const png = canvas.toDataURL("image/png");
    return png.slice(png.indexOf(",") + 1);
  } catch (error) {
    if (signal?.aborted) throw signal.reason;
    throw error;
  } finally {
    signal?.removeEventListener("abort", onAbort);
    try {
      await handle.destroy();
    } catch (error) {
      console.warn("PDF cleanup failed", error);
    }
  }
}
