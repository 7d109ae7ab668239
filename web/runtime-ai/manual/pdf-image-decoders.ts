// The engine's JPEG 2000 and JBIG2/CCITT decoders as plain script, for a page whose policy refuses
// WebAssembly (a script-src without 'wasm-unsafe-eval'): the lazy part "pdf-image-decoders", compiled
// only when the engine's wasm decoders could not start (pdf-decoder-fallback.ts).
export { default as openjpeg } from "pdfjs-dist/wasm/openjpeg_nowasm_fallback.js";
export { default as jbig2 } from "pdfjs-dist/wasm/jbig2_nowasm_fallback.js";
