#pragma once
// Rules for manual paths, versions and digests, and the media type of a cached file.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quinlet::player {

inline constexpr std::string_view invalid_digest = "Invalid manual version or digest";

// 64 bytes of 0-9 a-f.
std::expected<void, std::string> check_manual_digest(std::string_view text);

// "/"-separated relative path whose components are safe as file names everywhere.
std::expected<void, std::string> check_manual_path(std::string_view path);

std::string manual_mime_type(std::string_view path);

// Where the first invalid UTF-8 sequence starts and what is wrong, as the
// decoder's error text; none for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// Full Unicode lower-casing (context-sensitive, locale-independent) of valid UTF-8.
std::string unicode_lower(std::string_view text);

}  // namespace quinlet::player
