/*
 * Checks manual digests and relative paths, and maps a file extension to a media type.
 * check_manual_path splits a path on "/" and hands each component to component_ok. A component is
 * refused if it is empty, a dot name, ends in a space or dot, is too long in UTF-16 units,
 * contains a control or reserved character, or has a reserved device stem. A path passes only when
 * every component passes.
 */
#include "player/manual/manual_paths.hpp"

#include <array>

#include "text/text.hpp"

namespace quinlet::player {

std::expected<void, std::string> check_manual_digest(std::string_view text) {
    // Exactly 64 characters, lower-case hex only; an upper-case "A" is refused.
    if (text.size() != 64) return std::unexpected(std::string(invalid_digest));
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::unexpected(std::string(invalid_digest));
    }
    return {};
}

namespace {

// Counts UTF-16 code units from UTF-8 by skipping continuation bytes. "é" (two bytes) counts 1, a
// four-byte character counts 2 as a surrogate pair.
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
    // The 255 limit is measured in UTF-16 units, not bytes.
    if (utf16_units(c) > 255) return false;
    for (unsigned char ch : c) {
        // Bytes below 0x20 are control characters. "/" cannot appear, since the caller has already
        // split on it.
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
    std::string stem = text::ascii_lower(c.substr(0, c.find('.')));
    // The stem is everything before the first dot, lower-cased, so "Con.txt" and "nul.tar.gz" both
    // match here.
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    for (auto name : plain) {
        if (stem == name) return false;
    }
    // Matches com1 to com9 and lpt1 to lpt9 only; "com0" and "com10" pass.
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9') {
        return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> check_manual_path(std::string_view path) {
    // A leading "/", a trailing "/" or "a//b" yields an empty component, which component_ok
    // refuses.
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
    // The text after the last dot is lower-cased, so "Guide.PDF" gives "pdf". Without a dot the
    // whole path is compared. Anything unlisted falls to application/octet-stream.
    std::string ext = text::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (ext == "md" || ext == "markdown") return "text/markdown";
    if (ext == "pdf") return "application/pdf";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "svg") return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace quinlet::player
