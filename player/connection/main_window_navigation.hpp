#pragma once
// Window "main" as the connection keeps it: its label and first page, and what it does with
// navigations, new windows, page loads, a page process that ends and a load that fails. Start-up
// adds the page bridge's script and the report of a main resource's error status.
#include <memory>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "player/core/player_state.hpp"

namespace quinlet::player {

// The assistant script is evaluated in every finished VovorarUraz page.
platform::shell::WindowSpec main_window_navigation_spec(platform::shell::Shell& app,
                                                        const std::shared_ptr<PlayerState>& state,
                                                        std::string_view assistant_script);

}  // namespace quinlet::player
