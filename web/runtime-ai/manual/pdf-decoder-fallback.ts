// Where the engine's worker half asks for the plain-script build of an image decoder whose wasm
// module the page refused: it would import the file from a URL, which no strict policy allows
// and which this script does not serve. The build points that import here (scripts/build.mjs).
import { loadLazyPart } from "../lazy/load";

type DecoderFactory = (imports: unknown) => unknown;

const DECODERS: Record<string, "openjpeg" | "jbig2"> = {
  "openjpeg_nowasm_fallback.js": "openjpeg",
  "jbig2_nowasm_fallback.js": "jbig2",
};

export async function pdfDecoderWithoutWasm(file: string): Promise<{ default: DecoderFactory }> {
  const name = Object.hasOwn(DECODERS, file) ? DECODERS[file] : undefined;
  if (name === undefined) throw new Error(`No bundled PDF image decoder: ${file}`);
  const decoders = await loadLazyPart("pdf-image-decoders");
  return { default: decoders[name] as DecoderFactory };
}
