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

// The one reading of UTF-8 every layer uses. Strict: no overlong forms, no surrogates, nothing
// above U+10FFFF.

// How the bytes at the start of `text` (not empty) read as one UTF-8 sequence.
struct Utf8Sequence {
    // The sequence's bytes when complete; else how many bytes start a well-formed sequence
    // (1 for a byte that starts none).
    std::size_t length;
    bool complete;
    // The text ended before the sequence did.
    bool cut_short;
};

inline Utf8Sequence utf8_sequence_at(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true, false};
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false, false};
    }
    for (std::size_t k = 1; k < width; ++k) {
        if (k >= text.size()) return {k, false, true};
        if (byte(k) < low || byte(k) > high) return {k, false, false};
        low = 0x80, high = 0xBF;
    }
    return {width, true, false};
}

// How many bytes at the start of `text` are valid UTF-8, and why the rest is not.
enum class Utf8Stop { None, Invalid, CutShort };
struct Utf8Prefix {
    std::size_t length;
    Utf8Stop stop;
};
Utf8Prefix valid_utf8_prefix(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Where the first invalid UTF-8 sequence starts and what is wrong, as the decoder's error text
// ("invalid utf-8 sequence of 1 bytes from index 3"); none for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);
// `text` with one U+FFFD in place of each longest start of a sequence that is not UTF-8 (and of
// each byte that starts none), as the WHATWG decoder reads it.
std::string replace_invalid_utf8(std::string_view text);

// Code units of `text` in UTF-16: two for a character above U+FFFF, one otherwise
// (and one for each byte that is not valid UTF-8).
std::size_t utf16_length(std::string_view text);

// How a message names a limit, so that it follows the constant: "64 MiB", "512 KiB", "1 GiB" for
// whole units of 1024, "100 bytes" otherwise.
std::string size_text(std::uint64_t bytes);
// "30 seconds", "1 second" for whole seconds, "150 ms" otherwise.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace quinlet::text
