#include "model/uuid.hpp"
#include "text/text.hpp"

#include <string>

namespace quinlet::model {
namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fast path: the hyphenated body (36 bytes) or the 32-digit simple form.
bool parse_shape(std::string_view s, bool hyphenated, Uuid& out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (s[i] != '-') return false;
            continue;
        }
        int v = hex_value(static_cast<unsigned char>(s[i]));
        if (v < 0) return false;
        if (n % 2 == 0) {
            out.bytes[n / 2] = static_cast<std::uint8_t>(v << 4);
        } else {
            out.bytes[n / 2] |= static_cast<std::uint8_t>(v);
        }
        ++n;
    }
    return n == 32;
}

// Length of the UTF-8 sequence starting at s[i], or 1 for a stray byte.
std::size_t char_length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return i + len <= s.size() ? len : 1;
}

std::string group_length_text(std::size_t group, std::size_t expected, std::size_t found) {
    return "invalid group length in group " + std::to_string(group) + ": expected " + std::to_string(expected) +
           ", found " + std::to_string(found);
}

std::string explain(std::string_view input) {
    std::string_view body = input;
    std::size_t offset = 0;
    bool simple = true;
    if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
        body = input.substr(1, input.size() - 2);
        offset = 1;
        simple = false;
    } else if (input.starts_with("urn:uuid:")) {
        body = input.substr(9);
        offset = 9;
        simple = false;
    }
    std::size_t hyphens = 0;
    std::size_t bounds[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < body.size();) {
        std::size_t len = char_length(body, i);
        char c = body[i];
        if (len == 1 && c == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (len > 1 || hex_value(static_cast<unsigned char>(c)) < 0) {
            return "invalid character: found `" + std::string(body.substr(i, len)) + "` at " +
                   std::to_string(i + offset);
        }
        i += len;
    }
    if (hyphens == 0 && simple) return "invalid length: found " + std::to_string(input.size());
    if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
    static constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
    static constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
    std::size_t group_start = 0;
    for (std::size_t g = 0; g < 4; ++g) {
        std::size_t len = bounds[g] - group_start;
        if (len != lengths[g] || group_start != starts[g]) {
            return group_length_text(g, lengths[g], len);
        }
        group_start = bounds[g] + 1;
    }
    return group_length_text(4, 12, body.size() - group_start);
}

}  // namespace

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
    Uuid out;
    bool ok = false;
    if (text.size() == 32) {
        ok = parse_shape(text, false, out);
    } else if (text.size() == 36) {
        ok = parse_shape(text, true, out);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        ok = parse_shape(text.substr(1, 36), true, out);
    } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
        ok = parse_shape(text.substr(9), true, out);
    }
    if (ok) return out;
    return std::unexpected(explain(text));
}

std::string uuid_text(const Uuid& uuid) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        text::append_lower_hex(out, std::span(uuid.bytes).subspan(i, 1));
    }
    return out;
}

}  // namespace quinlet::model
