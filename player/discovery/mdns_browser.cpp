/*
 * Text helpers for discovery results. is_valid_utf8 checks whether bytes are well-formed UTF-8.
 * txt_properties splits DNS TXT strings into key/value properties. find_txt_property looks up a
 * property by key, using ascii_iequal so that letter case is ignored.
 */
#include "player/discovery/mdns_browser.hpp"

namespace quinlet::player::discovery {
namespace {

// Bytes are compared one by one after lowering only A–Z, so non-ASCII bytes must match exactly. A
// length mismatch fails before any byte is compared.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Reads one sequence at a time: the lead byte fixes the length and seeds the code point, and each
// continuation byte adds six bits. Lead bytes C0, C1 and F5–FF are rejected at once, which also
// excludes two-byte overlongs. For example, E2 82 AC builds 0x20AC and is accepted.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::vector<TxtProperty> txt_properties(const std::vector<std::string>& strings) {
    std::vector<TxtProperty> out;
    for (const auto& s : strings) {
        auto eq = s.find('=');
        // A string starting with '=' has no key, and an empty string has nothing, so both are
        // skipped. "a=" yields key "a" with an empty value, while a bare "a" yields no value.
        if (eq == 0 || s.empty()) continue;
        if (eq == std::string::npos) {
            out.push_back({s, std::nullopt});
        } else {
            out.push_back({s.substr(0, eq), s.substr(eq + 1)});
        }
    }
    return out;
}

const TxtProperty* find_txt_property(const ServiceResolved& service, std::string_view key) {
    for (const auto& property : service.properties) {
        if (ascii_iequal(property.key, key)) return &property;
    }
    return nullptr;
}

}  // namespace quinlet::player::discovery
