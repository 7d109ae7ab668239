#pragma once
// The arguments of the settings commands save_player_settings and discover_player_models.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/config_records.hpp"
#include "model/json_value_fwd.hpp"

namespace quinlet::model {

// Variants live at namespace scope so that the variants below are default-constructible.
struct ApiKeyKeep {
    bool operator==(const ApiKeyKeep&) const = default;
};
struct ApiKeyReplace {
    std::string value;
    bool operator==(const ApiKeyReplace&) const = default;
};
struct ApiKeyClear {
    bool operator==(const ApiKeyClear&) const = default;
};

struct ApiKeyUpdate {
    using Keep = ApiKeyKeep;
    using Replace = ApiKeyReplace;
    using Clear = ApiKeyClear;
    std::variant<Keep, Replace, Clear> action;

    bool operator==(const ApiKeyUpdate&) const = default;
};

struct DisplaySettings {
    PlayerLanguage language = PlayerLanguage::System;
    PlayerTheme theme = PlayerTheme::System;
    bool operator==(const DisplaySettings&) const = default;
};
struct DeviceSettings {
    std::string runtime_origin;
    bool operator==(const DeviceSettings&) const = default;
};
struct AssistantSettings {
    std::optional<PlayerModelConfig> ai;
    ApiKeyUpdate api_key_update;
    bool operator==(const AssistantSettings&) const = default;
};

struct SavePlayerSettingsRequest {
    using Display = DisplaySettings;
    using Device = DeviceSettings;
    using Assistant = AssistantSettings;
    using Section = std::variant<Display, Device, Assistant>;
    Section section;

    bool operator==(const SavePlayerSettingsRequest&) const = default;

    // The request read from a JSON value (no position in errors).
    static std::expected<SavePlayerSettingsRequest, std::string> from_value(const JsonValue& value);
    // Compact text: the section's tag first, then its members in the reader's order.
    std::string to_json_text() const;
    // Takes `request` out of the command's argument object. The error is the whole
    // refusal text: "invalid args `request` for command `save_player_settings`: ...".
    // `bytes_payload` is true when the call carried raw bytes instead of JSON arguments.
    static std::expected<SavePlayerSettingsRequest, std::string> from_command_arg(const JsonValue& args,
                                                                                  bool bytes_payload = false);
};

struct DiscoverModelsRequest {
    std::string endpoint;
    std::optional<std::string> api_key;
    bool use_stored_api_key = false;

    bool operator==(const DiscoverModelsRequest&) const = default;

    static std::expected<DiscoverModelsRequest, std::string> from_value(const JsonValue& value);
    // Compact text: endpoint, apiKey, useStoredApiKey.
    std::string to_json_text() const;
    // As SavePlayerSettingsRequest::from_command_arg, for discover_player_models.
    static std::expected<DiscoverModelsRequest, std::string> from_command_arg(const JsonValue& args,
                                                                              bool bytes_payload = false);
};

}  // namespace quinlet::model
