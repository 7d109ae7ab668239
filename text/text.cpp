/*
 * Byte-level text helpers built on a per-position UTF-8 sequence check. decode_at turns a complete
 * sequence into a code point, and trimming, UTF-16 counting, validation, error messages and
 * replacement all walk the text one sequence at a time, each handling an incomplete sequence in
 * its own way. Lower-casing uses ICU's case map only for non-ASCII text.
 */
#include "text/text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace quinlet::text {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Masks the lead byte's marker bits according to the sequence length, then shifts in six bits per
// continuation byte: C3 A9 gives 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
    const auto sequence = utf8_sequence_at(text.substr(i));
    if (!sequence.complete) return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = byte(0) & lead_bits[sequence.length];
    for (std::size_t k = 1; k < sequence.length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
    return Decoded{cp, sequence.length};
}

// These are the code points with the Unicode White_Space property; zero-width space (U+200B) and
// the byte order mark (U+FEFF) are not among them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

char lower_hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

void append_lower_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(lower_hex_digit(b >> 4));
        out.push_back(lower_hex_digit(b));
    }
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_lower_hex(out, bytes);
    return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string unicode_lower(std::string_view text) {
    // ASCII text lower-cases byte by byte; only other text needs the case map.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish or Lithuanian special cases.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    // The first buffer is one and a half times the input plus 16 bytes, because lower-casing can
    // lengthen text.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    if (U_FAILURE(status)) return std::string(text);
    // On overflow the call returns the length it needs, so the second attempt gets exactly that
    // size. Any other failure, or a second overflow, gives back the input unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(text);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    bool seen = false;
    // A byte that does not decode counts as one byte that is not white space. For "  sk-1\t\r\n",
    // begin becomes 2 and end becomes 6.
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_at(text, i);
        const std::size_t length = decoded ? decoded->length : 1;
        if (!decoded || !is_white_space(decoded->code_point)) {
            if (!seen) begin = i;
            seen = true;
            end = i + length;
        }
        i += length;
    }
    // Returns a view into `text`, so `text` must outlive the result; the view is empty when the
    // text is empty or all white space.
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

Utf8Prefix valid_utf8_prefix(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs go eight bytes at a time.
        while (i + 8 <= n) {
            // memcpy avoids an unaligned read; any byte with its high bit set stops the fast path,
            // and the byte loop takes over.
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const auto sequence = utf8_sequence_at(text.substr(i));
        // The stop index is where the bad sequence begins: "ascii run!\xFF" passes one eight-byte
        // word and two single ASCII bytes, then stops at index 10 as Invalid.
        if (!sequence.complete) return {i, sequence.cut_short ? Utf8Stop::CutShort : Utf8Stop::Invalid};
        i += sequence.length;
    }
    return {n, Utf8Stop::None};
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text).stop == Utf8Stop::None; }

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto prefix = valid_utf8_prefix(bytes);
    const std::size_t at = prefix.length;
    if (prefix.stop == Utf8Stop::None) return std::nullopt;
    if (prefix.stop == Utf8Stop::CutShort) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
    // The reported length comes from the sequence check at the stop, so E2 82 followed by 'x' is
    // reported as 2 bytes.
    return "invalid utf-8 sequence of " + std::to_string(utf8_sequence_at(bytes.substr(at)).length) +
           " bytes from index " + std::to_string(at);
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8_sequence_at(text.substr(i));
        if (sequence.complete)
            out.append(text.substr(i, sequence.length));
        else
            out += "\xEF\xBF\xBD";
        // Advances by the sequence length whether or not the sequence was complete, so E2 82 x
        // gives U+FFFD then x, while ED A0 80 gives three replacements.
        i += sequence.length;
    }
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_at(text, i);
        if (!decoded) {
            ++units, ++i;
            continue;
        }
        units += decoded->code_point > 0xFFFF ? 2 : 1;
        i += decoded->length;
    }
    return units;
}

std::string size_text(std::uint64_t bytes) {
    static constexpr const char* units[] = {"GiB", "MiB", "KiB"};
    // Tries GiB, MiB and KiB in that order and takes the first that divides exactly, so 8192 is no
    // whole MiB but is 8 KiB; zero always stays in bytes.
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t unit = std::uint64_t{1} << (10 * (3 - i));
        if (bytes != 0 && bytes % unit == 0) return std::to_string(bytes / unit) + " " + units[i];
    }
    return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    // Only a nonzero whole number of seconds is written in seconds, so 1000 ms becomes "1 second"
    // while 1500 ms stays in milliseconds.
    if (ms == 0 || ms % 1000 != 0) return std::to_string(ms) + " ms";
    const auto seconds = ms / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace quinlet::text
