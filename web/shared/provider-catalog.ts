// The built-in provider catalogue, shared by the settings page and the in-page
// assistant so both resolve a stored provider/model the same way.
import { PROVIDERS } from "./provider-catalog-data";
import type { CatalogModel, CatalogProvider, PlayerAiApi } from "./provider-catalog-types";
import type { KeyedBy } from "./table-keys";

export type { CatalogModel, CatalogProvider, PlayerAiApi } from "./provider-catalog-types";
export { PROVIDERS };

// Keyed by the Player's table: tsc fails while they differ.
export type PlayerAiModel = KeyedBy<
  "PlayerAiModel",
  {
    id: string;
    reasoning: boolean;
    input: string[];
    contextWindow: number;
    maxTokens: number;
  }
>;

export interface CatalogModelConfig {
  endpoint: string;
  api: PlayerAiApi;
  model: PlayerAiModel;
}

export function catalogProvider(providerId: string): CatalogProvider | undefined {
  return PROVIDERS.find((p) => p.id === providerId);
}

// A fresh list each call: callers may sort or filter it.
export function catalogModels(providerId: string): CatalogModel[] {
  return [...(catalogProvider(providerId)?.models ?? [])];
}

export function catalogModel(providerId: string, modelId: string): CatalogModel {
  const model = catalogProvider(providerId)?.models.find((m) => m.id === modelId);
  if (model === undefined) throw new Error(`Unknown Player model: ${providerId}/${modelId}`);
  return model;
}

export function catalogModelConfig(model: CatalogModel): CatalogModelConfig {
  return {
    endpoint: model.baseUrl,
    api: model.api,
    model: {
      id: model.id,
      reasoning: model.reasoning,
      input: [...model.input],
      contextWindow: model.contextWindow,
      maxTokens: model.maxTokens,
    },
  };
}
