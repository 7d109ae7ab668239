#pragma once
// Rules for manual paths, versions and digests, and the media type of a cached file.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quinlet::player {

inline constexpr std::string_view invalid_digest = "Invalid manual version or digest";

// 64 bytes of 0-9 a-f.
std::expected<void, std::string> check_manual_digest(std::string_view text);

// "/"-separated relative path whose components are safe as file names everywhere.
std::expected<void, std::string> check_manual_path(std::string_view path);

std::string manual_mime_type(std::string_view path);

}  // namespace quinlet::player
