/*
 * Keeps the registry of running requests. register_ai_request refuses a duplicate id,
 * cancel_ai_request takes out and cancels one entry whose deployment key matches, and
 * cancel_all_ai_requests empties it under the async lock. The require_ checks turn a missing start
 * body or config into page texts.
 */
#include "player/ai/running_ai_requests.hpp"

#include <vector>

namespace quinlet::player {

std::expected<void, PlayerError> register_ai_request(RunningAiRequests& requests, RunningAiRequest request) {
    if (requests.contains(request.request_id))
        return std::unexpected(PlayerError::ai("Player AI request id is already running"));
    // Copied first: reading request.request_id in the same call that moves request could read a
    // moved-from string.
    std::string key = request.request_id;
    requests.emplace(std::move(key), std::move(request));
    return {};
}

bool cancel_ai_request(RunningAiRequests& requests, std::string_view request_id, std::string_view deployment_key) {
    auto it = requests.find(std::string(request_id));
    if (it == requests.end() || it->second.deployment_key != deployment_key) return false;
    // Copied before erase destroys the entry; the cancel follows the removal, so a task seeing the
    // cancel finds its entry gone.
    auto token = it->second.token;
    requests.erase(it);
    token.cancel();
    return true;
}

platform::Task<void> cancel_all_ai_requests(platform::AsyncMutex<RunningAiRequests>& requests) {
    auto guard = co_await requests.lock();
    RunningAiRequests taken;
    // Swapped out under the lock, so the registry is empty before any token is cancelled.
    taken.swap(*guard);
    for (auto& [id, request] : taken) request.token.cancel();
}

std::expected<std::string, std::string> require_start_body(const std::optional<std::string>& body) {
    if (!body) return std::unexpected(std::string("Player AI start request is missing a body."));
    return *body;
}

std::expected<model::PlayerModelConfig, std::string> require_ai_config(std::optional<model::PlayerModelConfig> config) {
    // A stored but disabled config counts as not configured.
    if (!config || !config->enabled) return std::unexpected(std::string("Player AI is not configured."));
    return std::move(*config);
}

}  // namespace quinlet::player
