import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { catalogModel, catalogModelConfig, catalogModels, PROVIDERS } from "./provider-catalog";

const all = PROVIDERS.flatMap((p) => p.models);
const source = JSON.parse(
  readFileSync(path.resolve(__dirname, "../../tools/provider-catalog/providers.json"), "utf8"),
) as {
  providers: {
    id: string;
    models: string[];
    reasoningModels: number;
    imageModels: number;
  }[];
};

describe("provider catalogue data", () => {
  it("orders the providers by name without regard to case", () => {
    const lower = PROVIDERS.map((p) => p.name.toLowerCase());
    expect([...lower].sort()).toEqual(lower);
  });

  it("keeps the source list's providers, model order and per-provider counts", () => {
    expect(PROVIDERS.map((p) => p.id)).toEqual(source.providers.map((p) => p.id));
    for (const [i, p] of PROVIDERS.entries()) {
      const want = source.providers[i];
      expect(p.models.map((m) => m.id)).toEqual(want.models);
      expect([
        p.models.filter((m) => m.reasoning).length,
        p.models.filter((m) => m.input.includes("image")).length,
      ]).toEqual([want.reasoningModels, want.imageModels]);
    }
    // An image model carries the limits of the images it takes; a text model none.
    for (const m of all) expect([m.id, m.inputLimits !== undefined]).toEqual([m.id, m.input.includes("image")]);
  });

  it.each([
    ["ant-ling", "/v1", ["Ling-2.6-1T", "Ling-2.6-flash", "Ring-2.6-1T"]],
    ["deepseek", "", ["deepseek-flash", "deepseek-v4-pro"]],
    ["fireworks", "/inference/v1", undefined],
    ["openai", "/v1", undefined],
    ["opencode", "/inference/v1", undefined],
    ["openrouter", "/api/v1", undefined],
    ["zai-coding-cn", "/api/coding/paas/v4", ["glm-4.6v", "glm-5.3", "glm-5.3-flash", "glm-5.3-highspeed"]],
  ] as const)("%s: the source's models under one https base URL ending %j", (id, urlPath, ids) => {
    const models = catalogModels(id);
    expect(models.map((m) => m.id)).toEqual(source.providers.find((p) => p.id === id)?.models);
    const base = new URL(models[0].baseUrl);
    expect(base.protocol).toBe("https:");
    expect(base.port).toBe("");
    expect(models[0].baseUrl.endsWith("/")).toBe(false);
    expect(base.pathname === "/" ? "" : base.pathname).toBe(urlPath);
    for (const m of models) expect(m.baseUrl).toBe(models[0].baseUrl);
    if (ids !== undefined) expect(models.map((m) => m.id)).toEqual(ids);
  });

  it("keeps every record within the documented shape", () => {
    for (const p of PROVIDERS) {
      expect(p.models.length).toBeGreaterThan(0);
      expect(new Set(p.models.map((m) => m.id)).size).toBe(p.models.length);
      for (const m of p.models) {
        expect(m.type).toBe("chat");
        expect(m.provider).toBe(p.id);
        expect(["openai-completions", "openai-responses"]).toContain(m.api);
        expect([["text"], ["text", "image"]]).toContainEqual(m.input);
        expect(Number.isInteger(m.contextWindow) && m.contextWindow >= 4095 && m.contextWindow <= 2_000_000).toBe(true);
        expect(Number.isInteger(m.maxTokens) && m.maxTokens >= 3685 && m.maxTokens <= 1_800_000).toBe(true);
        if (!m.reasoning && m.thinkingLevelMap !== undefined)
          throw new Error(`${p.id}/${m.id} thinks without reasoning`);
      }
    }
  });

  it("mixes both request styles only where the providers do", () => {
    const styles = (id: string) =>
      catalogModels(id).reduce<Record<string, number>>((acc, m) => {
        acc[m.api] = (acc[m.api] ?? 0) + 1;
        return acc;
      }, {});
    expect(styles("opencode")).toEqual({
      "openai-completions": 28,
      "openai-responses": 30,
    });
    expect(styles("opencode-go")).toEqual({
      "openai-completions": 18,
      "openai-responses": 5,
    });
    expect(styles("openai")).toEqual({ "openai-responses": 44 });
    expect(styles("openrouter")).toEqual({ "openai-completions": 381 });
  });

  it("matches the documented example rows", () => {
    expect(catalogModel("ant-ling", "Ring-2.6-1T")).toMatchObject({
      api: "openai-completions",
      reasoning: true,
      input: ["text"],
      cost: { input: 0.06, output: 0.25, cacheRead: 0, cacheWrite: 0 },
      contextWindow: 262144,
      maxTokens: 65536,
      thinkingLevelMap: {
        off: null,
        minimal: null,
        low: null,
        medium: null,
        high: "high",
        xhigh: "xhigh",
      },
      compat: {
        thinkingFormat: "ant-ling",
        maxTokensField: "max_tokens",
        supportsStore: false,
      },
    });
    expect(catalogModel("openai", "gpt-4")).toMatchObject({
      api: "openai-responses",
      reasoning: false,
      cost: { input: 30, output: 60, cacheRead: 0, cacheWrite: 0 },
      contextWindow: 8192,
      maxTokens: 8192,
      compat: { supportsStrictMode: true },
    });
    expect(catalogModel("openai", "gpt-5.4").cost.tiers?.[0].inputTokensAbove).toBe(272000);
    expect(catalogModel("baseten", "deepseek-ai/DeepSeek-V4-Flash-0731")).toMatchObject({
      contextWindow: 1048576,
      maxTokens: 384000,
      thinkingLevelMap: { off: "none" },
      compat: { thinkingFormat: "openai", sendSessionAffinityHeaders: true },
    });
    expect(catalogModel("groq", "qwen/qwen3.6-27b").thinkingLevelMap).toMatchObject({
      off: "none",
      high: "default",
      low: null,
    });
    expect(catalogModel("zai-coding-cn", "glm-5.3-flash")).toMatchObject({
      input: ["text", "image"],
      contextWindow: 1000000,
      maxTokens: 131072,
      compat: { thinkingFormat: "zai", zaiToolStream: true },
      inputLimits: {
        images: {
          resize: {
            maxWidth: 2000,
            maxHeight: 2000,
            maxBytes: 4718592,
            jpegQuality: 80,
          },
        },
      },
    });
  });
});

it("takes the registry's own record wherever the registry lists the model under its provider", async () => {
  const { MODELS } = (await import("../node_modules/@earendil-works/pi-ai/dist/models.generated.js")) as unknown as {
    MODELS: Record<string, Record<string, Record<string, unknown>>>;
  };
  const fixed = new Set(Object.keys((source as unknown as { overrides: object }).overrides));
  let compared = 0;
  for (const m of all) {
    const own = MODELS[m.provider]?.[m.id] as (Record<string, unknown> & { input: string[] }) | undefined;
    if (own === undefined || fixed.has(`${m.provider}/${m.id}`)) continue;
    compared++;
    expect({
      id: m.id,
      reasoning: m.reasoning,
      image: m.input.includes("image"),
      cost: m.cost,
      tlm: m.thinkingLevelMap,
    }).toEqual({
      id: m.id,
      reasoning: own.reasoning,
      image: own.input.includes("image"),
      cost: own.cost,
      tlm: own.reasoning ? own.thinkingLevelMap : undefined,
    });
    if (own.api === m.api && own.compat !== undefined) expect(own.compat).toMatchObject(m.compat ?? {});
  }
  expect(compared).toBeGreaterThan(600);
});

it("is what the generator makes of its sources today", () => {
  const script = path.resolve(__dirname, "../../tools/provider-catalog/generate.mjs");
  expect(execFileSync(process.execPath, [script, "--check"], { encoding: "utf8" })).toContain("up to date");
});

describe("catalogue lookups", () => {
  it("gives no models for custom or an unknown provider", () => {
    expect(catalogModels("custom")).toEqual([]);
    expect(catalogModels("OpenAI")).toEqual([]);
  });

  it("hands out a copy of a provider's models", () => {
    const list = catalogModels("xai");
    list.length = 0;
    expect(catalogModels("xai")).toHaveLength(4);
  });

  it.each([
    ["openai", "gpt-9"],
    ["custom", "gpt-4"],
    ["openrouter", "gpt-4"],
  ])("refuses %s/%s", (provider, model) => {
    expect(() => catalogModel(provider, model)).toThrow(`Unknown Player model: ${provider}/${model}`);
  });

  it("turns a model into the stored endpoint, request style and model description", () => {
    const config = catalogModelConfig(catalogModel("openrouter", "openai/gpt-4"));
    expect(config.api).toBe("openai-completions");
    expect(config.endpoint).toBe(catalogModel("openrouter", "openai/gpt-4").baseUrl);
    expect(Object.keys(config.model)).toEqual(["id", "reasoning", "input", "contextWindow", "maxTokens"]);
    expect(config.model.id).toBe("openai/gpt-4");
    config.model.input.push("audio");
    expect(catalogModel("openrouter", "openai/gpt-4").input).not.toContain("audio");
  });
});
