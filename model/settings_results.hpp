#pragma once
// What the settings commands answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/config_records.hpp"
#include "model/json_value_fwd.hpp"

namespace quinlet::model {

enum class PlayerView : std::uint8_t { Settings, Connecting, Error };

// "settings" | "connecting" | "error"
std::string_view to_text(PlayerView value);

struct PlayerStateSnapshot {
    PlayerConfig config;
    bool has_api_key = false;
    bool secure_storage_available = false;
    std::optional<std::string> secure_storage_error;
    PlayerView view = PlayerView::Settings;
    std::optional<std::string> error;

    bool operator==(const PlayerStateSnapshot&) const = default;

    // Compact text: config, hasApiKey, secureStorageAvailable, secureStorageError, view, error.
    std::string to_json_text() const;
};

struct RuntimeConnectionError {
    std::string detail;
    bool retryable = false;
    bool identity_changed = false;

    bool operator==(const RuntimeConnectionError&) const = default;

    // Object value; as text its members read detail, identityChanged, retryable.
    JsonValue to_json() const;
};

struct DiscoveredRuntime {
    std::string instance_id;
    std::string name;
    std::vector<std::string> origins;

    bool operator==(const DiscoveredRuntime&) const = default;

    // Compact text: instanceId, name, origins.
    std::string to_json_text() const;
    // The answer of discover_runtimes: one compact array ("[]" when empty).
    static std::string list_to_json_text(const std::vector<DiscoveredRuntime>& runtimes);
};

}  // namespace quinlet::model
