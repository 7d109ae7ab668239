// Builds manual-page-entry.ts as the assistant script is built (one classic
// script, the PDF engine as a lazy part). From the shell: node manual-build.mjs OUT.js
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildAssistant } from "../../scripts/build.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export function buildManualPage() {
  return buildAssistant({ entry: path.join(here, "manual-page-entry.ts") });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = path.resolve(process.argv[2] ?? "manual-page.js");
  const text = await buildManualPage();
  await writeFile(out, text);
  console.log(`${out}: ${text.length} bytes`);
}
