export type PlayerAiApi = "openai-responses" | "openai-completions";

export type ThinkingLevel = "off" | "minimal" | "low" | "medium" | "high" | "xhigh" | "max";

export interface CatalogCost {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
}

export interface CatalogCostTier extends CatalogCost {
  inputTokensAbove: number;
}

export interface CatalogModel {
  type: "chat";
  id: string;
  name: string;
  api: PlayerAiApi;
  baseUrl: string;
  provider: string;
  reasoning: boolean;
  thinkingLevelMap?: Partial<Record<ThinkingLevel, string | null>>;
  input: readonly ("text" | "image")[];
  cost: CatalogCost & { tiers?: readonly CatalogCostTier[] };
  contextWindow: number;
  maxTokens: number;
  compat?: Readonly<Record<string, unknown>>;
  inputLimits?: {
    images?: {
      resize: { maxWidth: number; maxHeight: number; maxBytes: number; jpegQuality: number };
      maxPerRequest?: number;
    };
    maxRequestBytes?: number;
  };
}

export interface CatalogProvider {
  id: string;
  name: string;
  models: readonly CatalogModel[];
}
