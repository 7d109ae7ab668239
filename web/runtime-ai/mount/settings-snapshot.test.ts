import { describe, expect, it } from "vitest";
import { isAppPagePath } from "./deployment";
import { validateSettingsSnapshot } from "./settings-snapshot";

const ai = {
  provider: "custom",
  api: "openai-responses",
  model: "m1",
  reasoning: true,
  input: ["text"],
  contextWindow: 128000,
  maxTokens: 4096,
};
const snapshot = (over: Record<string, unknown> = {}, aiOver: Record<string, unknown> | null = {}) => ({
  kind: "quinlet-player",
  language: "system",
  theme: "dark",
  ai: aiOver === null ? null : { ...ai, ...aiOver },
  ...over,
});

describe("validateSettingsSnapshot", () => {
  it("keeps exactly the members it checks, trimmed, with inputs deduplicated in order", () => {
    const result = validateSettingsSnapshot({
      ...snapshot(
        { extra: 1 },
        {
          provider: "  custom ",
          model: " m2 ",
          input: ["image", "text", "image"],
          endpoint: "x",
        },
      ),
    });
    expect(result).toEqual({
      kind: "quinlet-player",
      language: "system",
      theme: "dark",
      ai: {
        provider: "custom",
        api: "openai-responses",
        model: "m2",
        reasoning: true,
        input: ["image", "text"],
        contextWindow: 128000,
        maxTokens: 4096,
      },
    });
    expect(Object.keys(result.ai!)).toEqual([
      "provider",
      "api",
      "model",
      "reasoning",
      "input",
      "contextWindow",
      "maxTokens",
    ]);
  });

  it("accepts ai null and a catalogue provider", () => {
    expect(validateSettingsSnapshot(snapshot({}, null))).toEqual({
      kind: "quinlet-player",
      ai: null,
      theme: "dark",
      language: "system",
    });
    expect(validateSettingsSnapshot(snapshot({}, { provider: "ant-ling" })).ai?.provider).toBe("ant-ling");
  });

  it.each([
    [null, "Player bridge snapshot must be an object."],
    [[], "Player bridge snapshot must be an object."],
    [snapshot({ kind: "other" }), 'Player bridge snapshot kind must be "quinlet-player".'],
    [snapshot({ language: "fr" }), "Player bridge language is invalid."],
    [snapshot({ theme: "blue" }), "Player bridge theme is invalid."],
    [{ kind: "quinlet-player", language: "zh", theme: "light" }, "Player bridge ai must be an object or null."],
    [snapshot({ ai: [] }), "Player bridge ai must be an object or null."],
    [snapshot({}, { provider: 7 }), "Player bridge ai.provider must be a string."],
    [snapshot({}, { provider: "  " }), "Player bridge ai.provider is required."],
    [snapshot({}, { provider: "nobody" }), "Player bridge ai.provider is unsupported."],
    [snapshot({}, { model: null }), "Player bridge ai.model must be a string."],
    [snapshot({}, { model: " " }), "Player bridge ai.model is required."],
    [snapshot({}, { input: [] }), 'Player bridge ai.input must contain only "text" and "image".'],
    [snapshot({}, { input: ["text", "audio"] }), 'Player bridge ai.input must contain only "text" and "image".'],
    [snapshot({}, { contextWindow: 0 }), "Player bridge ai.contextWindow must be a positive integer."],
    [snapshot({}, { contextWindow: 1.5 }), "Player bridge ai.contextWindow must be a positive integer."],
    [snapshot({}, { contextWindow: "128000" }), "Player bridge ai.contextWindow must be a positive integer."],
    [snapshot({}, { maxTokens: -1 }), "Player bridge ai.maxTokens must be a positive integer."],
    [snapshot({}, { reasoning: "yes" }), "Player bridge ai.reasoning must be a boolean."],
    [snapshot({}, { api: "anthropic" }), "Player bridge ai.api is unsupported."],
    // The first failed check wins.
    [snapshot({}, { model: "", input: [] }), "Player bridge ai.model is required."],
  ])("refuses %j with its message", (value, message) => {
    expect(() => validateSettingsSnapshot(value)).toThrow(new Error(message));
  });
});

describe("isAppPagePath", () => {
  it.each([
    ["/", true],
    ["/pages/report", true],
    ["/pages/report/", true],
    ["/pages/report//", false],
    ["/pages/", false],
    ["/pages/report/detail", false],
    ["/settings", false],
    ["//", false],
  ])("%s -> %s", (path, expected) => {
    expect(isAppPagePath(path)).toBe(expected);
  });
});
