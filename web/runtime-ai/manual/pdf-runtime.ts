// The heavy half of the PDF engine, loaded on first use only: the engine
// itself, its worker's code (run in the page: no page policy can refuse it)
// and every resource it may ask for, all carried inside the assistant script
// so that nothing is fetched from the network.
import * as pdfjs from "pdfjs-dist";
import { WorkerMessageHandler } from "pdfjs-dist/build/pdf.worker.min.mjs";

// Data URLs keyed by module path; the engine names resources by file name.
const cmaps = import.meta.glob<string>("../../node_modules/pdfjs-dist/cmaps/*.bcmap", {
  query: "?url&inline",
  import: "default",
  eager: true,
});
const standardFonts = import.meta.glob<string>("../../node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}", {
  query: "?url&inline",
  import: "default",
  eager: true,
});
// The colour-management and scripting modules are never asked for when the
// worker does not fetch by itself, so only the two image decoders are carried.
// Where the page's policy refuses WebAssembly, their plain-script builds take
// over: the lazy part "pdf-image-decoders" (pdf-decoder-fallback.ts).
const wasm = import.meta.glob<string>("../../node_modules/pdfjs-dist/wasm/{jbig2,openjpeg}.wasm", {
  query: "?url&inline",
  import: "default",
  eager: true,
});

function byFileName(modules: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [modulePath, dataUrl] of Object.entries(modules)) {
    out[modulePath.slice(modulePath.lastIndexOf("/") + 1)] = dataUrl;
  }
  return out;
}

export const pdfResources: Record<string, Record<string, string>> = {
  cmaps: byFileName(cmaps),
  standard_fonts: byFileName(standardFonts),
  wasm: byFileName(wasm),
};

export { pdfjs, WorkerMessageHandler };
