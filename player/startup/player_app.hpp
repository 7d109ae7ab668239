#pragma once
// Start-up: the process entry, the application run and its setup step.
#include <expected>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/async/timeouts.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace quinlet::player {

// Answers the process exit status.
int player_main(int argc, char** argv);
// `timeouts` are the program's own limits; only test builds pass others.
int run_player_app(std::vector<std::string> arguments, const platform::Timeouts& timeouts = {});
// `runtime` runs the Player's tasks and must outlive the application.
std::expected<void, std::string> setup_player_app(platform::shell::Shell& app,
                                                  const std::vector<std::string>& arguments, platform::Runtime& runtime,
                                                  const platform::Timeouts& timeouts = {});

platform::gtk::Plugin build_system_ui_plugin();
std::expected<void, std::string> system_ui_plugin_setup(platform::shell::Shell& app);

}  // namespace quinlet::player
