// The settings page's pure rules: address checks, error texts, and the
// assistant section's derived state and save request.
import { catalogModel, catalogModelConfig, type PlayerAiModel } from "../../shared/provider-catalog";
import type { ApiKeyUpdate, PlayerAiApi, PlayerModelConfig, SavePlayerSettingsRequest } from "./commands";
import type { SettingsText } from "./texts";

function parseHttpUrl(text: string): URL | undefined {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  // A bare "?" or "#" parses to an empty search/hash, which counts as none.
  if (url.hostname === "" || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") {
    return undefined;
  }
  return url;
}

export function parseRuntimeOrigin(text: string): string {
  const url = parseHttpUrl(text);
  if (url === undefined || (url.pathname !== "/" && url.pathname !== "")) throw new Error("runtimeOriginInvalid");
  return url.origin;
}

export function parseModelEndpoint(text: string): string {
  const url = parseHttpUrl(text);
  if (url === undefined) throw new Error("modelEndpointInvalid");
  url.pathname = url.pathname.replace(/\/+$/, "");
  // Drop what is left of a bare "?" or "#" so the text carries neither.
  url.search = "";
  url.hash = "";
  return url.href.replace(/\/$/, "");
}

export function diagnosticsText(
  origin: string | null | undefined,
  instanceId: string | null | undefined,
  diagnostic: string | null,
): string {
  return [origin, instanceId, diagnostic].filter((p): p is string => typeof p === "string" && p !== "").join("\n");
}

// ---- Assistant section ----

export const CUSTOM_PROVIDER = "custom";

export interface AssistantForm {
  enabled: boolean;
  provider: string;
  endpoint: string;
  api: PlayerAiApi;
  model: PlayerAiModel | null;
}

export interface AssistantState {
  form: AssistantForm;
  keyUpdate: ApiKeyUpdate;
  customModels: PlayerAiModel[];
}

export const DEFAULT_FORM: AssistantForm = {
  enabled: false,
  provider: "openai",
  endpoint: "",
  api: "openai-responses",
  model: null,
};

export function formFrom(stored: PlayerModelConfig | null): AssistantForm {
  return stored === null
    ? { ...DEFAULT_FORM }
    : { ...stored, model: { ...stored.model, input: [...stored.model.input] } };
}

export function initialAssistantState(stored: PlayerModelConfig | null): AssistantState {
  return {
    form: formFrom(stored),
    keyUpdate: { action: "keep" },
    customModels: stored === null ? [] : [stored.model],
  };
}

export interface AssistantFlags {
  sameService: boolean;
  effectiveKeyUpdate: ApiKeyUpdate;
  storedKeyUsable: boolean;
  clearDisables: boolean;
  changed: boolean;
}

function sameModel(a: PlayerAiModel | null, b: PlayerAiModel | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.id === b.id &&
    a.reasoning === b.reasoning &&
    a.contextWindow === b.contextWindow &&
    a.maxTokens === b.maxTokens &&
    a.input.length === b.input.length &&
    a.input.every((v, i) => v === b.input[i])
  );
}

// A key that could not be read may still be stored: it is kept, never cleared unasked, and a model
// list is asked for with it (the Player then says why it cannot), never without it.
export function keyMayBeStored(snapshot: { hasApiKey: boolean; secureStorageAvailable: boolean }): boolean {
  return snapshot.hasApiKey || !snapshot.secureStorageAvailable;
}

export function assistantFlags(
  state: AssistantState,
  stored: PlayerModelConfig | null,
  hasApiKey: boolean,
): AssistantFlags {
  const { form, keyUpdate } = state;
  const sameService =
    stored !== null &&
    form.provider === stored.provider &&
    form.endpoint.trim().replace(/\/+$/, "") === stored.endpoint;
  const effectiveKeyUpdate: ApiKeyUpdate =
    keyUpdate.action === "keep" && !sameService ? { action: "clear" } : keyUpdate;
  const storedKeyUsable = hasApiKey && sameService;
  const clearDisables = form.provider !== CUSTOM_PROVIDER && storedKeyUsable && keyUpdate.action === "clear";
  const base = stored ?? DEFAULT_FORM;
  const changed =
    form.enabled !== base.enabled ||
    form.provider !== base.provider ||
    form.endpoint !== base.endpoint ||
    form.api !== base.api ||
    !sameModel(form.model, stored === null ? null : stored.model) ||
    keyUpdate.action !== "keep";
  return { sameService, effectiveKeyUpdate, storedKeyUsable, clearDisables, changed };
}

export function chooseProvider(state: AssistantState, id: string, stored: PlayerModelConfig | null): AssistantState {
  return {
    form: { enabled: state.form.enabled, provider: id, endpoint: "", api: "openai-completions", model: null },
    customModels: [],
    keyUpdate: stored !== null && id === stored.provider ? { action: "keep" } : { action: "clear" },
  };
}

export function chooseModel(state: AssistantState, id: string): AssistantState {
  const { form } = state;
  if (form.provider === CUSTOM_PROVIDER) {
    return { ...state, form: { ...form, model: state.customModels.find((m) => m.id === id) ?? null } };
  }
  const config = catalogModelConfig(catalogModel(form.provider, id));
  return { ...state, form: { ...form, endpoint: config.endpoint, api: config.api, model: config.model } };
}

export function editEndpoint(state: AssistantState, text: string): AssistantState {
  return { ...state, form: { ...state.form, endpoint: text, model: null }, customModels: [] };
}

export function changeApiKeyInput(
  state: AssistantState,
  text: string,
  stored: PlayerModelConfig | null,
  hasApiKey: boolean,
): AssistantState {
  const { storedKeyUsable } = assistantFlags(state, stored, hasApiKey);
  const keyUpdate: ApiKeyUpdate =
    text !== "" ? { action: "replace", value: text } : storedKeyUsable ? { action: "keep" } : { action: "clear" };
  if (state.form.provider !== CUSTOM_PROVIDER) return { ...state, keyUpdate };
  const model =
    storedKeyUsable && keyUpdate.action === "keep" && stored !== null && state.form.endpoint === stored.endpoint
      ? stored.model
      : null;
  return { keyUpdate, customModels: model === null ? [] : [model], form: { ...state.form, model } };
}

export function toggleClearKey(state: AssistantState): AssistantState {
  return { ...state, keyUpdate: state.keyUpdate.action === "clear" ? { action: "keep" } : { action: "clear" } };
}

export function discoverModelsRequest(state: AssistantState, stored: PlayerModelConfig | null, hasApiKey: boolean) {
  const endpoint = parseModelEndpoint(state.form.endpoint);
  const { effectiveKeyUpdate, storedKeyUsable } = assistantFlags(state, stored, hasApiKey);
  return {
    endpoint,
    ...(state.keyUpdate.action === "replace" ? { apiKey: state.keyUpdate.value } : {}),
    useStoredApiKey: effectiveKeyUpdate.action === "keep" && storedKeyUsable,
  };
}

export function applyDiscoveredModels(
  state: AssistantState,
  endpoint: string,
  models: PlayerAiModel[],
): AssistantState {
  const current = state.form.model?.id;
  const model = models.find((m) => m.id === current) ?? models[0] ?? null;
  return { ...state, customModels: models, form: { ...state.form, endpoint, model } };
}

// Throws an Error whose message is the text (or text key) the section shows.
export function assistantSaveRequest(
  state: AssistantState,
  stored: PlayerModelConfig | null,
  hasApiKey: boolean,
  texts: SettingsText,
): Extract<SavePlayerSettingsRequest, { section: "assistant" }> {
  const { form } = state;
  const { effectiveKeyUpdate, storedKeyUsable, clearDisables } = assistantFlags(state, stored, hasApiKey);
  let ai: PlayerModelConfig | null = stored === null ? null : { ...stored, enabled: false };
  if (form.enabled) {
    if (form.model === null) throw new Error(texts.modelRequired);
    const custom = form.provider === CUSTOM_PROVIDER;
    if (!custom && !clearDisables) {
      const keyAvailable =
        (effectiveKeyUpdate.action === "replace" && effectiveKeyUpdate.value.trim() !== "") ||
        (effectiveKeyUpdate.action === "keep" && storedKeyUsable);
      if (!keyAvailable) throw new Error(texts.keyRequired);
    }
    ai = custom
      ? {
          enabled: true,
          provider: form.provider,
          endpoint: parseModelEndpoint(form.endpoint),
          api: form.api,
          model: form.model,
        }
      : {
          enabled: !clearDisables,
          provider: form.provider,
          ...catalogModelConfig(catalogModel(form.provider, form.model.id)),
        };
  }
  const apiKeyUpdate: ApiKeyUpdate = form.enabled || clearDisables ? effectiveKeyUpdate : { action: "keep" };
  return { section: "assistant", ai, apiKeyUpdate };
}
