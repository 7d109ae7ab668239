/*
 * Defines the error value the player passes around: a kind plus free-text detail, built through
 * one static factory per kind. display turns it into a user-facing sentence by prefixing the
 * kind's words. debug renders it as Kind("detail"), with the detail escaped so that control
 * characters become visible.
 */
#pragma once
// The program's error kinds. Header-only so that libraries below the runtime can use it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "text/text.hpp"

namespace quinlet::player {

enum class PlayerErrorKind : std::uint8_t { Config, ConfigStorage, CredentialStorage, Network, Bridge, Ai };

struct PlayerError {
    PlayerErrorKind kind = PlayerErrorKind::Config;
    std::string detail;

    static PlayerError config(std::string detail) { return {PlayerErrorKind::Config, std::move(detail)}; }
    static PlayerError config_storage(std::string detail) {
        return {PlayerErrorKind::ConfigStorage, std::move(detail)};
    }
    static PlayerError credential_storage(std::string detail) {
        return {PlayerErrorKind::CredentialStorage, std::move(detail)};
    }
    static PlayerError network(std::string detail) { return {PlayerErrorKind::Network, std::move(detail)}; }
    static PlayerError bridge(std::string detail) { return {PlayerErrorKind::Bridge, std::move(detail)}; }
    static PlayerError ai(std::string detail) { return {PlayerErrorKind::Ai, std::move(detail)}; }

    // Two errors are equal only when both kind and detail match.
    bool operator==(const PlayerError&) const = default;

    // The kind's words followed by the detail: what the user and the page see.
    std::string display() const;
    // Kind name and the detail as an escaped, quoted string: Config("...").
    std::string debug() const;
};

inline std::string_view kind_name(PlayerErrorKind kind) {
    switch (kind) {
        case PlayerErrorKind::Config: return "Config";
        case PlayerErrorKind::ConfigStorage: return "ConfigStorage";
        case PlayerErrorKind::CredentialStorage: return "CredentialStorage";
        case PlayerErrorKind::Network: return "Network";
        case PlayerErrorKind::Bridge: return "Bridge";
        case PlayerErrorKind::Ai: return "Ai";
    }
    // Reached only for a value outside the enumerators, which falls back to the Config name.
    return "Config";
}

inline std::string_view kind_words(PlayerErrorKind kind) {
    switch (kind) {
        case PlayerErrorKind::Config: return "Player configuration is invalid: ";
        case PlayerErrorKind::ConfigStorage: return "Player configuration storage failed: ";
        case PlayerErrorKind::CredentialStorage: return "Player secure credential storage is unavailable: ";
        case PlayerErrorKind::Network: return "Player network request failed: ";
        case PlayerErrorKind::Bridge: return "Player bridge request is invalid: ";
        case PlayerErrorKind::Ai: return "Player AI request failed: ";
    }
    // An out-of-range kind gets no prefix, so display then shows the detail alone.
    return "";
}

inline std::string PlayerError::display() const {
    std::string text(kind_words(kind));
    text += detail;
    return text;
}

inline std::string PlayerError::debug() const {
    std::string text(kind_name(kind));
    text += "(\"";
    // Bytes of 0x80 and above fall through to the plain append, so UTF-8 text in the detail stays
    // readable.
    for (const char c : detail) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            case '\0': text += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    text += "\\u{";
                    if (byte >= 0x10) text += text::lower_hex_digit(byte >> 4);
                    text += text::lower_hex_digit(byte);
                    text += '}';
                } else {
                    text += c;
                }
        }
    }
    text += "\")";
    return text;
}

}  // namespace quinlet::player
