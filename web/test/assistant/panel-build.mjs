// Builds the panel fixture (panel-fixture.tsx) into one classic script exactly as the assistant
// script is built (scripts/build.mjs). From the shell: node test/assistant/panel-build.mjs OUT_FILE
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildAssistant } from "../../scripts/build.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// In a child process: the build reads NODE_ENV, which a test runner sets to "test".
export async function buildPanelFixture() {
  const out = path.join(await mkdtemp(path.join(os.tmpdir(), "panel-fixture-")), "panel-fixture.js");
  await new Promise((resolve, reject) =>
    execFile(
      process.execPath,
      [fileURLToPath(import.meta.url), out],
      { env: { ...process.env, NODE_ENV: "production" } },
      (error, _stdout, stderr) => (error ? reject(new Error(stderr || String(error))) : resolve(undefined)),
    ),
  );
  return readFile(out, "utf8");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = path.resolve(process.argv[2] ?? "panel-fixture.js");
  const text = await buildAssistant({ entry: path.join(here, "panel-fixture.tsx") });
  await mkdir(path.dirname(out), { recursive: true });
  await writeFile(out, text);
  console.log(`${out}: ${text.length} bytes`);
}
