#pragma once
// The registry of running model requests, keyed by the page's request id.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/config_records.hpp"
#include "platform/async/async_mutex.hpp"
#include "platform/async/cancellation.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

struct RunningAiRequest {
    std::string request_id;
    // The deployment key the page gave at start, byte for byte.
    std::string deployment_key;
    // Shared with the request's task: cancelling here stops it.
    platform::CancellationToken token;
};

using RunningAiRequests = std::unordered_map<std::string, RunningAiRequest>;

// Refuses an id that is still running; the entry offered is dropped, its token left alone.
std::expected<void, PlayerError> register_ai_request(RunningAiRequests& requests, RunningAiRequest request);

// Removes and cancels the entry only when both the id and the deployment key match.
bool cancel_ai_request(RunningAiRequests& requests, std::string_view request_id, std::string_view deployment_key);

// Empties the registry and cancels every token; does not wait for the tasks.
platform::Task<void> cancel_all_ai_requests(platform::AsyncMutex<RunningAiRequests>& requests);

// Start-action checks; their errors are plain texts for the page.
std::expected<std::string, std::string> require_start_body(const std::optional<std::string>& body);
std::expected<model::PlayerModelConfig, std::string> require_ai_config(std::optional<model::PlayerModelConfig> config);

}  // namespace quinlet::player
