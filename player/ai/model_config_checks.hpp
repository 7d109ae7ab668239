#pragma once
// Checks and normal form of the stored model settings. Pure: no network, files or state.
#include <expected>
#include <string>
#include <string_view>

#include "model/config_records.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

inline constexpr std::uint32_t default_context_window = 128000;
inline constexpr std::uint32_t default_max_tokens = 16384;

std::expected<model::PlayerModelConfig, PlayerError> validate_model_config(model::PlayerModelConfig config);

// An absolute http(s) URL without credentials, query or fragment, serialised with no trailing '/'.
std::expected<std::string, PlayerError> normalize_model_endpoint(std::string_view endpoint);

std::expected<model::PlayerAiModel, PlayerError> normalize_ai_model(model::PlayerAiModel model);

}  // namespace quinlet::player
