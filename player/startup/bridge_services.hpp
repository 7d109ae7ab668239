#pragma once
// What the page bridge needs beyond the state: one per program.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "player/bridge/bridge_call.hpp"
#include "player/core/player_state.hpp"

namespace quinlet::player {

std::shared_ptr<const BridgeServices> make_bridge_services(
    const std::shared_ptr<PlayerState>& state, std::string_view scope_probe_template,
    std::map<std::string, std::string_view, std::less<>> assistant_parts = {});

}  // namespace quinlet::player
