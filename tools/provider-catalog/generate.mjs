// Generates web/shared/provider-catalog-data.ts from providers.json (provider
// ids, names, base URLs, request styles and model ids in catalogue order,
// per-provider reasoning and image counts, a few fixed values) and the LLM
// client library's model registry. Run from web/:
// `node ../tools/provider-catalog/generate.mjs`; with --check it only reports
// whether the committed file is up to date.
//
// Where the registry lists a model under the same provider and id, its own
// record supplies every figure and flag (reasoning, image input, thinking
// levels, request settings, prices with their tiers, limits). Models it lists
// only under another provider take that record's figures, but the request
// settings of their own provider. The rest are filled in by the provider
// table's reasoning and image counts (see enforceCount).
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const webDir = path.join(repo, "web");
const outFile = path.join(webDir, "shared", "provider-catalog-data.ts");

const registryUrl = pathToFileURL(
  path.join(webDir, "node_modules/@earendil-works/pi-ai/dist/models.generated.js"),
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

// Registry chat models by provider/id, and by id alone (first seen wins) and by
// the last path segment for the many models aggregators list under the
// vendor's own id.
const byProviderId = new Map();
const byId = new Map();
const byLeaf = new Map();
for (const [provider, models] of Object.entries(MODELS)) {
  for (const model of Object.values(models)) {
    if (model.type !== undefined && model.type !== "chat") continue;
    byProviderId.set(`${provider}/${model.id}`, model);
    if (!byId.has(model.id)) byId.set(model.id, model);
    const leaf = model.id.split("/").pop().toLowerCase();
    if (!byLeaf.has(leaf)) byLeaf.set(leaf, model);
  }
}

function leafOf(id) {
  return id.split("/").pop().toLowerCase().replace(/:[a-z]+$/, "");
}

// { model, exact }: the registry's record of this provider's model, or the
// nearest record it keeps for the same model elsewhere.
function registryModel(provider, id) {
  const exact = byProviderId.get(`${provider}/${id}`);
  if (exact) return { model: exact, exact: true };
  const other = byId.get(id) ?? byLeaf.get(leafOf(id));
  return other ? { model: other, exact: false } : undefined;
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

// The request settings most of a provider's registry models share, per request style.
function providerCompat(provider, api) {
  const seen = new Map();
  for (const id of provider.models) {
    const model = byProviderId.get(`${provider.id}/${id}`);
    if (!model || model.api !== api) continue;
    const compat = pickCompat(model);
    if (compat === undefined) continue;
    const key = JSON.stringify(compat);
    seen.set(key, { compat, count: (seen.get(key)?.count ?? 0) + 1 });
  }
  return [...seen.values()].sort((a, b) => b.count - a.count)[0]?.compat;
}

function copyCost(cost) {
  if (!cost) return { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 };
  const out = { input: cost.input, output: cost.output, cacheRead: cost.cacheRead, cacheWrite: cost.cacheWrite };
  if (Array.isArray(cost.tiers) && cost.tiers.length > 0) {
    out.tiers = cost.tiers.map((t) => ({
      inputTokensAbove: t.inputTokensAbove, input: t.input, output: t.output, cacheRead: t.cacheRead, cacheWrite: t.cacheWrite,
    }));
  }
  return out;
}

function buildModel(provider, id, overrides) {
  const found = registryModel(provider.id, id);
  const src = found?.model;
  const api = provider.responsesModels?.includes(id) ? "openai-responses" : provider.api;
  const image = src?.input?.includes("image") ?? false;
  const compat =
    (found?.exact && src.api === api ? pickCompat(src) : undefined) ??
    providerCompat(provider, api) ??
    (src?.api === api ? pickCompat(src) : undefined) ??
    { supportsStrictMode: true };
  const model = {
    type: "chat",
    id,
    name: src?.name ?? id,
    api,
    baseUrl: provider.baseUrl,
    provider: provider.id,
    reasoning: src?.reasoning ?? false,
    thinkingLevelMap: src?.thinkingLevelMap,
    input: image ? ["text", "image"] : ["text"],
    cost: copyCost(src?.cost),
    contextWindow: clamp(src?.contextWindow ?? 128000, LIMITS.contextWindow),
    maxTokens: clamp(src?.maxTokens ?? 16384, LIMITS.maxTokens),
    compat,
    inputLimits: image ? (src?.inputLimits ?? DEFAULT_IMAGE_LIMITS) : undefined,
  };
  Object.assign(model, overrides[`${provider.id}/${id}`] ?? {});
  if (model.maxTokens > model.contextWindow) model.maxTokens = model.contextWindow;
  // Drop absent optional members so the data reads like the registry's.
  for (const k of Object.keys(model)) if (model[k] === undefined) delete model[k];
  return model;
}

// The provider table fixes how many of a provider's models reason and take
// images. The registry's own records of this provider are taken as they are
// (the build fails if they cannot fit the counts); the rest are ranked: the
// flag of a record kept under another provider, then ids that look like
// thinking or vision models, then catalogue order.
const THINKING_HINT = /think|reason|r1|\bo[134]\b|o[134]-|gpt-[56]|glm-[45]|kimi-k[23]|qwen3|deepseek-v[34]|grok|muse|mimo|minimax|inkling|nemotron|step-|longcat|hy[34]|gpt-oss|pro\b|max\b/i;
const VISION_HINT = /vl\b|vision|omni|\dv\b|v-flash|gemini|gemma-[34]|llama-4|gpt-4o|gpt-4\.1|gpt-[56]|kimi-k(2\.[5-9]|3)|muse|grok|qwen3\.[5-9]|mimo-v2\.[5-9]|claude|nova/i;

function enforceCount(providerId, what, models, target, flagOf, hint, set) {
  const score = (m) => {
    const { flag, exact } = flagOf(m);
    if (exact) return flag ? 5 : -1;
    if (flag === true) return 4;
    if (flag === undefined) return hint.test(m.id) ? 3 : 2;
    return hint.test(m.id) ? 1 : 0;
  };
  const ranked = models.map((m, i) => ({ m, i, s: score(m) })).sort((a, b) => b.s - a.s || a.i - b.i);
  ranked.forEach(({ m, s }, rank) => {
    const on = rank < target;
    if ((s === 5 && !on) || (s === -1 && on)) {
      throw new Error(`${providerId}: the registry's ${what} flags do not fit the count ${target}`);
    }
    set(m, on);
  });
}

const source = JSON.parse(await readFile(path.join(here, "providers.json"), "utf8"));
const overrides = source.overrides ?? {};
const providers = source.providers.map((p) => {
  const models = p.models.map((id) => buildModel(p, id, overrides));
  const fixed = (m, key) => overrides[`${p.id}/${m.id}`]?.[key];
  const flagOf = (m, read) => {
    const given = fixed(m, read === "reasoning" ? "reasoning" : "input");
    if (given !== undefined) return { flag: read === "reasoning" ? given : given.includes("image"), exact: true };
    const found = registryModel(p.id, m.id);
    if (!found) return { flag: undefined, exact: false };
    const flag = read === "reasoning" ? found.model.reasoning : found.model.input?.includes("image");
    return { flag, exact: found.exact };
  };
  enforceCount(p.id, "reasoning", models, p.reasoningModels, (m) => flagOf(m, "reasoning"), THINKING_HINT,
    (m, on) => {
      m.reasoning = on;
      if (!on) delete m.thinkingLevelMap;
    });
  enforceCount(p.id, "image", models, p.imageModels, (m) => flagOf(m, "image"), VISION_HINT,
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
const all = providers.flatMap((p) => p.models);
const count = all.length;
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
const exact = all.filter((m) => registryModel(m.provider, m.id)?.exact).length;
const tally = (f) => all.filter(f).length;
console.log(
  `${providers.length} providers, ${count} models (${exact} from the registry's own records) -> ${path.relative(repo, outFile)}\n` +
    `reasoning ${tally((m) => m.reasoning)}, image ${tally((m) => m.input.includes("image"))}, ` +
    `thinkingLevelMap ${tally((m) => m.thinkingLevelMap)}, compat ${tally((m) => m.compat)}, ` +
    `inputLimits ${tally((m) => m.inputLimits)}, price tiers ${tally((m) => m.cost.tiers)}`,
);
