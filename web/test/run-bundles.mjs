// The test bundles of the browser and whole-program suites, built once per test run: ctest's
// web_test_bundles step builds every one into $QUINLET_TEST_BUNDLES before the suites that need
// them start, and each suite reads its copy there. A suite run by hand (no such folder) builds its own.
// From the shell: node test/run-bundles.mjs OUT_DIR [NAME...] (every bundle when no name is given)
import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildAssistant } from "../scripts/build.mjs";
import { bundleAgentEntry } from "./assistant/agent-build.mjs";
import { bundlePageTools } from "./assistant/fixtures/page/bundle.mjs";
import { buildManualPage } from "./assistant/manual-build.mjs";
import { buildPanelFixture } from "./assistant/panel-build.mjs";
import { buildReaderFixture } from "./assistant/reader-build.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

const BUILDERS = {
  "agent-page": bundleAgentEntry,
  "manual-page": buildManualPage,
  "page-tools": () => bundlePageTools(),
  "panel-fixture": buildPanelFixture,
  "reader-fixture": buildReaderFixture,
  "transport-entry": () => buildAssistant({ entry: path.join(here, "assistant", "bundles", "transport-entry.ts") }),
};

export async function runBundle(name) {
  const build = BUILDERS[name];
  if (!build) throw new Error(`no test bundle is named ${name}`);
  const dir = process.env.QUINLET_TEST_BUNDLES;
  return dir ? readFile(path.join(dir, `${name}.js`), "utf8") : build();
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = path.resolve(process.argv[2] ?? "test-bundles");
  const names = process.argv.length > 3 ? process.argv.slice(3) : Object.keys(BUILDERS);
  const unknown = names.filter((name) => !BUILDERS[name]);
  if (unknown.length > 0) throw new Error(`no test bundle is named ${unknown.join(", ")}`);
  await mkdir(out, { recursive: true });
  // The program's web content is built before a test run: the bundles take its lazy parts.
  const dist = process.env.QUINLET_WEB_DIST;
  if (dist && !process.env.QUINLET_LAZY_PARTS_DIR) {
    process.env.QUINLET_LAZY_PARTS_DIR = path.join(dist, "runtime-ai", "parts");
  }
  // Written whole or not at all: a suite never reads half a bundle.
  await Promise.all(
    names.map(async (name) => {
      const text = await BUILDERS[name]();
      await writeFile(path.join(out, `${name}.js.part`), text);
      await rename(path.join(out, `${name}.js.part`), path.join(out, `${name}.js`));
    }),
  );
  console.log(`${names.length} test bundles in ${out}`);
}
