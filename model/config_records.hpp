#pragma once
// The stored configuration and the records it is made of.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_value_fwd.hpp"
#include "model/uuid.hpp"

namespace quinlet::model {

enum class PlayerLanguage : std::uint8_t { System, Zh, En };
enum class PlayerTheme : std::uint8_t { System, Light, Dark };
enum class PlayerAiApi : std::uint8_t { OpenaiResponses, OpenaiCompletions };

// The variant texts: "system" | "zh" | "en", "system" | "light" | "dark",
// "openai-responses" | "openai-completions".
std::string_view to_text(PlayerLanguage value);
std::string_view to_text(PlayerTheme value);
std::string_view to_text(PlayerAiApi value);

struct PlayerAiModel {
    std::string id;
    bool reasoning = false;
    std::vector<std::string> input;
    std::uint32_t context_window = 0;
    std::uint32_t max_tokens = 0;

    bool operator==(const PlayerAiModel&) const = default;

    // Compact text with keys id, reasoning, input, contextWindow, maxTokens.
    std::string to_json_text() const;
    // The answer of discover_player_models: one compact array ("[]" when empty).
    static std::string list_to_json_text(const std::vector<PlayerAiModel>& models);
};

struct PlayerModelConfig {
    bool enabled = false;
    std::string provider;
    std::string endpoint;
    PlayerAiApi api = PlayerAiApi::OpenaiResponses;
    PlayerAiModel model;

    bool operator==(const PlayerModelConfig&) const = default;

    std::string to_json_text() const;
};

struct RuntimeIdentity {
    Uuid instance_id;
    std::string name;

    bool operator==(const RuntimeIdentity&) const = default;

    // The runtime-information answer body (JSON text); errors carry " at line L column C".
    static std::expected<RuntimeIdentity, std::string> from_json(std::string_view bytes);
    // {"instanceId": "<36 lower-case chars>", "name": ...}
    JsonValue to_json() const;
    // The same, or null when there is no identity.
    static JsonValue to_json(const std::optional<RuntimeIdentity>& identity);
    std::string to_json_text() const;
};

struct PlayerConfig {
    std::uint32_t schema_version = 3;
    std::optional<std::string> runtime_origin;
    std::optional<RuntimeIdentity> runtime_identity;
    PlayerLanguage language = PlayerLanguage::System;
    PlayerTheme theme = PlayerTheme::System;
    std::optional<PlayerModelConfig> ai;

    bool operator==(const PlayerConfig&) const = default;

    // schemaVersion 3, everything else absent or "system".
    static PlayerConfig defaults();

    // The bytes of "player-config.v3.json"; errors carry " at line L column C".
    // Checks no values (validation is the caller's).
    static std::expected<PlayerConfig, std::string> from_json(std::string_view bytes);

    // Copies are deep already; kept as a named operation for callers.
    PlayerConfig clone() const { return *this; }

    // Compact text, all six members in declaration order, absent ones as null.
    std::string to_json_text() const;
    // The configuration file: two-space pretty text followed by one line feed.
    std::string to_file_text() const;
};

}  // namespace quinlet::model
