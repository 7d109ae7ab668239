#pragma once
// Randomness from a generator seeded per thread from the operating system's entropy source.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "model/uuid.hpp"

namespace quinlet::platform {

void random_bytes(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t count);

// One uniformly distributed 32-bit word.
std::uint32_t random_u32();

// `count` characters from A-Z, a-z, 0-9. Each character takes one 32-bit word: words of
// 0xF8000000 (62 * 2^26) or more are drawn again, the top 6 bits of the rest index the alphabet.
std::string random_alphanumeric(std::size_t count);
// The same, drawing words from `next_word` (lets a caller replay a known sequence).
std::string random_alphanumeric(std::size_t count, const std::function<std::uint32_t()>& next_word);

// A random version 4 UUID (RFC 9562: version bits 0100, variant bits 10).
model::Uuid uuid_v4();

}  // namespace quinlet::platform
