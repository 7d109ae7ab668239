// Written from the command table (player/core/player_commands.cpp) by
// player/core/tools/settings_command_names.cpp: edit the table, then run
// `cmake --build build --target settings_command_names`. The settings UI's commands, in the table's order.
export const SETTINGS_COMMANDS = {
  loadPlayerState: "load_player_state",
  savePlayerSettings: "save_player_settings",
  forgetRuntimeIdentity: "forget_runtime_identity",
  cancelRuntimeConnection: "cancel_runtime_connection",
  connectRuntime: "connect_runtime",
  retryRuntime: "retry_runtime",
  discoverRuntimes: "discover_runtimes",
  discoverPlayerModels: "discover_player_models",
} as const;

export type SettingsCommand = (typeof SETTINGS_COMMANDS)[keyof typeof SETTINGS_COMMANDS];
