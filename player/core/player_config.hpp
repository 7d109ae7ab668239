#pragma once
// The configuration file "player-config.v3.json" and the VovorarUraz origin.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/config_records.hpp"
#include "platform/url/url.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

struct PlayerState;

inline constexpr std::string_view player_config_file_name = "player-config.v3.json";

// A missing file gives the defaults (nothing is written); anything read is validated.
std::expected<model::PlayerConfig, PlayerError> read_player_config(const std::filesystem::path& path);
// Normalises the origin and the model settings; refuses any schema version but 3.
std::expected<model::PlayerConfig, PlayerError> validate_player_config(model::PlayerConfig config);
// Writes the validated copy through an atomic replacement; the old file stays on failure.
std::expected<void, PlayerError> write_player_config(const std::filesystem::path& path,
                                                     const model::PlayerConfig& config);

// The WHATWG origin text of an http(s) URL that holds nothing but an origin.
std::expected<std::string, PlayerError> normalize_runtime_origin(std::string_view text);

// A change of the configuration: applied to a copy, written, and only then made current.
using ConfigChange = std::function<std::expected<void, PlayerError>(model::PlayerConfig&)>;

// Read-modify-write under the configuration's write lock, held across the file write, so that
// no other writer's change made meanwhile is lost. Answers the configuration now current.
std::expected<model::PlayerConfig, PlayerError> modify_player_config(PlayerState& state, const ConfigChange& change);

// An origin from the command line or a second start: starts from the file, not from memory;
// a changed origin drops the stored identity; the settings UI then shows connecting. Runs
// under the write lock like modify_player_config.
std::expected<void, PlayerError> apply_runtime_origin(PlayerState& state, std::string_view origin);
std::expected<void, PlayerError> clear_runtime_identity(PlayerState& state);

// True when the URL's origin text equals the stored origin exactly.
bool is_origin_allowed(const PlayerState& state, const platform::Url& url);

}  // namespace quinlet::player
