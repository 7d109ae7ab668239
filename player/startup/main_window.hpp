#pragma once
// Window "main" as start-up builds it: the connection's window with the page bridge's script and
// the report of a main resource's error status.
#include <memory>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "player/bridge/bridge_call.hpp"
#include "player/core/player_state.hpp"

namespace quinlet::player {

// The scripts the window's pages get.
struct MainWindowScripts {
    std::string_view page_bridge{};      // the top document's, before its own scripts
    std::string_view first_listeners{};  // every frame's, before its own scripts
    std::string_view assistant{};        // evaluated in every finished VovorarUraz page
};

platform::shell::WindowSpec main_window_spec(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             const MainWindowScripts& scripts);

}  // namespace quinlet::player
