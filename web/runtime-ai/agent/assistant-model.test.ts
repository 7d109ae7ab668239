import { describe, expect, it } from "vitest";
import { catalogModel } from "../../shared/provider-catalog";
import { NATIVE_API_KEY, NATIVE_MODEL_BASE_URL, REQUEST_ABORTED } from "../player-calls/native-transport";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import { assistantModel, modelStreamFunction } from "./assistant-model";
import { assistant_system_prompt } from "./system-prompt";
import { ASSISTANT_TOOLS } from "./tool-descriptors";

const base: PlayerAiSettings = {
  provider: "openai",
  api: "openai-responses",
  model: "gpt-4",
  reasoning: true,
  input: ["text", "image"],
  contextWindow: 1000,
  maxTokens: 500,
};

describe("assistantModel", () => {
  it("takes a catalogue model's own record, pointed at the sentinel address", () => {
    const model = assistantModel(base);
    const record = catalogModel("openai", "gpt-4");
    expect(model).toEqual({ ...record, baseUrl: NATIVE_MODEL_BASE_URL });
    // The catalogue's figures, not the snapshot's, describe the model.
    expect([model.reasoning, model.contextWindow]).toEqual([false, 8192]);
    model.cost.input = -1;
    expect(catalogModel("openai", "gpt-4").cost.input).toBe(30);
    expect(catalogModel("openai", "gpt-4").baseUrl).not.toBe(NATIVE_MODEL_BASE_URL);
  });

  it("describes a custom model from the snapshot with zero costs", () => {
    const model = assistantModel({
      ...base,
      provider: "custom",
      api: "openai-completions",
      model: "m1",
    });
    expect(model).toEqual({
      id: "m1",
      name: "m1",
      provider: "quinlet-player",
      baseUrl: NATIVE_MODEL_BASE_URL,
      reasoning: true,
      input: ["text", "image"],
      cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
      contextWindow: 1000,
      maxTokens: 500,
      api: "openai-completions",
    });
    expect(Object.keys(model).slice(0, 4)).toEqual(["id", "name", "provider", "baseUrl"]);
  });

  it.each([
    ["an unknown model", { model: "gpt-9" }, "Unknown Player model: openai/gpt-9"],
    ["a provider the catalogue lacks", { provider: "acme" }, "Unknown Player model: acme/gpt-4"],
    [
      "an api other than the catalogue's",
      { api: "openai-completions" as const },
      "Player model API does not match its provider catalog.",
    ],
  ])("refuses %s", (_name, change, text) => {
    expect(() => assistantModel({ ...base, ...change })).toThrow(text);
  });
});

describe("modelStreamFunction", () => {
  it("refuses an API other than the two OpenAI styles without fetching", () => {
    let fetched = false;
    const stream = modelStreamFunction(
      "key",
      () => (() => ((fetched = true), Promise.reject())) as unknown as typeof fetch,
    );
    const model = { ...assistantModel(base), api: "anthropic-messages" };
    expect(() => stream(model, { messages: [] } as never)).toThrow("Unsupported Player AI API 'anthropic-messages'.");
    expect(fetched).toBe(false);
  });

  it.each(["openai-responses", "openai-completions"] as const)(
    "a stopped request reads as the transport's abort, in either style (%s)",
    async (api) => {
      const stop = new AbortController();
      // The transport's own rejection as the run's signal fires while it waits.
      const transport = () =>
        ((_input: unknown, init?: RequestInit) => {
          const answer = new Promise<Response>((_resolve, reject) =>
            init?.signal?.addEventListener("abort", () => reject(new DOMException(REQUEST_ABORTED, "AbortError"))),
          );
          stop.abort();
          return answer;
        }) as typeof fetch;
      const stream = modelStreamFunction("key", transport);
      const messages = [{ role: "user", content: "hi", timestamp: 0 }];
      const ai: PlayerAiSettings = { ...base, provider: "custom", model: "m", api };
      const result = await stream(assistantModel(ai), { messages } as never, {
        apiKey: NATIVE_API_KEY,
        signal: stop.signal,
      }).result();
      expect([result.stopReason, result.errorMessage]).toEqual(["aborted", REQUEST_ABORTED]);
    },
  );
});

it("tells the model when to use every tool of the registry, in one paragraph", () => {
  for (const { name } of ASSISTANT_TOOLS) expect(assistant_system_prompt).toContain(name);
  expect(assistant_system_prompt).not.toMatch(/\s\s|\n/);
  expect(
    assistant_system_prompt.startsWith("You operate the user's current application in Quinlet Player. Observe"),
  ).toBe(true);
  expect(assistant_system_prompt.endsWith("repeat an action whose outcome is unknown.")).toBe(true);
});
