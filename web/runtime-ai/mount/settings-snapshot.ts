// The Player's settings view as the assistant accepts it: checked member by
// member, reduced to what the assistant uses.
import type { PlayerAiApi } from "../../shared/provider-catalog";
import type { KeyedBy } from "../../shared/table-keys";
import { BRIDGE_HANDLERS } from "../../shared/bridge-handlers";
import { isPlainObject, playerBridge, requireBridgeText } from "../player-calls/player-bridge";
import { PROVIDER_IDS } from "./provider-ids";

export type PlayerLanguageSetting = "system" | "zh" | "en";
export type PlayerThemeSetting = "system" | "light" | "dark";
export type PlayerAiInput = "text" | "image";

// Keyed by the Player's tables (PlayerBridgeAiConfig, PlayerBridgeConfig): tsc fails while they differ.
export type PlayerAiSettings = KeyedBy<
  "PlayerBridgeAiConfig",
  {
    provider: string;
    api: PlayerAiApi;
    model: string;
    reasoning: boolean;
    input: PlayerAiInput[];
    contextWindow: number;
    maxTokens: number;
  }
>;

export type PlayerSettingsSnapshot = KeyedBy<
  "PlayerBridgeConfig",
  {
    kind: "quinlet-player";
    language: PlayerLanguageSetting;
    theme: PlayerThemeSetting;
    ai: PlayerAiSettings | null;
  }
>;

function positiveInteger(value: unknown, name: string): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value <= 0) {
    throw new Error(`Player bridge ${name} must be a positive integer.`);
  }
  return value;
}

export function validateSettingsSnapshot(value: unknown): PlayerSettingsSnapshot {
  if (!isPlainObject(value)) throw new Error("Player bridge snapshot must be an object.");
  if (value.kind !== "quinlet-player") throw new Error('Player bridge snapshot kind must be "quinlet-player".');
  const language = value.language;
  if (language !== "system" && language !== "zh" && language !== "en") {
    throw new Error("Player bridge language is invalid.");
  }
  const theme = value.theme;
  if (theme !== "system" && theme !== "light" && theme !== "dark") throw new Error("Player bridge theme is invalid.");
  const ai = value.ai;
  if (ai === null) return { kind: "quinlet-player", ai: null, theme, language };
  if (!isPlainObject(ai)) throw new Error("Player bridge ai must be an object or null.");

  const provider = requireBridgeText(ai.provider, "ai.provider");
  if (provider !== "custom" && !PROVIDER_IDS.includes(provider)) {
    throw new Error("Player bridge ai.provider is unsupported.");
  }
  const model = requireBridgeText(ai.model, "ai.model");
  const rawInput = ai.input;
  if (!Array.isArray(rawInput) || rawInput.length === 0 || rawInput.some((i) => i !== "text" && i !== "image")) {
    throw new Error('Player bridge ai.input must contain only "text" and "image".');
  }
  const input = [...new Set(rawInput as PlayerAiInput[])];
  const contextWindow = positiveInteger(ai.contextWindow, "ai.contextWindow");
  const maxTokens = positiveInteger(ai.maxTokens, "ai.maxTokens");
  if (typeof ai.reasoning !== "boolean") throw new Error("Player bridge ai.reasoning must be a boolean.");
  const api = ai.api;
  if (api !== "openai-completions" && api !== "openai-responses")
    throw new Error("Player bridge ai.api is unsupported.");
  return {
    kind: "quinlet-player",
    language,
    theme,
    ai: {
      provider,
      api,
      model,
      reasoning: ai.reasoning,
      input,
      contextWindow,
      maxTokens,
    },
  };
}

// None when the page has no bridge; a bridge rejection passes through unchanged.
export async function readSettingsSnapshot(): Promise<PlayerSettingsSnapshot | null> {
  const bridge = playerBridge();
  if (bridge === null) return null;
  return validateSettingsSnapshot(await bridge.callHandler(BRIDGE_HANDLERS.getAiConfig));
}
