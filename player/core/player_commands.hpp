#pragma once
// The command handler of the settings UI's commands and the page bridge's one, with the guard
// that keeps the settings commands to the bundled settings UI.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_value.hpp"
#include "model/settings_requests.hpp"
#include "model/settings_results.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/shell.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player {

struct PlayerState;

inline constexpr std::string_view settings_ui_only_text =
    "This Player command is available only to the bundled settings UI.";

// Who made the call.
struct CommandContext {
    platform::shell::Shell* app = nullptr;
    std::shared_ptr<platform::shell::Webview> webview;
};

// Window "main" showing a page of the embedded web content, else the refusal text (or the
// shell's text when the URL cannot be read).
std::expected<void, std::string> require_settings_ui(const platform::shell::Webview& webview);

// The snapshot, its key read on the pool for blocking work: a locked keyring asks the user to
// unlock it, and the page learns whether a key is stored only once the user answered.
void load_player_state(const std::shared_ptr<PlayerState>& state, platform::shell::CommandResponder responder);
// The synchronous settings commands, their caller already admitted; errors are the texts the
// page receives.
// Saved on the pool for blocking work, one save at a time: a key change can wait on the keyring's
// own password prompt for as long as the user takes, and the window must go on painting the page's
// "working" state meanwhile. Answers the new snapshot or the error text.
void save_player_settings(const std::shared_ptr<PlayerState>& state, model::SavePlayerSettingsRequest request,
                          platform::shell::CommandResponder responder);
std::expected<void, std::string> forget_runtime_identity(PlayerState& state);
// Cancels the current attempt's token; the next attempt puts a fresh one in place.
std::expected<void, std::string> cancel_runtime_connection(PlayerState& state);

// The bodies of the asynchronous commands, called once the caller is admitted. Each starts its
// own task and answers through the responder. Left empty, a command answers that it is not
// available yet.
struct AsyncCommandBodies {
    // connect_runtime and retry_runtime share one body.
    std::function<void(std::shared_ptr<PlayerState>, CommandContext, platform::shell::CommandResponder)>
        connect_runtime;
    std::function<void(CommandContext, platform::shell::CommandResponder)> discover_runtimes;
    std::function<void(std::shared_ptr<PlayerState>, CommandContext, model::DiscoverModelsRequest,
                       platform::shell::CommandResponder)>
        discover_player_models;
    std::function<void(std::shared_ptr<PlayerState>, CommandContext, std::string handler_name,
                       std::vector<model::JsonValue> args, platform::shell::CommandResponder)>
        player_bridge_call;
};

// The command table's names and who may call each, in its order: the one list of the Player's
// own commands. The app context's permissions are made from it, and so is the settings page's
// module of command names (web/settings/src/command-names.ts, player/core/tools/).
std::span<const context::OwnCommand> own_commands();

// Looks the command up in one table of {name, caller guard, body}: reads its arguments, admits
// the caller, runs the body. Any other name is left to the shell (false).
bool player_invoke_handler(const std::shared_ptr<PlayerState>& state, platform::shell::Shell* app,
                           const AsyncCommandBodies& bodies, platform::shell::CommandCall& call);

platform::shell::CommandHandler make_player_command_handler(std::shared_ptr<PlayerState> state,
                                                            platform::shell::Shell* app, AsyncCommandBodies bodies);

}  // namespace quinlet::player
