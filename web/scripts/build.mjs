// Builds the web content into one folder (default web/dist, or --out-dir DIR):
// the settings page through vite, the in-page assistant through vite into one
// classic script, the two plain scripts through the TypeScript transpiler, and
// asset-manifest.json for the native side.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import tailwindcss from "@tailwindcss/vite";
import ts from "typescript";
import { build, parseAst } from "vite";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export const VALIDATION_ID_TOKEN = "__QUINLET_SCOPE_VALIDATION_ID__";
export const HANDLER_NAME_TOKEN = "__QUINLET_SCOPE_HANDLER_NAME__";
export const IPC_HANDLER_NAME_TOKEN = "__QUINLET_IPC_HANDLER_NAME__";
export const IPC_SECRET_TOKEN = "__QUINLET_IPC_SECRET__";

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
  for (const entry of [
    "index.html",
    "assets",
    "runtime-ai",
    "page-bridge.js",
    "first-listeners.js",
    "scope-probe.js",
    "ipc.js",
    "asset-manifest.json",
  ]) {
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

// ---- the in-page assistant ----

const assistantDir = path.join(webDir, "runtime-ai");
const PARTS_FILE = path.join(assistantDir, "lazy", "parts.ts");
const PART_LINE = /^\s*"([a-z0-9-]+)": \(\) => import\("(\.{1,2}\/[^"]+)"\),$/gm;
// Lazy parts take these from the part that carries them (lazy/react-runtime.ts), or
// from a test page's own script: one React per page.
const SHARED_MODULES = ["react", "react-dom", "react-dom/client", "react/jsx-runtime"];
const SHARED_PART = "react-runtime";
const SHARED_PREFIX = "\0quinlet-shared:";
// The main script's part loader, shared the same way: parts that load parts
// use one loader, so that each part is compiled once per document.
const LAZY_LOADER = "quinlet:lazy-load";
const LAZY_LOADER_FILE = path.join(assistantDir, "lazy", "load.ts");
const PRODUCTION = { "process.env.NODE_ENV": JSON.stringify("production") };

function quietDirectives(level, log, handler) {
  // Libraries mark their modules "use client"; meaningless in this bundle.
  if (log.code === "MODULE_LEVEL_DIRECTIVE") return;
  handler(level, log);
}

export async function readLazyParts() {
  const source = await readFile(PARTS_FILE, "utf8");
  const parts = [...source.matchAll(PART_LINE)].map((m) => ({
    name: m[1],
    entry: path.resolve(path.dirname(PARTS_FILE), m[2]),
  }));
  if (parts.length !== count(source, "import("))
    fail("runtime-ai/lazy/parts.ts: every part must be one line of the documented form");
  return parts;
}

function resolveSource(entry) {
  const found = ["", ".ts", ".tsx"].map((ext) => entry + ext).find((f) => /\.tsx?$/.test(f) && existsSync(f));
  if (found === undefined) fail(`lazy part entry not found: ${path.relative(webDir, entry)}`);
  return found;
}

// Each shared module becomes a module that reads the shared copy from the
// factory's argument (the part's code runs inside that factory); the part that
// carries them keeps its own imports.
function sharedModulesPlugin(carriesShared) {
  const require = createRequire(path.join(webDir, "package.json"));
  return {
    name: "quinlet-shared-modules",
    enforce: "pre",
    resolveId(id, importer) {
      if (SHARED_MODULES.includes(id) && !carriesShared) return SHARED_PREFIX + id;
      if (importer && id.startsWith(".")) {
        const file = path.resolve(path.dirname(importer), id);
        if (file === LAZY_LOADER_FILE || file + ".ts" === LAZY_LOADER_FILE) return SHARED_PREFIX + LAZY_LOADER;
      }
      return null;
    },
    load(id) {
      if (!id.startsWith(SHARED_PREFIX)) return null;
      const name = id.slice(SHARED_PREFIX.length);
      const names =
        name === LAZY_LOADER
          ? ["loadLazyPart"]
          : Object.keys(require(name)).filter((n) => /^[A-Za-z_$][\w$]*$/.test(n) && n !== "default");
      return [
        `const m = __quinletShared(${JSON.stringify(name)});`,
        "export default m.default ?? m;",
        names.length > 0 ? `export const { ${names.join(", ")} } = m;` : "",
      ].join("\n");
    },
  };
}

function onlyChunk(output, what) {
  const outputs = (Array.isArray(output) ? output : [output]).flatMap((o) => o.output);
  const chunks = outputs.filter((o) => o.type === "chunk");
  const assets = outputs.filter((o) => o.type === "asset");
  if (chunks.length !== 1 || assets.length !== 0) {
    fail(`${what} must build into one script, got: ${outputs.map((o) => o.fileName).join(", ")}`);
  }
  return chunks[0].code;
}

// The part's text: a classic script (the Player evaluates it into the page as it
// evaluates the launcher, which no page policy refuses) that hands an async factory
// to the loader's receiver (PART_RECEIVER in lazy/load.ts). The factory takes the
// shared modules and answers the part's exports. Nothing runs until called.
const PART_RECEIVER = "__playerAiPart";

function partFactory(code, name) {
  const program = parseAst(code);
  const exports = program.body.filter((n) => n.type.startsWith("Export") || n.type === "ImportDeclaration");
  const last = exports[0];
  if (
    exports.length !== 1 ||
    last.type !== "ExportNamedDeclaration" ||
    last.source ||
    last.declaration ||
    program.body[program.body.length - 1] !== last
  ) {
    fail(`lazy part ${name}: expected one closing export list and no imports`);
  }
  const members = last.specifiers.map((s) => {
    const exported = s.exported.type === "Identifier" ? s.exported.name : s.exported.value;
    return `${JSON.stringify(exported)}: ${s.local.name}`;
  });
  // Libraries that ask where their module lives (pdf.js's image decoders, for a base URL they do not
  // use here) are told the page's address: a classic script has no import.meta.
  const body = (code.slice(0, last.start) + code.slice(last.end)).replaceAll("import.meta.url", "location.href");
  const text =
    `globalThis.${PART_RECEIVER}?.(${JSON.stringify(name)}, async function (__quinletShared) {\n"use strict";\n` +
    `${body}\nreturn { ${members.join(", ")} };\n});\n`;
  // Module code that a classic script cannot hold (import.meta) fails here, not in the page.
  try {
    new vm.Script(text, { filename: `lazy part ${name}` });
  } catch (error) {
    fail(`lazy part ${name} is not a classic script: ${error.message}`);
  }
  return text;
}

async function buildLazyPart(part) {
  const output = await build({
    configFile: false,
    root: assistantDir,
    logLevel: "warn",
    publicDir: false,
    // Tailwind for a part that brings its own sheet (the panel's).
    plugins: [
      sharedModulesPlugin(part.name === SHARED_PART),
      pdfDecoderFallbackPlugin(),
      webPackagesPlugin(),
      tailwindcss(),
      propertyFallbackPlugin(),
    ],
    define: PRODUCTION,
    oxc: { jsx: { runtime: "automatic" } },
    build: {
      write: false,
      minify: true,
      lib: {
        entry: resolveSource(part.entry),
        formats: ["es"],
        fileName: part.name,
      },
      rolldownOptions: {
        // ASCII only (other characters as escapes): the main script carries
        // this text as a string, which the engine stores at two bytes a
        // character as soon as one character lies beyond Latin-1.
        output: { codeSplitting: false, charset: "ascii", minify: true },
        onLog: quietDirectives,
        checks: { pluginTimings: false },
      },
    },
  });
  return partFactory(onlyChunk(output, `lazy part ${part.name}`), part.name);
}

// pdf.js starts its image decoders (JPEG 2000, JBIG2, CCITT) from wasm and, where the page's policy
// refuses WebAssembly, imports their plain-script builds from a URL: none is served, and a strict
// policy would refuse that import too. The import is pointed at the carried copies instead.
const PDF_WORKER_FILE = /[\\/]pdfjs-dist[\\/]build[\\/]pdf\.worker(\.min)?\.mjs$/;
const PDF_DECODER_IMPORT = /\bimport\((?:\s|\/\*[^]*?\*\/)*`\$\{[\w.#]+\}\$\{this\._noWasmFilename\}`\s*\)/g;
const PDF_DECODER_FALLBACK = path.join(assistantDir, "manual", "pdf-decoder-fallback.ts");

export function withCarriedPdfDecoders(code) {
  const found = code.match(PDF_DECODER_IMPORT) ?? [];
  if (found.length !== 1)
    fail(`pdf.js worker: expected one import of a decoder's plain-script build, found ${found.length}`);
  return (
    `import { pdfDecoderWithoutWasm as __quinletPdfDecoder } from ${JSON.stringify(PDF_DECODER_FALLBACK)};\n` +
    code.replace(PDF_DECODER_IMPORT, "__quinletPdfDecoder(this._noWasmFilename)")
  );
}

function pdfDecoderFallbackPlugin() {
  return {
    name: "quinlet-pdf-decoders",
    transform(code, id) {
      if (!PDF_WORKER_FILE.test(id)) return null;
      return { code: withCarriedPdfDecoders(code), map: null };
    },
  };
}

// Test entries live outside web/: their bare imports resolve from web/ too.
function webPackagesPlugin() {
  return {
    name: "quinlet-web-packages",
    async resolveId(id, importer, options) {
      if (!importer || importer.startsWith(webDir + path.sep) || /^[./\0]/.test(id) || path.isAbsolute(id)) return null;
      return this.resolve(id, path.join(webDir, "package.json"), {
        ...options,
        skipSelf: true,
      });
    },
  };
}

// Tailwind 4 registers some utilities' variables with @property, which does
// nothing inside a shadow root; its fallback block sits behind an @supports
// guard that WebKitGTK never enters. The guard is made always true here.
export function unguardPropertyFallback(css) {
  const guard = /@layer properties\s*\{\s*@supports\s*([^{]+)\{/;
  const match = guard.exec(css);
  if (match === null) return css;
  return (
    css.slice(0, match.index) +
    "@layer properties{@supports (display:block){" +
    css.slice(match.index + match[0].length)
  );
}

// rem follows the page's root font size, which the app chooses: in the
// shadow root's sheets lengths become px (16px to the rem) so that the
// assistant looks the same on every page.
export function remToPx(css) {
  return css.replace(/(?<![\w.\-\\[])(-?(?:\d+\.?\d*|\.\d+))rem\b/g, (_m, n) => `${+(Number(n) * 16).toFixed(4)}px`);
}

function propertyFallbackPlugin() {
  return {
    name: "quinlet-shadow-sheet",
    enforce: "post",
    transform(code, id) {
      if (!/\.css\?inline$/.test(id)) return null;
      const literal = /^export default ("(?:[^"\\]|\\.)*");?\s*$/s.exec(code);
      if (literal === null) fail(`unexpected inline style sheet module for ${id}`);
      const css = JSON.parse(literal[1]);
      const fixed = unguardPropertyFallback(css);
      if (fixed === css && css.includes("@property")) fail(`no @property fallback block found in ${id}`);
      return { code: `export default ${JSON.stringify(remToPx(fixed))};`, map: null };
    },
  };
}

// The mount's provider ids, read from the generated catalogue at build time.
const PROVIDER_IDS_FILE = path.join(assistantDir, "mount", "provider-ids.ts");
const CATALOGUE_DATA = path.join(webDir, "shared", "provider-catalog-data.ts");

function providerIdsPlugin() {
  return {
    name: "quinlet-provider-ids",
    enforce: "pre",
    async load(id) {
      if (id !== PROVIDER_IDS_FILE) return null;
      const source = await readFile(CATALOGUE_DATA, "utf8");
      const match = /PROVIDERS: readonly CatalogProvider\[\] = (\[.*\]);\s*$/s.exec(source);
      if (match === null) fail("shared/provider-catalog-data.ts: the PROVIDERS list was not found");
      const ids = JSON.parse(match[1]).map((p) => p.id);
      if (ids.length === 0 || ids.some((i) => typeof i !== "string")) fail("provider catalogue without ids");
      return `export const PROVIDER_IDS = ${JSON.stringify(ids)};\n`;
    },
  };
}

// A test run builds its test bundles after the program's web content, from the same sources: they take
// the parts that build made (QUINLET_LAZY_PARTS_DIR, set by test/run-bundles.mjs) instead of building
// each again for every bundle. A part not found there is built.
async function prebuiltLazyPart(part) {
  const dir = process.env.QUINLET_LAZY_PARTS_DIR;
  if (!dir) return null;
  return readFile(path.join(dir, `${part.name}.js`), "utf8").catch(() => null);
}

// The lazy parts' importers are replaced by the parts' module texts, built
// only when the script's entry imports the table (to hand it to the loader).
// Given `fromPlayer`, the texts go there instead and the script names each
// part with null: the Player hands the text over when the part is first loaded.
function lazyPartsPlugin(parts, fromPlayer) {
  return {
    name: "quinlet-lazy-parts",
    enforce: "pre",
    async load(id) {
      if (id !== PARTS_FILE) return null;
      const members = [];
      for (const part of parts) {
        const text = (await prebuiltLazyPart(part)) ?? (await buildLazyPart(part));
        if (fromPlayer) fromPlayer.set(part.name, text);
        members.push(`${JSON.stringify(part.name)}: ${fromPlayer ? "null" : JSON.stringify(text)}`);
      }
      return `export const LAZY_PARTS = {\n${members.join(",\n")}\n};\n`;
    },
  };
}

// The engine keeps a source with one character beyond Latin-1 at two bytes a
// character: every text the page evaluates stays ASCII.
function checkAscii(text, what) {
  const at = text.search(/[^\x00-\x7f]/);
  if (at !== -1) fail(`${what} holds a non-ASCII character at ${at}: ${JSON.stringify(text.slice(at - 20, at + 20))}`);
}

// One classic script: no import, no chunk, no request, no global but the
// mount's flag (the IIFE's name is never assigned: the entry exports nothing).
// The lazy parts travel inside it as text (test bundles), or with `fromPlayer`
// (a Map) they are left out and collected there, name to module text.
export async function buildAssistant({
  entry = path.join(assistantDir, "main.ts"),
  extraParts = [],
  fromPlayer = null,
} = {}) {
  const parts = [...(await readLazyParts()), ...extraParts];
  const output = await build({
    configFile: false,
    root: assistantDir,
    logLevel: "warn",
    publicDir: false,
    plugins: [
      lazyPartsPlugin(parts, fromPlayer),
      providerIdsPlugin(),
      webPackagesPlugin(),
      tailwindcss(),
      propertyFallbackPlugin(),
    ],
    define: PRODUCTION,
    oxc: { jsx: { runtime: "automatic" } },
    build: {
      write: false,
      minify: true,
      lib: {
        entry,
        formats: ["iife"],
        name: "quinletPlayerAi",
        fileName: "player-ai",
      },
      rolldownOptions: {
        output: { codeSplitting: false, charset: "ascii" },
        onLog: quietDirectives,
        checks: { pluginTimings: false },
      },
    },
  });
  const code = onlyChunk(output, "the assistant");
  if (/^\s*(var|let|const)\s+quinletPlayerAi\b/.test(code)) fail("the assistant script must not assign a global");
  // Started through the guard: on a page that replaced what the assistant relies on, one console line and nothing else.
  const guard = (await transpileScript("runtime-ai/start-guard.ts")).trim().replace(/;$/, "");
  const script = `${guard}(function () {\n${code}\n});\n`;
  new vm.Script(script, { filename: "player-ai.js" }); // a classic script: throws on module syntax
  checkAscii(script, "the assistant script");
  for (const [name, text] of fromPlayer ?? []) checkAscii(text, `lazy part ${name}`);
  return script;
}

// Test bundles: `build.mjs --assistant-entry FILE --assistant-out FILE
// [--assistant-part NAME=FILE]...` builds one script the way the assistant is
// built, from another entry, with further lazy parts.
async function buildTestBundle(argv) {
  const extraParts = [];
  argv.forEach((arg, at) => {
    if (arg !== "--assistant-part") return;
    const [name, file] = (argv[at + 1] ?? "").split("=");
    if (!name || !file) fail("--assistant-part needs NAME=FILE");
    extraParts.push({ name, entry: path.resolve(file) });
  });
  const entry = path.resolve(argv[argv.indexOf("--assistant-entry") + 1] ?? fail("--assistant-entry needs a file"));
  const i = argv.indexOf("--assistant-out");
  if (i === -1 || !argv[i + 1]) fail("--assistant-out needs a file");
  const out = path.resolve(argv[i + 1]);
  await mkdir(path.dirname(out), { recursive: true });
  await writeFile(out, await buildAssistant({ entry, extraParts }));
}

async function main() {
  if (process.argv.includes("--assistant-entry")) return buildTestBundle(process.argv.slice(2));
  const outDir = outDirFromArgs(process.argv.slice(2));
  await mkdir(outDir, { recursive: true });
  await removeOldOutput(outDir);

  const [pageBridge, firstListeners, scopeProbe, ipc] = await Promise.all([
    transpileScript("page-scripts/page-bridge.ts"),
    transpileScript("page-scripts/first-listeners.ts"),
    transpileScript("page-scripts/scope-probe.ts"),
    transpileScript("page-scripts/ipc.ts"),
  ]);
  if (count(scopeProbe, VALIDATION_ID_TOKEN) !== 2 || count(scopeProbe, HANDLER_NAME_TOKEN) !== 1) {
    fail("scope-probe.js must hold the validation id token twice and the handler name token once");
  }
  if (count(ipc, IPC_HANDLER_NAME_TOKEN) !== 1 || count(ipc, IPC_SECRET_TOKEN) !== 1) {
    fail("ipc.js must hold the handler name token and the secret token once each");
  }

  await buildSettings(outDir);
  const { js, css } = await settingsAssets(outDir);
  const parts = new Map();
  const playerAi = await buildAssistant({ fromPlayer: parts });

  await mkdir(path.join(outDir, "runtime-ai", "parts"), { recursive: true });
  await writeFile(path.join(outDir, "runtime-ai", "player-ai.js"), playerAi);
  for (const [name, text] of parts) await writeFile(path.join(outDir, "runtime-ai", "parts", `${name}.js`), text);
  await writeFile(path.join(outDir, "page-bridge.js"), pageBridge);
  await writeFile(path.join(outDir, "first-listeners.js"), firstListeners);
  await writeFile(path.join(outDir, "scope-probe.js"), scopeProbe);
  await writeFile(path.join(outDir, "ipc.js"), ipc);

  const manifest = {
    assets: ["/index.html", js, css, "/runtime-ai/player-ai.js"],
    cspScripts: [js, "/runtime-ai/player-ai.js"],
    // Not served: the Player answers them to the assistant's part loader.
    assistantParts: Object.fromEntries([...parts.keys()].map((name) => [name, `/runtime-ai/parts/${name}.js`])),
  };
  // Written last: its presence marks a complete build.
  await writeFile(path.join(outDir, "asset-manifest.json"), JSON.stringify(manifest, null, 2) + "\n");
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`web build failed: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  });
}
