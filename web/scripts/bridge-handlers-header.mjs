// Writes the C++ header of the bridge handler names from shared/bridge-handlers.ts, their one list:
// the native handler table names its rows by these constants, and the build fails when the two differ.
// Usage: node bridge-handlers-header.mjs OUT (Node strips the module's types itself). OUT is
// rewritten only when its text changes, so that a web edit elsewhere rebuilds no C++.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { BRIDGE_HANDLERS } from "../shared/bridge-handlers.ts";

const out = process.argv[2];
if (!out) {
  console.error("usage: bridge-handlers-header.mjs OUT");
  process.exit(2);
}

const snake = (key) => key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
const entries = Object.entries(BRIDGE_HANDLERS);
for (const [key, name] of entries) {
  if (!/^[a-z][A-Za-z0-9]*$/.test(key) || !/^[A-Za-z0-9]+$/.test(name)) {
    console.error(`bridge-handlers.ts: ${key}: "${name}" is not a plain identifier`);
    process.exit(1);
  }
}

const text = [
  "#pragma once",
  "// Written by web/scripts/bridge-handlers-header.mjs from web/shared/bridge-handlers.ts: edit that module.",
  "#include <string_view>",
  "",
  "namespace quinlet::player::bridge_handler_names {",
  "",
  ...entries.map(([key, name]) => `inline constexpr std::string_view ${snake(key)} = "${name}";`),
  "",
  "// Every name, in the module's order.",
  "inline constexpr std::string_view all[] = {",
  ...entries.map(([key]) => `    ${snake(key)},`),
  "};",
  "",
  "}  // namespace quinlet::player::bridge_handler_names",
  "",
].join("\n");

let current = null;
try {
  current = readFileSync(out, "utf8");
} catch {
  // not written yet
}
if (current !== text) {
  mkdirSync(path.dirname(out), { recursive: true });
  writeFileSync(out, text);
}
