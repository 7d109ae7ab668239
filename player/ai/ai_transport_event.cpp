/*
 * Builds the events that report a model request's progress to the page (response, chunk, end,
 * error) and writes each one as JSON by hand, in a fixed member order. Each event reaches the
 * webview as a script that dispatches a CustomEvent. The factories fill only the members their
 * type uses, and append_json writes only the members that are set, so a chunk event carries no
 * status or headers. event_forms supplies ai_transport_event_record_keys with the same key names
 * that append_json writes.
 */
#include "player/ai/ai_transport_event.hpp"

#include <array>
#include <string_view>

#include "model/json_writer.hpp"

namespace quinlet::player {
namespace {

// The event's keys, written once: the writer writes them and the web's key lists are made of them.
namespace keys {
constexpr std::string_view request_id = "requestId";
constexpr std::string_view type = "type";
constexpr std::string_view status = "status";
constexpr std::string_view headers = "headers";
constexpr std::string_view chunk = "chunk";
constexpr std::string_view message = "message";
}  // namespace keys

// Each type's members after requestId and type, in the order they are written.
struct EventForm {
    std::string_view type;
    std::vector<std::string_view> members;
};
// Built once on the first call and shared afterwards; "end" carries nothing beyond requestId and
// type.
const std::array<EventForm, 4>& event_forms() {
    static const std::array<EventForm, 4> forms{{
        {"response", {keys::status, keys::headers}},
        {"chunk", {keys::chunk}},
        {"end", {}},
        {"error", {keys::message}},
    }};
    return forms;
}

// Writes the separating comma first, so it serves every member after requestId, which append_json
// writes without one.
void append_key(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

// Only 'A'–'Z' are folded; all other bytes, including non-ASCII ones, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Accepts only tab and printable ASCII: "text/event-stream" passes, while a value with a control
// or non-ASCII byte is dropped.
bool is_visible_header_value(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

PlayerAiTransportEvent PlayerAiTransportEvent::response(std::string request_id, std::uint16_t status,
                                                        const std::vector<platform::HttpHeader>& headers) {
    static constexpr std::array<std::string_view, 4> selected{"content-type", "retry-after", "request-id",
                                                              "x-request-id"};
    // For each listed name, the first header with that name decides; if its value is not visible,
    // the name is left out even when a later header of the same name has a usable value. Keys are
    // stored as the list spells them, and the map orders them, so headers are written as
    // content-type, request-id, retry-after, x-request-id.
    std::map<std::string, std::string> kept;
    for (std::string_view name : selected) {
        for (const auto& header : headers) {
            if (!equals_ignoring_ascii_case(header.name, name)) continue;
            if (is_visible_header_value(header.value)) kept.emplace(std::string(name), header.value);
            break;  // only the first value counts
        }
    }
    PlayerAiTransportEvent event;
    event.request_id = std::move(request_id);
    event.type = "response";
    event.status = status;
    event.headers = std::move(kept);
    return event;
}

PlayerAiTransportEvent PlayerAiTransportEvent::make_chunk(std::string request_id, std::string text) {
    PlayerAiTransportEvent event;
    event.request_id = std::move(request_id);
    event.type = "chunk";
    event.chunk = std::move(text);
    return event;
}

PlayerAiTransportEvent PlayerAiTransportEvent::make(std::string request_id, std::string type,
                                                    std::optional<std::string> message) {
    PlayerAiTransportEvent event;
    event.request_id = std::move(request_id);
    event.type = std::move(type);
    // status, headers and chunk stay empty, so only message, when given, follows type.
    event.message = std::move(message);
    return event;
}

std::string PlayerAiTransportEvent::to_json_text() const {
    std::string out;
    append_json(out);
    return out;
}

void PlayerAiTransportEvent::append_json(std::string& out) const {
    // The members around a chunk; the chunk's own text is sized exactly by append_json_string.
    out.reserve(out.size() + 128);
    out += '{';
    model::append_json_string(out, keys::request_id);
    out += ':';
    model::append_json_string(out, request_id);
    append_key(out, keys::type);
    model::append_json_string(out, type);
    // Members appear only when set, in the order status, headers, chunk, message; make_chunk("r1",
    // "hi") writes {"requestId":"r1","type":"chunk","chunk":"hi"}.
    if (status) {
        append_key(out, keys::status);
        out += std::to_string(*status);
    }
    if (headers) {
        append_key(out, keys::headers);
        out += '{';
        bool first = true;
        for (const auto& [name, value] : *headers) {
            if (!first) out += ',';
            first = false;
            model::append_json_string(out, name);
            out += ':';
            model::append_json_string(out, value);
        }
        out += '}';
    }
    if (chunk) {
        append_key(out, keys::chunk);
        model::append_json_string(out, *chunk);
    }
    if (message) {
        append_key(out, keys::message);
        model::append_json_string(out, *message);
    }
    out += '}';
}

std::vector<model::RecordKeys> ai_transport_event_record_keys() {
    std::vector<model::RecordKeys> out;
    for (const auto& form : event_forms()) {
        // Each record is named after its type, for example "PlayerAiTransportEvent.chunk", and
        // lists type and requestId before the type's own members.
        model::RecordKeys record{"PlayerAiTransportEvent." + std::string(form.type),
                                 {{keys::type, false}, {keys::request_id, false}}};
        for (std::string_view member : form.members) record.keys.push_back({member, false});
        out.push_back(std::move(record));
    }
    return out;
}

std::string ai_transport_event_script(const PlayerAiTransportEvent& event) {
    std::string script = "window.dispatchEvent(new CustomEvent(";
    model::append_json_string(script, ai_transport_event_name);
    script += ", { detail: ";
    // The event's JSON goes in directly as the detail object literal, while the event name is
    // quoted as a JSON string.
    event.append_json(script);
    script += " }));";
    return script;
}

std::expected<void, PlayerError> dispatch_ai_transport_event(platform::shell::Webview& webview,
                                                             const PlayerAiTransportEvent& event) {
    auto handed = webview.eval(ai_transport_event_script(event));
    // Success means only that eval reported no error; an error from eval becomes a bridge error.
    if (!handed) return std::unexpected(PlayerError::bridge(handed.error()));
    return {};
}

}  // namespace quinlet::player
