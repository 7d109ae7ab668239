#include "platform/credentials/credential_record.hpp"

#include <optional>

namespace quinlet::platform {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

CredentialEntry api_key_entry() {
    return CredentialEntry{std::string(api_key_service), std::string(api_key_account)};
}

std::string credential_target_name(const CredentialEntry& entry) { return entry.account + "." + entry.service; }

std::string credential_user_name(const CredentialEntry& entry) { return entry.account; }

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    bool seen = false;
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
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_at(text, i);
        if (!decoded) return false;
        i += decoded->length;
    }
    return true;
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

std::expected<void, CredentialError> check_credential_secret(std::string_view secret) {
    if (utf16_length(secret) > credential_max_utf16_units) {
        return std::unexpected(CredentialError{
            "Value of 'password encoded as UTF-16' is longer than the platform limit of " +
            std::to_string(credential_max_utf16_units * 2) + " chars"});
    }
    return {};
}

}  // namespace quinlet::platform
