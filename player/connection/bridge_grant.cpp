/*
 * Grants the page bridge to one origin by adding a capability to the shell, and keeps each granted
 * origin in the shared PlayerState set so the shell is asked once per origin. The origin is
 * recorded under granted_origins_lock before the shell is asked. grant_bridge_capability removes
 * that record again when the shell refuses.
 */
#include "player/connection/bridge_grant.hpp"

#include <mutex>

#include "platform/crypto/sha256.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_state.hpp"
#include "text/text.hpp"

namespace quinlet::player {

bool remember_granted_origin(PlayerState& state, const std::string& origin) {
    std::lock_guard lock(state.granted_origins_lock);
    // insert(...).second is false for a duplicate, so a repeated origin answers false and leaves
    // the set unchanged.
    return state.granted_origins.insert(origin).second;
}

void forget_granted_origin(PlayerState& state, const std::string& origin) {
    std::lock_guard lock(state.granted_origins_lock);
    state.granted_origins.erase(origin);
}

std::string bridge_capability_identifier(const std::string& origin) {
    const auto digest = platform::sha256_digest(std::string_view(origin));
    std::string identifier = "runtime-bridge-";
    // Only the digest's first 8 bytes are used, so 16 hex characters follow the prefix.
    text::append_lower_hex(identifier, std::span<const std::uint8_t>(digest.data(), 8));
    return identifier;
}

platform::shell::Capability build_bridge_capability(std::string identifier, const std::string& origin) {
    platform::shell::Capability capability;
    capability.identifier = std::move(identifier);
    capability.windows = {context::main_window_label};
    capability.remote_urls = {origin + "/*"};
    capability.permissions = {"allow-player-bridge-call"};
    return capability;
}

std::expected<void, PlayerError> grant_bridge_capability(platform::shell::Shell& app, PlayerState& state,
                                                         const std::string& origin) {
    // Because the record comes first, a concurrent call for the same origin returns success early
    // and adds no second capability.
    if (!remember_granted_origin(state, origin)) return {};
    auto added = app.add_runtime_capability(build_bridge_capability(bridge_capability_identifier(origin), origin));
    if (!added) {
        // Not granted, so not remembered: the next connection asks the shell again.
        forget_granted_origin(state, origin);
        return std::unexpected(PlayerError::bridge(std::move(added.error())));
    }
    return {};
}

}  // namespace quinlet::player
