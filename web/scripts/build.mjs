// Builds the web content into one folder (default web/dist, or --out-dir DIR):
// the settings page through vite, the three plain scripts through the
// TypeScript transpiler, and asset-manifest.json for the native side.
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import tailwindcss from "@tailwindcss/vite";
import ts from "typescript";
import { build } from "vite";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export const VALIDATION_ID_TOKEN = "__QUINLET_SCOPE_VALIDATION_ID__";
export const HANDLER_NAME_TOKEN = "__QUINLET_SCOPE_HANDLER_NAME__";

function outDirFromArgs(argv) {
  const i = argv.indexOf("--out-dir");
  if (i === -1) return path.join(webDir, "dist");
  const value = argv[i + 1];
  if (!value) throw new Error("--out-dir needs a folder");
  return path.resolve(value);
}

function fail(message) {
  throw new Error(message);
}

function count(text, token) {
  return text.split(token).length - 1;
}

// Plain classic script: no module syntax, no bundling, comments dropped.
async function transpileScript(relPath) {
  const source = await readFile(path.join(webDir, relPath), "utf8");
  const { outputText, diagnostics } = ts.transpileModule(source, {
    fileName: relPath,
    reportDiagnostics: true,
    compilerOptions: {
      target: ts.ScriptTarget.ES2020,
      module: ts.ModuleKind.None,
      removeComments: true,
      newLine: ts.NewLineKind.LineFeed,
    },
  });
  if (diagnostics && diagnostics.length > 0) {
    fail(`${relPath}: ${ts.flattenDiagnosticMessageText(diagnostics[0].messageText, "\n")}`);
  }
  const text = outputText.replace(/^"use strict";\n/, "").trimEnd() + "\n";
  if (/^\s*(import|export)\b/m.test(text)) fail(`${relPath}: module syntax in a classic script`);
  new vm.Script(text, { filename: relPath }); // throws on a syntax error
  return text;
}

async function removeOldOutput(outDir) {
  for (const entry of ["index.html", "assets", "runtime-ai", "page-bridge.js", "scope-probe.js", "asset-manifest.json"]) {
    await rm(path.join(outDir, entry), { recursive: true, force: true });
  }
}

async function buildSettings(outDir) {
  await build({
    configFile: false,
    root: path.join(webDir, "settings"),
    base: "/",
    logLevel: "warn",
    publicDir: false,
    plugins: [tailwindcss()],
    oxc: { jsx: { runtime: "automatic" } },
    build: {
      outDir,
      emptyOutDir: false,
      assetsDir: "assets",
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
      // One script for the whole page is intended; the catalogue dominates it.
      chunkSizeWarningLimit: 2048,
      rolldownOptions: {
        // Libraries mark their modules "use client"; meaningless in this bundle.
        onLog(level, log, handler) {
          if (log.code === "MODULE_LEVEL_DIRECTIVE") return;
          handler(level, log);
        },
      },
    },
  });
}

async function settingsAssets(outDir) {
  const files = await readdir(path.join(outDir, "assets"));
  const js = files.filter((f) => /^index-[A-Za-z0-9_-]+\.js$/.test(f));
  const css = files.filter((f) => /^index-[A-Za-z0-9_-]+\.css$/.test(f));
  const other = files.filter((f) => !js.includes(f) && !css.includes(f));
  if (js.length !== 1 || css.length !== 1 || other.length !== 0) {
    fail(`settings build must give one script and one style sheet, got: ${files.join(", ")}`);
  }
  const html = await readFile(path.join(outDir, "index.html"), "utf8");
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) fail("index.html has an inline script");
  for (const asset of [js[0], css[0]]) {
    if (!html.includes(`"/assets/${asset}"`)) fail(`index.html does not name /assets/${asset}`);
  }
  return { js: `/assets/${js[0]}`, css: `/assets/${css[0]}` };
}

async function main() {
  const outDir = outDirFromArgs(process.argv.slice(2));
  await mkdir(outDir, { recursive: true });
  await removeOldOutput(outDir);

  const [pageBridge, scopeProbe, playerAi] = await Promise.all([
    transpileScript("bridge/page-bridge.ts"),
    transpileScript("bridge/scope-probe.ts"),
    transpileScript("runtime-ai/player-ai.ts"),
  ]);
  if (count(scopeProbe, VALIDATION_ID_TOKEN) !== 2 || count(scopeProbe, HANDLER_NAME_TOKEN) !== 1) {
    fail("scope-probe.js must hold the validation id token twice and the handler name token once");
  }

  await buildSettings(outDir);
  const { js, css } = await settingsAssets(outDir);

  await mkdir(path.join(outDir, "runtime-ai"), { recursive: true });
  await writeFile(path.join(outDir, "runtime-ai", "player-ai.js"), playerAi);
  await writeFile(path.join(outDir, "page-bridge.js"), pageBridge);
  await writeFile(path.join(outDir, "scope-probe.js"), scopeProbe);

  const manifest = {
    assets: ["/index.html", js, css, "/runtime-ai/player-ai.js"],
    cspScripts: [js, "/runtime-ai/player-ai.js"],
  };
  // Written last: its presence marks a complete build.
  await writeFile(path.join(outDir, "asset-manifest.json"), JSON.stringify(manifest, null, 2) + "\n");
}

main().catch((error) => {
  console.error(`web build failed: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(1);
});
