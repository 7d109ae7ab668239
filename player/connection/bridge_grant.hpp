#pragma once
// The page bridge's door for one VovorarUraz origin: a capability added to the shell's
// access control once per origin while the program runs.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/shell/acl.hpp"
#include "platform/shell/shell.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

struct PlayerState;

// Adds the capability the first time an origin is granted. A refused grant is not
// remembered, so the next connection to that origin asks again.
std::expected<void, PlayerError> grant_bridge_capability(platform::shell::Shell& app, PlayerState& state,
                                                         const std::string& origin);
// True when the origin was not remembered before (it is afterwards).
bool remember_granted_origin(PlayerState& state, const std::string& origin);
void forget_granted_origin(PlayerState& state, const std::string& origin);
// "runtime-bridge-" and the first 8 bytes of the origin's SHA-256 in lower-case hex.
std::string bridge_capability_identifier(const std::string& origin);
platform::shell::Capability build_bridge_capability(std::string identifier, const std::string& origin);

}  // namespace quinlet::player
