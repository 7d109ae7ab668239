#pragma once
// Window "main" as start-up builds it: the connection's window with the page bridge's script and
// the report of a main resource's error status.
#include <memory>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "player/bridge/bridge_call.hpp"
#include "player/core/player_state.hpp"

namespace quinlet::player {

// The assistant script is evaluated in every finished VovorarUraz page.
platform::shell::WindowSpec main_window_spec(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             std::string_view page_bridge_script, std::string_view assistant_script);

}  // namespace quinlet::player
