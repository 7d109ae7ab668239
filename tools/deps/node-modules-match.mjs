// Exits 0 when web/node_modules holds every package of web/package-lock.json at its locked version, 1 (naming
// the first few that differ) when not. ./dev runs it before trusting its install stamp: an install that was cut
// short or raced by another one leaves the stamp right and the folder wrong.
// Usage: node node-modules-match.mjs WEB_DIR
import { readFileSync } from "node:fs";
import { join } from "node:path";

const webDir = process.argv[2] ?? ".";
const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return undefined;
  }
};

const lock = readJson(join(webDir, "package-lock.json"));
if (!lock || typeof lock.packages !== "object") {
  console.error("package-lock.json is missing or has no packages");
  process.exit(1);
}

const wrong = [];
for (const [path, entry] of Object.entries(lock.packages)) {
  if (path === "" || !path.includes("node_modules/") || entry.link) continue;
  const installed = readJson(join(webDir, path, "package.json"));
  // Optional packages for other platforms are never installed; one that is there must still be the locked one.
  if (!installed && entry.optional) continue;
  if (installed?.version !== entry.version) wrong.push(`${path} (${installed ? installed.version : "missing"})`);
}
if (wrong.length > 0) {
  console.error(`${wrong.length} package(s) differ from package-lock.json: ${wrong.slice(0, 5).join(", ")}`);
  process.exit(1);
}
