// The settings page's side of the shell's command bridge: the settings commands
// (their names written from the native command table), and the records they carry.
import type { PlayerAiApi, PlayerAiModel } from "../../shared/provider-catalog";
import { SETTINGS_COMMANDS as COMMAND, type SettingsCommand } from "./command-names";

export type { PlayerAiApi, PlayerAiModel };
export type PlayerLanguage = "system" | "zh" | "en";
export type PlayerTheme = "system" | "light" | "dark";
export type PlayerView = "settings" | "connecting" | "error";

export interface RuntimeIdentity {
  instanceId: string;
  name: string;
}

export interface PlayerModelConfig {
  enabled: boolean;
  provider: string;
  endpoint: string;
  api: PlayerAiApi;
  model: PlayerAiModel;
}

export interface PlayerConfig {
  schemaVersion: number;
  runtimeOrigin: string | null;
  runtimeIdentity: RuntimeIdentity | null;
  language: PlayerLanguage;
  theme: PlayerTheme;
  ai: PlayerModelConfig | null;
}

export interface PlayerStateSnapshot {
  config: PlayerConfig;
  hasApiKey: boolean;
  secureStorageAvailable: boolean;
  secureStorageError: string | null;
  view: PlayerView;
  error: string | null;
}

export interface RuntimeConnectionError {
  detail: string;
  retryable: boolean;
  identityChanged: boolean;
}

export interface DiscoveredRuntime {
  instanceId: string;
  name: string;
  origins: string[];
}

export type ApiKeyUpdate = { action: "keep" } | { action: "clear" } | { action: "replace"; value: string };

export type SavePlayerSettingsRequest =
  | { section: "display"; language: PlayerLanguage; theme: PlayerTheme }
  | { section: "device"; runtimeOrigin: string }
  | { section: "assistant"; ai: PlayerModelConfig | null; apiKeyUpdate: ApiKeyUpdate };

export interface DiscoverModelsRequest {
  endpoint: string;
  apiKey?: string;
  useStoredApiKey: boolean;
}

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
