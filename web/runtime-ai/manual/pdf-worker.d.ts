// The engine's worker half, run in the page (pdf-engine.ts); the package types only the engine.
declare module "pdfjs-dist/build/pdf.worker.min.mjs" {
  export const WorkerMessageHandler: { initializeFromPort(port: MessagePort): void };
}
