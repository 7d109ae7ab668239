#include "player/manual/manual_paths.hpp"

#include <array>

#include "player/manual_search/terms.hpp"
#include "text/text.hpp"

namespace quinlet::player {

std::expected<void, std::string> check_manual_digest(std::string_view text) {
    if (text.size() != 64) return std::unexpected(std::string(invalid_digest));
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::unexpected(std::string(invalid_digest));
    }
    return {};
}

namespace {

std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences lie outside the BMP
    }
    return units;
}

bool component_ok(std::string_view c) {
    if (c.empty() || c == "." || c == "..") return false;
    if (c.back() == ' ' || c.back() == '.') return false;
    if (utf16_units(c) > 255) return false;
    for (unsigned char ch : c) {
        if (ch < 0x20) return false;
        switch (ch) {
            case '\\':
            case '<':
            case '>':
            case ':':
            case '"':
            case '|':
            case '?':
            case '*': return false;
            default: break;
        }
    }
    // Windows device names stay reserved whatever extension follows them.
    std::string stem = platform::ascii_lower(c.substr(0, c.find('.')));
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    for (auto name : plain) {
        if (stem == name) return false;
    }
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9') {
        return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> check_manual_path(std::string_view path) {
    if (path.empty() || path.size() > 4096) return std::unexpected(std::string("Invalid manual path"));
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!component_ok(component)) return std::unexpected("Unsafe manual path: " + std::string(path));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

std::string manual_mime_type(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext = platform::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (ext == "md" || ext == "markdown") return "text/markdown";
    if (ext == "pdf") return "application/pdf";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "svg") return "image/svg+xml";
    return "application/octet-stream";
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    auto invalid = [&](std::size_t at, std::size_t len) {
        return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(at);
    };
    auto incomplete = [&](std::size_t at) { return "incomplete utf-8 byte sequence from index " + std::to_string(at); };
    auto cont = [&](std::size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t width;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            width = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            width = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            width = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else
            return invalid(i, 1);
        if (i + 1 >= n) return incomplete(i);
        if (s[i + 1] < lo || s[i + 1] > hi) return invalid(i, 1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete(i);
            if (!cont(i + k)) return invalid(i, k);
        }
        i += width;
    }
    return std::nullopt;
}

std::string unicode_lower(std::string_view text) { return manual_index::lower_case(text); }

}  // namespace quinlet::player
