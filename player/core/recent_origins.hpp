#pragma once
// The origins the Player connected to lately, one a line, in a file of its own beside the configuration.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "player/error/player_error.hpp"

namespace quinlet::player {

inline constexpr std::string_view recent_origins_file_name = "recent-origins.v1.txt";

// None read when the file is missing.
std::expected<std::vector<std::string>, PlayerError> read_recent_origins(const std::filesystem::path& path);
std::expected<void, PlayerError> write_recent_origins(const std::filesystem::path& path,
                                                      const std::vector<std::string>& origins);

}  // namespace quinlet::player
