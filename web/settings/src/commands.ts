// The settings page's side of the shell's command bridge: the settings commands
// (their names written from the native command table), and the records they carry
// (each keyed by its native field table: tsc fails while their keys differ).
import type { PlayerAiApi, PlayerAiModel } from "../../shared/provider-catalog";
import type { KeyedBy } from "../../shared/table-keys";
import { SETTINGS_COMMANDS as COMMAND, type SettingsCommand } from "./command-names";

export type { PlayerAiApi, PlayerAiModel };
export type PlayerLanguage = "system" | "zh" | "en";
export type PlayerTheme = "system" | "light" | "dark";
export type PlayerView = "settings" | "connecting" | "error";

export type RuntimeIdentity = KeyedBy<
  "RuntimeIdentity",
  {
    instanceId: string;
    name: string;
  }
>;

export type PlayerModelConfig = KeyedBy<
  "PlayerModelConfig",
  {
    enabled: boolean;
    provider: string;
    endpoint: string;
    api: PlayerAiApi;
    model: PlayerAiModel;
  }
>;

export type PlayerConfig = KeyedBy<
  "PlayerConfig",
  {
    schemaVersion: number;
    runtimeOrigin: string | null;
    runtimeIdentity: RuntimeIdentity | null;
    language: PlayerLanguage;
    theme: PlayerTheme;
    ai: PlayerModelConfig | null;
  }
>;

export type PlayerStateSnapshot = KeyedBy<
  "PlayerStateSnapshot",
  {
    config: PlayerConfig;
    hasApiKey: boolean;
    secureStorageAvailable: boolean;
    secureStorageError: string | null;
    view: PlayerView;
    error: string | null;
  }
>;

export type RuntimeConnectionError = KeyedBy<
  "RuntimeConnectionError",
  {
    detail: string;
    retryable: boolean;
    identityChanged: boolean;
  }
>;

export type DiscoveredRuntime = KeyedBy<
  "DiscoveredRuntime",
  {
    instanceId: string;
    name: string;
    origins: string[];
  }
>;

export type ApiKeyUpdate =
  | KeyedBy<"ApiKeyUpdate.keep", { action: "keep" }>
  | KeyedBy<"ApiKeyUpdate.clear", { action: "clear" }>
  | KeyedBy<"ApiKeyUpdate.replace", { action: "replace"; value: string }>;

export type SavePlayerSettingsRequest =
  | KeyedBy<"SavePlayerSettingsRequest.display", { section: "display"; language: PlayerLanguage; theme: PlayerTheme }>
  | KeyedBy<"SavePlayerSettingsRequest.device", { section: "device"; runtimeOrigin: string }>
  | KeyedBy<
      "SavePlayerSettingsRequest.assistant",
      { section: "assistant"; ai: PlayerModelConfig | null; apiKeyUpdate: ApiKeyUpdate }
    >;

export type DiscoverModelsRequest = KeyedBy<
  "DiscoverModelsRequest",
  {
    endpoint: string;
    apiKey?: string;
    useStoredApiKey: boolean;
  }
>;

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface PlayerCommands {
  loadState(): Promise<PlayerStateSnapshot>;
  saveSettings(request: SavePlayerSettingsRequest): Promise<PlayerStateSnapshot>;
  forgetIdentity(): Promise<unknown>;
  cancelConnection(): Promise<unknown>;
  connect(): Promise<unknown>;
  retry(): Promise<unknown>;
  discoverRuntimes(): Promise<DiscoveredRuntime[]>;
  discoverModels(request: DiscoverModelsRequest): Promise<PlayerAiModel[]>;
}

// The shell's IPC object, looked up once; without it every command fails and
// the page falls back to its generic failure text.
export function shellInvoke(win: Window): Invoke | undefined {
  const ipc = (win as unknown as { __quinletIpc?: { invoke?: unknown } }).__quinletIpc;
  if (ipc === null || typeof ipc !== "object" || typeof ipc.invoke !== "function") return undefined;
  const invoke = ipc.invoke;
  return (command, args) => invoke.call(ipc, command, args) as Promise<unknown>;
}

export function playerCommands(invoke: Invoke | undefined): PlayerCommands {
  const call = <T>(command: SettingsCommand, args: Record<string, unknown> = {}): Promise<T> => {
    if (invoke === undefined) return Promise.reject(undefined);
    try {
      return invoke(command, args) as Promise<T>;
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return {
    loadState: () => call(COMMAND.loadPlayerState),
    saveSettings: (request) => call(COMMAND.savePlayerSettings, { request }),
    forgetIdentity: () => call(COMMAND.forgetRuntimeIdentity),
    cancelConnection: () => call(COMMAND.cancelRuntimeConnection),
    connect: () => call(COMMAND.connectRuntime),
    retry: () => call(COMMAND.retryRuntime),
    discoverRuntimes: () => call(COMMAND.discoverRuntimes),
    discoverModels: (request) => call(COMMAND.discoverPlayerModels, { request }),
  };
}
