#pragma once
// Saving one section of the settings UI: configuration, stored API key, credential rollback.
#include <expected>
#include <utility>

#include "model/config_records.hpp"
#include "model/settings_requests.hpp"
#include "model/settings_results.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

struct PlayerState;

// The changed configuration and the key update to carry out.
std::expected<std::pair<model::PlayerConfig, model::ApiKeyUpdate>, PlayerError> apply_settings_request(
    model::SavePlayerSettingsRequest request, model::PlayerConfig config);

// Changes the key first, then writes the file, then makes the configuration current; a failed
// write puts the previous key back. Answers the new snapshot.
std::expected<model::PlayerStateSnapshot, PlayerError> save_settings_section(
    PlayerState& state, const model::SavePlayerSettingsRequest& request);

}  // namespace quinlet::player
