// Builds the reader fixture (reader-fixture.tsx) into one classic script exactly as the assistant
// script is built (scripts/build.mjs: library mode, IIFE, lazy parts as module texts).
// From the shell: node test/assistant/reader-build.mjs OUT_FILE
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildAssistant } from "../../scripts/build.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

function buildFixture() {
  return buildAssistant({ entry: path.join(here, "reader-fixture.tsx") });
}

// In a child process: the build reads NODE_ENV, which a test runner sets to "test".
export async function buildReaderFixture() {
  const out = path.join(await mkdtemp(path.join(os.tmpdir(), "reader-fixture-")), "reader-fixture.js");
  await new Promise((resolve, reject) =>
    execFile(
      process.execPath,
      [fileURLToPath(import.meta.url), out],
      { env: { ...process.env, NODE_ENV: "production" } },
      (error) => (error ? reject(error) : resolve(undefined)),
    ),
  );
  try {
    return await readFile(out, "utf8");
  } finally {
    await rm(path.dirname(out), { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = path.resolve(process.argv[2] ?? "reader-fixture.js");
  const text = await buildFixture();
  await mkdir(path.dirname(out), { recursive: true });
  await writeFile(out, text);
  console.log(`${out}: ${text.length} bytes`);
}
