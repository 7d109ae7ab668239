#pragma once
// One model request of a runtime page: sent to the configured endpoint, its answer
// streamed back into the page as transport events, until the end, an error or a cancel.
#include <memory>
#include <optional>
#include <string>

#include "model/config_records.hpp"
#include "platform/async/async_mutex.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/timeouts.hpp"
#include "platform/http/http_client.hpp"
#include "platform/shell/shell.hpp"
#include "player/ai/running_ai_requests.hpp"

namespace quinlet::player {

struct AiTransportRequest {
    std::shared_ptr<platform::shell::Webview> webview;  // every event of the request goes here
    std::string request_id;
    model::PlayerModelConfig config;  // as it was when the request started
    std::string body;                 // the page's JSON text, checked inside the task
    std::optional<std::string> api_key;
    platform::CancellationToken token;  // shared with the registry entry
};

// Runs to the end of the request; meant to be spawned as a detached task. Sends nothing
// more once the token is cancelled, and removes its own registry entry unless a canceller
// already took it out. Uses the AI limits of `timeouts`.
platform::Task<void> run_ai_transport_request(platform::HttpClient client,
                                              std::shared_ptr<platform::AsyncMutex<RunningAiRequests>> registry,
                                              AiTransportRequest request, platform::Timeouts timeouts);

}  // namespace quinlet::player
