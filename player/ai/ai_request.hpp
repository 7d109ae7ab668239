#pragma once
// The model request built from the page's body: checked, rewritten with the members the
// Player decides, and addressed to the configured endpoint. Pure functions.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/config_records.hpp"
#include "model/json_value_fwd.hpp"
#include "platform/http/http_client.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

inline constexpr std::size_t max_ai_request_body_bytes = 2 * 1024 * 1024;

// The body as compact JSON with keys in byte order, or an error of kind Ai.
std::expected<std::string, PlayerError> prepare_ai_request_body(std::string_view body,
                                                                const model::PlayerModelConfig& config);

// The endpoint without trailing '/', then "/chat/completions" or "/responses".
std::string ai_request_url(const model::PlayerModelConfig& config);

// POST with accept, content-type and, for a non-empty key, a bearer authorization.
platform::HttpRequest build_model_request(std::string url, std::string body, const std::optional<std::string>& api_key);

// Compact JSON text; a number that JSON cannot carry (NaN, infinity) is refused rather than
// written as something else.
std::expected<std::string, std::string> write_exact_json(const model::JsonValue& value);

}  // namespace quinlet::player
