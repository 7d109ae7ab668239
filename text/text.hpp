#pragma once

// Small text helpers shared by every layer: hexadecimal, ASCII case, Unicode white space, UTF-8.
// No library of ours below it (ICU maps case), so that even `model/` can use it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quinlet::text {

// The lower-case hexadecimal digit of `value & 0xF`.
char lower_hex_digit(unsigned value);

// Two lower-case hexadecimal digits a byte, appended to `out`.
void append_lower_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string lower_hex(std::span<const std::uint8_t> bytes);

// A-Z become a-z; every other byte (UTF-8 included) stays as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing (context-sensitive, e.g. final sigma; the root locale's rules) of valid UTF-8.
std::string unicode_lower(std::string_view text);

// `text` without Unicode White_Space at either end. Bytes that are not valid UTF-8 are kept.
std::string_view trim_white_space(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Where the first invalid UTF-8 sequence starts and what is wrong, as the decoder's error text
// ("invalid utf-8 sequence of 1 bytes from index 3"); none for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// Code units of `text` in UTF-16: two for a character above U+FFFF, one otherwise
// (and one for each byte that is not valid UTF-8).
std::size_t utf16_length(std::string_view text);

// How a message names a limit, so that it follows the constant: "64 MiB", "512 KiB", "1 GiB" for
// whole units of 1024, "100 bytes" otherwise.
std::string size_text(std::uint64_t bytes);
// "30 seconds", "1 second" for whole seconds, "150 ms" otherwise.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace quinlet::text
