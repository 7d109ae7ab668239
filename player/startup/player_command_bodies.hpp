#pragma once
// The settings commands' bodies that run on the Player's asynchronous runtime, handed to the
// command handler at start-up.
#include <memory>

#include "platform/shell/shell.hpp"
#include "player/bridge/bridge_call.hpp"
#include "player/core/player_commands.hpp"
#include "player/core/player_state.hpp"

namespace quinlet::player {

AsyncCommandBodies player_command_bodies(const std::shared_ptr<PlayerState>& state,
                                         std::shared_ptr<const BridgeServices> bridge);

// discover_runtimes, its caller already admitted: the LAN search on the pool for blocking work.
void discover_runtimes_command(const std::shared_ptr<PlayerState>& state, CommandContext context,
                               platform::shell::CommandResponder responder);

}  // namespace quinlet::player
