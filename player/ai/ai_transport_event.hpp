#pragma once
// The page event "quinletPlayerAiTransportEvent": one record per step of a model answer,
// delivered by evaluating a small script in the page that started the request.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/record_keys.hpp"
#include "platform/http/http_client.hpp"
#include "platform/shell/shell.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

inline constexpr char ai_transport_event_name[] = "quinletPlayerAiTransportEvent";

struct PlayerAiTransportEvent {
    std::string request_id;
    std::string type;  // "response", "chunk", "end" or "error"
    std::optional<std::uint16_t> status;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::string> chunk;
    std::optional<std::string> message;

    bool operator==(const PlayerAiTransportEvent&) const = default;

    // Passes on only content-type, retry-after, request-id and x-request-id (first value,
    // tab or visible ASCII only).
    static PlayerAiTransportEvent response(std::string request_id, std::uint16_t status,
                                           const std::vector<platform::HttpHeader>& headers);
    static PlayerAiTransportEvent make_chunk(std::string request_id, std::string text);
    // "end" without a message, "error" with one.
    static PlayerAiTransportEvent make(std::string request_id, std::string type,
                                       std::optional<std::string> message = std::nullopt);

    // Compact JSON: requestId, type, then the members present, in this order.
    std::string to_json_text() const;
    void append_json(std::string& out) const;
};

// The event's keys for each type, "PlayerAiTransportEvent.<type>" with the tag first, as the members
// append_json writes (the web's generated key lists, player/core/tools/web_record_keys.cpp).
std::vector<model::RecordKeys> ai_transport_event_record_keys();

// window.dispatchEvent(new CustomEvent("quinletPlayerAiTransportEvent", { detail: … }));
std::string ai_transport_event_script(const PlayerAiTransportEvent& event);

// Hands the event's script to the webview without waiting for it to run.
std::expected<void, PlayerError> dispatch_ai_transport_event(platform::shell::Webview& webview,
                                                             const PlayerAiTransportEvent& event);

}  // namespace quinlet::player
