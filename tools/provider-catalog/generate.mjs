// Generates web/shared/provider-catalog-data.ts from providers.json (provider
// ids, names, base URLs and model ids in catalogue order) and the LLM client
// library's model registry, which supplies the per-model figures where it
// knows the same id. Run from web/: `node ../tools/provider-catalog/generate.mjs`;
// with --check it only reports whether the committed file is up to date.
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const webDir = path.join(repo, "web");
const outFile = path.join(webDir, "shared", "provider-catalog-data.ts");

const registryUrl = pathToFileURL(
  path.join(webDir, "node_modules/@mariozechner/pi-ai/dist/models.generated.js"),
).href;
const { MODELS } = await import(registryUrl);

const OPENAI_APIS = new Set(["openai-completions", "openai-responses"]);
const COMPAT_KEYS = new Set([
  "supportsStore", "supportsDeveloperRole", "supportsReasoningEffort", "supportsUsageInStreaming",
  "maxTokensField", "thinkingFormat", "supportsStrictMode", "supportsLongCacheRetention",
  "sendSessionAffinityHeaders", "sessionAffinityFormat", "chatTemplateArgs",
  "requiresReasoningContentOnAssistantMessages", "supportsMidConvoSystemMessages",
  "supportsMidConvoToolAdditions", "supportsOpenAIGrammarTools", "supportsAdditionalTools",
  "supportsToolSearch", "supportsExplicitPromptCacheMode", "supportsMidConvoEffort",
  "cacheControlFormat", "zaiToolStream",
]);
const DEFAULT_IMAGE_LIMITS = {
  images: { resize: { maxWidth: 2000, maxHeight: 2000, maxBytes: 4718592, jpegQuality: 80 } },
};
const LIMITS = { contextWindow: [4095, 2_000_000], maxTokens: [3685, 1_800_000] };

// Registry entries by provider/id, and by id alone (first seen wins) for the
// many models that aggregators list under the vendor's own id.
const byProviderId = new Map();
const byId = new Map();
const byLeaf = new Map();
for (const [provider, models] of Object.entries(MODELS)) {
  for (const model of Object.values(models)) {
    byProviderId.set(`${provider}/${model.id}`, model);
    if (!byId.has(model.id)) byId.set(model.id, model);
    const leaf = model.id.split("/").pop().toLowerCase();
    if (!byLeaf.has(leaf)) byLeaf.set(leaf, model);
  }
}

function registryModel(provider, id) {
  return (
    byProviderId.get(`${provider}/${id}`) ??
    byId.get(id) ??
    byLeaf.get(id.split("/").pop().toLowerCase().replace(/:[a-z]+$/, ""))
  );
}

function clamp(value, [lo, hi]) {
  return Math.min(hi, Math.max(lo, value));
}

function pickCompat(source) {
  if (!source?.compat || !OPENAI_APIS.has(source.api)) return undefined;
  const out = {};
  for (const [k, v] of Object.entries(source.compat)) if (COMPAT_KEYS.has(k)) out[k] = v;
  return Object.keys(out).length > 0 ? out : undefined;
}

function buildModel(provider, id, overrides) {
  const src = registryModel(provider.id, id);
  const api = provider.responsesModels?.includes(id) ? "openai-responses" : provider.api;
  const input = src?.input?.includes("image") ? ["text", "image"] : ["text"];
  const model = {
    type: "chat",
    id,
    name: src?.name ?? id,
    api,
    baseUrl: provider.baseUrl,
    provider: provider.id,
    reasoning: src?.reasoning ?? false,
    thinkingLevelMap: src?.thinkingLevelMap,
    input,
    cost: src?.cost
      ? { input: src.cost.input, output: src.cost.output, cacheRead: src.cost.cacheRead, cacheWrite: src.cost.cacheWrite }
      : { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
    contextWindow: clamp(src?.contextWindow ?? 128000, LIMITS.contextWindow),
    maxTokens: clamp(src?.maxTokens ?? 16384, LIMITS.maxTokens),
    compat: pickCompat(src) ?? { supportsStrictMode: true },
    inputLimits: undefined,
  };
  Object.assign(model, overrides[`${provider.id}/${id}`] ?? {});
  if (model.maxTokens > model.contextWindow) model.maxTokens = model.contextWindow;
  // Drop absent optional members so the data reads like the registry's.
  for (const k of Object.keys(model)) if (model[k] === undefined) delete model[k];
  return model;
}

// The registry does not know every model: the provider table's reasoning and
// image counts decide the rest. Known answers rank first, then ids that look
// like thinking or vision models, then catalogue order.
const THINKING_HINT = /think|reason|r1|\bo[134]\b|o[134]-|gpt-[56]|glm-[45]|kimi-k[23]|qwen3|deepseek-v[34]|grok|muse|mimo|minimax|inkling|nemotron|step-|longcat|hy[34]|gpt-oss|pro\b|max\b/i;
const VISION_HINT = /vl\b|vision|omni|\dv\b|v-flash|gemini|gemma-[34]|llama-4|gpt-4o|gpt-4\.1|gpt-[56]|kimi-k(2\.[5-9]|3)|muse|grok|qwen3\.[5-9]|mimo-v2\.[5-9]|claude|nova/i;

function enforceCount(models, target, known, hint, set) {
  const score = (m) => {
    const k = known(m);
    if (k === true) return 3;
    if (k === undefined) return hint.test(m.id) ? 2 : 1;
    return hint.test(m.id) ? 0.5 : 0;
  };
  const ranked = models.map((m, i) => ({ m, i, s: score(m) })).sort((a, b) => b.s - a.s || a.i - b.i);
  ranked.forEach(({ m }, rank) => set(m, rank < target));
}

const source = JSON.parse(await readFile(path.join(here, "providers.json"), "utf8"));
const overrides = source.overrides ?? {};
const providers = source.providers.map((p) => {
  const models = p.models.map((id) => buildModel(p, id, overrides));
  const fixed = (m, key) => overrides[`${p.id}/${m.id}`]?.[key];
  const src = (m) => registryModel(p.id, m.id);
  enforceCount(models, p.reasoningModels,
    (m) => fixed(m, "reasoning") ?? src(m)?.reasoning, THINKING_HINT,
    (m, on) => {
      m.reasoning = on;
      if (!on) delete m.thinkingLevelMap;
    });
  enforceCount(models, p.imageModels,
    (m) => (fixed(m, "input") ?? src(m)?.input)?.includes("image"), VISION_HINT,
    (m, on) => {
      m.input = on ? ["text", "image"] : ["text"];
      if (on) m.inputLimits ??= DEFAULT_IMAGE_LIMITS;
      else delete m.inputLimits;
    });
  return { id: p.id, name: p.name, models };
});

const collator = (a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase(), "en");
const sorted = [...providers].sort(collator);
if (sorted.some((p, i) => p !== providers[i])) throw new Error("providers.json is not ordered by name");

const text =
  "// Generated by tools/provider-catalog/generate.mjs from tools/provider-catalog/providers.json\n" +
  "// and the LLM client library's model registry. Do not edit by hand.\n" +
  'import type { CatalogProvider } from "./provider-catalog-types";\n\n' +
  `export const PROVIDERS: readonly CatalogProvider[] = ${JSON.stringify(providers)};\n`;
const count = providers.reduce((n, p) => n + p.models.length, 0);
if (process.argv.includes("--check")) {
  const current = await readFile(outFile, "utf8").catch(() => "");
  if (current !== text) {
    console.error(`${path.relative(repo, outFile)} is out of date: run tools/provider-catalog/generate.mjs`);
    process.exit(1);
  }
  console.log(`${providers.length} providers, ${count} models: up to date`);
  process.exit(0);
}
await writeFile(outFile, text);
console.log(`${providers.length} providers, ${count} models -> ${path.relative(repo, outFile)}`);
