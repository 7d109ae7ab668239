#pragma once
// The launch option --runtime-origin, at start-up and on a second start.
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

struct PlayerState;

// Program path first; answers the origin in origin-text form, or none.
std::expected<std::optional<std::string>, PlayerError> parse_launch_arguments(
    const std::vector<std::string>& arguments);

// Another start's arguments, on the main thread. `diagnostics` gets the line written when
// no PlayerState exists yet.
void handle_second_instance(platform::shell::Shell& app, std::vector<std::string> arguments, std::string working_folder,
                            std::ostream& diagnostics);
void handle_second_instance(platform::shell::Shell& app, std::vector<std::string> arguments,
                            std::string working_folder);

platform::Task<void> return_to_settings(std::shared_ptr<platform::shell::Webview> webview,
                                        std::shared_ptr<PlayerState> state);

}  // namespace quinlet::player
