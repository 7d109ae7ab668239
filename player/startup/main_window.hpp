#pragma once
// The entry points that start-up registers: the command handler with the asynchronous
// command bodies, and the window handlers of window "main".
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "player/bridge/bridge_call.hpp"
#include "player/core/player_commands.hpp"
#include "player/core/player_state.hpp"

namespace quinlet::player {

// What the page bridge needs beyond the state: one per program.
std::shared_ptr<const BridgeServices> make_bridge_services(
    const std::shared_ptr<PlayerState>& state, std::string_view scope_probe_template,
    std::map<std::string, std::string_view, std::less<>> assistant_parts = {});

// The bodies that run on the Player's asynchronous runtime.
AsyncCommandBodies player_command_bodies(const std::shared_ptr<PlayerState>& state,
                                         std::shared_ptr<const BridgeServices> bridge);

// discover_runtimes, its caller already admitted: the LAN search on the pool for blocking work.
void discover_runtimes_command(const std::shared_ptr<PlayerState>& state, CommandContext context,
                               platform::shell::CommandResponder responder);

// Window "main" as start-up builds it; the assistant script is evaluated in every finished
// VovorarUraz page.
platform::shell::WindowSpec main_window_spec(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             std::string_view page_bridge_script, std::string_view assistant_script);

}  // namespace quinlet::player
