// Builds agent-page-entry.ts into one classic script, like the assistant itself.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = path.dirname(fileURLToPath(import.meta.url));

export async function bundleAgentEntry() {
  const result = await build({
    configFile: false,
    logLevel: "warn",
    publicDir: false,
    build: {
      write: false,
      minify: false,
      lib: {
        entry: path.join(here, "agent-page-entry.ts"),
        formats: ["iife"],
        name: "agentTestEntry",
        fileName: () => "agent.js",
      },
      rolldownOptions: {
        onLog: (level, log, handler) => log.code !== "MODULE_LEVEL_DIRECTIVE" && handler(level, log),
      },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const out of outputs) {
    if ("output" in out) for (const chunk of out.output) if (chunk.type === "chunk") return chunk.code;
  }
  throw new Error("the agent bundle produced no script");
}
