#pragma once
// A 16-byte UUID with its text forms. Reading accepts the four common spellings;
// writing always gives the 36-character lower-case hyphenated text.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quinlet::model {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    auto operator<=>(const Uuid&) const = default;
};

// On failure the error is the reason alone (e.g. "invalid length: found 3"),
// without the "UUID parsing failed: " lead that the JSON reader adds.
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// 36 characters, lower case, groups of 8-4-4-4-12 joined by '-'.
std::string uuid_text(const Uuid& uuid);

}  // namespace quinlet::model
