#pragma once
// Base64 with the RFC 4648 standard alphabet and "=" padding.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::platform {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Accepts only the canonical encoding: standard alphabet, length a multiple of four, padding
// where (and only where) it belongs, zero bits past the data, no white space or line breaks.
// The error is a short text that names the offending offset.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace quinlet::platform
