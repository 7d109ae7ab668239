#pragma once
// The settings UI's model list: one GET "models" to the endpoint the user names, with the
// typed key or, only for the endpoint it was saved for, the stored key.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/config_records.hpp"
#include "model/json_value_fwd.hpp"
#include "model/settings_requests.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/timeouts.hpp"
#include "platform/credentials/api_key_store.hpp"
#include "platform/http/http_client.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

// A model list larger than this is not a model list.
inline constexpr std::size_t max_model_list_bytes = 16 * 1024 * 1024;

struct ModelDiscoveryServices {
    platform::HttpClient client;
    // The stored model settings (a copy of the configuration's `ai`).
    std::function<std::optional<model::PlayerModelConfig>()> stored_model_config;
    // The stored key; called only when the stored key is asked for and may be lent, on the pool for
    // blocking work of `runtime`: it may wait for the user to unlock the keyring.
    std::function<std::expected<std::optional<std::string>, PlayerError>()> read_stored_key;
    std::chrono::milliseconds head_timeout = platform::Timeouts{}.model_discovery_head;
    std::chrono::milliseconds body_timeout = platform::Timeouts{}.model_discovery_body;
    platform::Runtime* runtime = nullptr;
};

// The caller has already admitted the settings UI. Answers the JSON array of models or the text
// for the settings UI.
platform::Task<std::expected<std::string, std::string>> discover_player_models(ModelDiscoveryServices services,
                                                                               model::DiscoverModelsRequest request);

std::expected<std::string, PlayerError> models_url(std::string_view endpoint);

// Usable models in ascending byte order of id; a later duplicate id replaces the earlier.
std::expected<std::vector<model::PlayerAiModel>, PlayerError> parse_model_list(const model::JsonValue& value);

bool stored_key_matches_endpoint(const std::optional<model::PlayerModelConfig>& stored,
                                 std::string_view normalized_endpoint);

// Within the store's read limit; `_waiting` waits for the user's answer to the keyring's prompt
// (the pool for blocking work only).
std::expected<std::optional<std::string>, PlayerError> read_stored_api_key(
    const std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError>& handle);
std::expected<std::optional<std::string>, PlayerError> read_stored_api_key_waiting(
    const std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError>& handle);

}  // namespace quinlet::player
