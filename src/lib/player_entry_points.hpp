#pragma once
// The entry points that start-up registers. Most are stand-ins of the form start-up expects,
// until the Parts behind them land.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "src/lib/player_state.hpp"

namespace quinlet::player {

std::expected<std::optional<std::string>, PlayerError> parse_launch_arguments(const std::vector<std::string>& arguments);
std::expected<void, PlayerError> apply_runtime_origin(PlayerState& state, const std::string& origin);
void handle_second_instance(shell::Shell& app, std::vector<std::string> arguments, std::string working_folder);
bool player_invoke_handler(shell::Shell& app, shell::CommandCall& call);
bool on_main_navigation(shell::Shell& app, const std::shared_ptr<PlayerState>& state, const std::string& url);
bool on_main_new_window(const std::string& url);
void on_main_page_load(shell::Shell& app, const std::shared_ptr<PlayerState>& state, shell::Webview& webview,
                       const shell::PageLoadEvent& event);
// The top-level document answered with an HTTP error status (the page cannot see it here).
void on_main_resource_error(shell::Shell& app, const std::shared_ptr<PlayerState>& state, shell::Webview& webview,
                            int status, const std::string& url);

// The settings view of the state as `load_player_state` answers it.
nlohmann::json state_snapshot(PlayerState& state);

}  // namespace quinlet::player
