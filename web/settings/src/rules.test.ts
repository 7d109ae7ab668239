import { describe, expect, it } from "vitest";
import { catalogModel } from "../../shared/provider-catalog";
import type { PlayerModelConfig } from "./commands";
import {
  assistantFlags,
  assistantSaveRequest,
  changeApiKeyInput,
  chooseModel,
  chooseProvider,
  diagnosticsText,
  discoverModelsRequest,
  keyMayBeStored,
  initialAssistantState,
  parseModelEndpoint,
  parseRuntimeOrigin,
  toggleClearKey,
  type AssistantState,
} from "./rules";
import { SETTINGS_TEXT } from "./texts";

const en = SETTINGS_TEXT.en;

describe("parseRuntimeOrigin", () => {
  it.each([
    ["http://192.168.1.10:9210/", "http://192.168.1.10:9210"],
    ["HTTP://192.168.1.10:80", "http://192.168.1.10"],
    ["  https://Runtime.Example:443  ", "https://runtime.example"],
    ["http://192.168.1.10:9210?", "http://192.168.1.10:9210"],
    ["http://192.168.1.10:9210/#", "http://192.168.1.10:9210"],
    ["http://[::1]:8080", "http://[::1]:8080"],
  ])("accepts %j as %j", (text, origin) => {
    expect(parseRuntimeOrigin(text)).toBe(origin);
  });

  it.each([
    "192.168.1.10:9210",
    "localhost:9210",
    "ftp://192.168.1.10",
    "http://user@192.168.1.10",
    "http://:pw@192.168.1.10",
    "http://192.168.1.10/page",
    "http://192.168.1.10:9210/?a=1",
    "http://192.168.1.10#x",
    "",
    "http://",
  ])("refuses %j", (text) => {
    expect(() => parseRuntimeOrigin(text)).toThrow("runtimeOriginInvalid");
  });
});

describe("parseModelEndpoint", () => {
  it.each([
    ["http://192.168.1.20:8000/v1/", "http://192.168.1.20:8000/v1"],
    ["https://api.example.com/", "https://api.example.com"],
    ["https://api.example.com", "https://api.example.com"],
    ["https://api.example.com/v1///", "https://api.example.com/v1"],
    ["https://API.example.com:443/a/b/?", "https://api.example.com/a/b"],
    ["https://api.example.com/v1#", "https://api.example.com/v1"],
  ])("normalises %j to %j", (text, endpoint) => {
    expect(parseModelEndpoint(text)).toBe(endpoint);
  });

  it.each(["http://h/v1?x=1", "http://h/v1#frag", "http://u:p@h/v1", "ftp://h/v1", "h/v1", "file:///v1"])(
    "refuses %j",
    (text) => {
      expect(() => parseModelEndpoint(text)).toThrow("modelEndpointInvalid");
    },
  );
});

it("diagnostics join only the non-empty parts", () => {
  expect(diagnosticsText(null, undefined, "boom")).toBe("boom");
  expect(diagnosticsText("http://a", "id", "boom")).toBe("http://a\nid\nboom");
  expect(diagnosticsText("", "id", "")).toBe("id");
});

// ---- assistant ----

const openai: PlayerModelConfig = {
  enabled: true,
  provider: "openai",
  endpoint: catalogModel("openai", "gpt-4").baseUrl,
  api: "openai-responses",
  model: { id: "gpt-4", reasoning: false, input: ["text"], contextWindow: 8192, maxTokens: 8192 },
};
const custom: PlayerModelConfig = {
  enabled: true,
  provider: "custom",
  endpoint: "http://192.168.1.20:8000/v1",
  api: "openai-completions",
  model: { id: "llama-local", reasoning: false, input: ["text"], contextWindow: 32768, maxTokens: 4096 },
};

function apply(state: AssistantState, ...steps: ((s: AssistantState) => AssistantState)[]): AssistantState {
  return steps.reduce((s, f) => f(s), state);
}

describe("assistant section rules", () => {
  it("starts unchanged from stored or default settings", () => {
    for (const stored of [null, openai, custom]) {
      const state = initialAssistantState(stored);
      expect(assistantFlags(state, stored, true).changed).toBe(false);
    }
    const fresh = initialAssistantState(null);
    expect(fresh.form).toEqual({
      enabled: false,
      provider: "openai",
      endpoint: "",
      api: "openai-responses",
      model: null,
    });
    expect(assistantFlags({ ...fresh, form: { ...fresh.form, enabled: true } }, null, false).changed).toBe(true);
  });

  it("another provider means clearing the stored key; back to the stored one restores it", () => {
    const other = apply(
      initialAssistantState(openai),
      (s) => chooseProvider(s, "deepseek", openai),
      (s) => chooseModel(s, "deepseek-v4-pro"),
    );
    const flags = assistantFlags(other, openai, true);
    expect(other.keyUpdate).toEqual({ action: "clear" });
    expect([flags.sameService, flags.storedKeyUsable, flags.effectiveKeyUpdate]).toEqual([
      false,
      false,
      { action: "clear" },
    ]);
    expect(() => assistantSaveRequest(other, openai, true, en)).toThrow(en.keyRequired);
    expect(() => assistantSaveRequest(changeApiKeyInput(other, "   ", openai, true), openai, true, en)).toThrow(
      en.keyRequired,
    );

    const back = apply(
      other,
      (s) => chooseProvider(s, "openai", openai),
      (s) => chooseModel(s, "gpt-4o-mini"),
    );
    const backFlags = assistantFlags(back, openai, true);
    expect([backFlags.storedKeyUsable, backFlags.effectiveKeyUpdate]).toEqual([true, { action: "keep" }]);
    const request = assistantSaveRequest(back, openai, true, en);
    expect(request.apiKeyUpdate).toEqual({ action: "keep" });
    expect(request.ai).toMatchObject({ enabled: true, provider: "openai", model: { id: "gpt-4o-mini" } });
  });

  it("a typed key goes out untrimmed with the catalogue's values for the model", () => {
    const state = apply(
      initialAssistantState(null),
      (s) => ({ ...s, form: { ...s.form, enabled: true } }),
      (s) => chooseModel(s, "gpt-4"),
      (s) => changeApiKeyInput(s, " sk-1 ", null, false),
    );
    expect(assistantSaveRequest(state, null, false, en)).toEqual({
      section: "assistant",
      ai: {
        enabled: true,
        provider: "openai",
        endpoint: openai.endpoint,
        api: "openai-responses",
        model: openai.model,
      },
      apiKeyUpdate: { action: "replace", value: " sk-1 " },
    });
  });

  it.each([
    // provider, stored, clear → enabled saved, hint
    ["catalogue", openai, false, true],
    ["custom", custom, true, false],
  ] as const)("clearing the stored key of a %s service", (_kind, stored, enabledAfter, disables) => {
    const state = toggleClearKey(initialAssistantState(stored));
    const flags = assistantFlags(state, stored, true);
    expect(flags.clearDisables).toBe(disables);
    expect(flags.changed).toBe(true);
    const request = assistantSaveRequest(state, stored, true, en);
    expect(request.ai?.enabled).toBe(enabledAfter);
    expect(request.apiKeyUpdate).toEqual({ action: "clear" });
    expect(assistantFlags(toggleClearKey(state), stored, true).changed).toBe(false);
  });

  it("switching off saves the stored settings disabled and keeps the key, dropping other edits", () => {
    const state = apply(
      initialAssistantState(openai),
      (s) => chooseModel(s, "gpt-4o"),
      (s) => ({ ...s, form: { ...s.form, enabled: false } }),
    );
    expect(assistantSaveRequest(state, openai, true, en)).toEqual({
      section: "assistant",
      ai: { ...openai, enabled: false },
      apiKeyUpdate: { action: "keep" },
    });
  });

  it("refuses to save an enabled assistant without a model or with a model gone from the catalogue", () => {
    const noModel = chooseProvider(
      { ...initialAssistantState(null), form: { ...initialAssistantState(null).form, enabled: true } },
      "xai",
      null,
    );
    expect(() => assistantSaveRequest(noModel, null, false, en)).toThrow(en.modelRequired);
    const gone = { ...openai, model: { ...openai.model, id: "gpt-0" } };
    expect(() => assistantSaveRequest(initialAssistantState(gone), gone, true, en)).toThrow(
      "Unknown Player model: openai/gpt-0",
    );
  });

  it("custom service: a typed key empties the model list, erasing it restores the stored model", () => {
    const typed = changeApiKeyInput(initialAssistantState(custom), "k", custom, true);
    expect([typed.customModels, typed.form.model]).toEqual([[], null]);
    const erased = changeApiKeyInput(typed, "", custom, true);
    expect([erased.keyUpdate, erased.customModels, erased.form.model]).toEqual([
      { action: "keep" },
      [custom.model],
      custom.model,
    ]);
    const otherEndpoint = { ...typed, form: { ...typed.form, endpoint: "http://192.168.1.20:8000/v1/" } };
    expect(changeApiKeyInput(otherEndpoint, "", custom, true).form.model).toBeNull();
  });

  it("custom service: the listing request uses the stored key only for the same service", () => {
    const same = initialAssistantState(custom);
    expect(
      discoverModelsRequest(
        { ...same, form: { ...same.form, endpoint: "http://192.168.1.20:8000/v1/" } },
        custom,
        true,
      ),
    ).toEqual({
      endpoint: "http://192.168.1.20:8000/v1",
      useStoredApiKey: true,
    });
    expect(discoverModelsRequest(changeApiKeyInput(same, " k ", custom, true), custom, true)).toEqual({
      endpoint: "http://192.168.1.20:8000/v1",
      apiKey: " k ",
      useStoredApiKey: false,
    });
    expect(discoverModelsRequest(same, custom, false).useStoredApiKey).toBe(false);
    const moved = { ...same, form: { ...same.form, endpoint: "http://10.0.0.1/v1" } };
    expect(discoverModelsRequest(moved, custom, true).useStoredApiKey).toBe(false);
  });

  it("a key that could not be read is kept and asked for, never dropped", () => {
    const cases: [boolean, boolean, boolean][] = [
      // hasApiKey, secureStorageAvailable, may be stored
      [true, true, true],
      [false, true, false],
      [false, false, true],
    ];
    for (const [hasApiKey, secureStorageAvailable, want] of cases) {
      expect(keyMayBeStored({ hasApiKey, secureStorageAvailable })).toBe(want);
    }
    const unread = keyMayBeStored({ hasApiKey: false, secureStorageAvailable: false });
    const same = initialAssistantState(custom);
    expect(discoverModelsRequest(same, custom, unread).useStoredApiKey).toBe(true);
    const renamed = chooseModel({ ...same, customModels: [custom.model] }, custom.model.id);
    expect(assistantSaveRequest(renamed, custom, unread, en)).toMatchObject({ apiKeyUpdate: { action: "keep" } });
    expect(changeApiKeyInput(changeApiKeyInput(same, "k", custom, unread), "", custom, unread).keyUpdate).toEqual({
      action: "keep",
    });
  });

  it("custom service: a blank key is sent and the endpoint is normalised on save", () => {
    const state: AssistantState = {
      form: { ...custom, endpoint: "http://192.168.1.20:8000/v1/" },
      keyUpdate: { action: "replace", value: "  " },
      customModels: [custom.model],
    };
    const request = assistantSaveRequest(state, custom, true, en);
    expect(request.apiKeyUpdate).toEqual({ action: "replace", value: "  " });
    expect(request.ai?.endpoint).toBe("http://192.168.1.20:8000/v1");
    const bad = { ...initialAssistantState(custom), form: { ...custom, endpoint: "http://h/v1?x" } };
    expect(() => assistantSaveRequest(bad, custom, true, en)).toThrow("modelEndpointInvalid");
  });
});
