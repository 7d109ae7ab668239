// The engine's worker half, run in the page (pdf-engine.ts); the package types only the engine.
declare module "pdfjs-dist/build/pdf.worker.min.mjs" {
  export const WorkerMessageHandler: { initializeFromPort(port: MessagePort): void };
}

// The image decoders' plain-script builds (pdf-image-decoders.ts).
declare module "pdfjs-dist/wasm/openjpeg_nowasm_fallback.js" {
  const instantiate: (imports: unknown) => unknown;
  export default instantiate;
}
declare module "pdfjs-dist/wasm/jbig2_nowasm_fallback.js" {
  const instantiate: (imports: unknown) => unknown;
  export default instantiate;
}
