#pragma once
// Page-bridge arguments (read from the one element of `args`) and the settings view
// answered to pages.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/config_records.hpp"
#include "model/json_value_fwd.hpp"

namespace quinlet::model {

// Each from_value reads the record from a JSON value (object or array form, unknown
// keys ignored); the error is the reader's text without position. Each to_json_text
// writes the members in the reader's order (compact text, absent ones as null).

struct LoadFailureReport {
    std::string url;
    std::string message;
    bool operator==(const LoadFailureReport&) const = default;
    static std::expected<LoadFailureReport, std::string> from_value(const JsonValue& value);
    std::string to_json_text() const;
};

struct NavigationErrorReport {
    std::uint16_t status = 0;
    std::string url;
    bool operator==(const NavigationErrorReport&) const = default;
    static std::expected<NavigationErrorReport, std::string> from_value(const JsonValue& value);
    std::string to_json_text() const;
};

struct PlayerScopeReport {
    std::string validation_id;
    std::optional<std::string> current_key;
    std::optional<std::string> error;
    bool operator==(const PlayerScopeReport&) const = default;
    static std::expected<PlayerScopeReport, std::string> from_value(const JsonValue& value);
    std::string to_json_text() const;
};

struct PlayerAiTransportCommand {
    std::string action;
    std::string current_key;
    std::string request_id;
    std::optional<std::string> body;
    bool operator==(const PlayerAiTransportCommand&) const = default;
    static std::expected<PlayerAiTransportCommand, std::string> from_value(const JsonValue& value);
    std::string to_json_text() const;
};

struct PlayerBridgeAiConfig {
    std::string provider;
    PlayerAiApi api = PlayerAiApi::OpenaiResponses;
    std::string model;
    bool reasoning = false;
    std::vector<std::string> input;
    std::uint32_t context_window = 0;
    std::uint32_t max_tokens = 0;
    bool operator==(const PlayerBridgeAiConfig&) const = default;
    JsonValue to_json() const;
};

struct PlayerBridgeConfig {
    std::string kind = "quinlet-player";
    PlayerLanguage language = PlayerLanguage::System;
    PlayerTheme theme = PlayerTheme::System;
    std::optional<PlayerBridgeAiConfig> ai;
    bool operator==(const PlayerBridgeConfig&) const = default;
    // Object value; `ai` is null when absent.
    JsonValue to_json() const;
};

}  // namespace quinlet::model
