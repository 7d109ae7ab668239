/*
 * Turns the page's request body into the body sent to the model. The text is size-checked, parsed
 * and matched against the configured API, then rewritten with the model id, streaming and the
 * token limit. It is written back as JSON only if every number is finite. The URL and the HTTP
 * request are built separately from the same config, and callers combine the three results.
 */
#include "player/ai/ai_request.hpp"

#include <cmath>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "text/text.hpp"

namespace quinlet::player {
namespace {

bool has_non_finite_number(const model::JsonValue& root) {
    // Iterative: the depth of outside data must not reach the stack.
    std::vector<const model::JsonValue*> todo{&root};
    // Objects and arrays push their children; only floating numbers are tested, since integers are
    // always finite.
    while (!todo.empty()) {
        const model::JsonValue* v = todo.back();
        todo.pop_back();
        if (v->is_number_float()) {
            if (!std::isfinite(v->get<double>())) return true;
        } else if (v->is_structured()) {
            for (const auto& child : *v) todo.push_back(&child);
        }
    }
    return false;
}

}  // namespace

// The whole tree is checked before any text is written, so a refusal leaves no partial output.
std::expected<std::string, std::string> write_exact_json(const model::JsonValue& value) {
    if (has_non_finite_number(value))
        return std::unexpected(std::string("number is not finite and cannot be written as JSON"));
    return model::json_value_text(value);
}

std::expected<std::string, PlayerError> prepare_ai_request_body(std::string_view body,
                                                                const model::PlayerModelConfig& config) {
    if (body.empty() || body.size() > max_ai_request_body_bytes)
        return std::unexpected(
            PlayerError::ai("request body is empty or exceeds " + text::size_text(max_ai_request_body_bytes)));
    auto parsed = model::parse_json_value(body);
    if (!parsed) return std::unexpected(PlayerError::ai("invalid JSON request body: " + parsed.error()));
    model::JsonValue& value = *parsed;
    if (!value.is_object()) return std::unexpected(PlayerError::ai("request body must be an object"));

    const bool completions = config.api == model::PlayerAiApi::OpenaiCompletions;
    // A completions body needs a "messages" array; a responses body needs "input" as an array or a
    // string.
    auto shape = value.find(completions ? "messages" : "input");
    const bool shape_ok =
        shape != value.end() && (completions ? shape->is_array() : (shape->is_array() || shape->is_string()));
    if (!shape_ok) return std::unexpected(PlayerError::ai("request body does not match the selected model API"));

    const std::uint64_t max_tokens = config.model.max_tokens;
    // The page's own model and stream values are overwritten, whatever they were.
    value["model"] = config.model.id;
    value["stream"] = true;
    if (completions) {
        // For completions, the page's choice of name is kept:
        // {"max_completion_tokens":10,"max_tokens":5} with a configured 4096 becomes
        // {"max_completion_tokens":4096}. Otherwise max_tokens is set, and members that only the
        // responses API knows are removed.
        if (value.contains("max_completion_tokens")) {
            value.erase("max_tokens");
            value["max_completion_tokens"] = max_tokens;
        } else {
            value["max_tokens"] = max_tokens;
        }
        value.erase("store");
        value.erase("max_output_tokens");
    } else {
        // For responses, the limit goes in max_output_tokens, storing is turned off, and names
        // used only by completions are dropped.
        value.erase("max_completion_tokens");
        value["store"] = false;
        value["max_output_tokens"] = max_tokens;
        value.erase("max_tokens");
    }
    auto text = write_exact_json(value);
    if (!text) return std::unexpected(PlayerError::ai(text.error()));
    return std::move(*text);
}

std::string ai_request_url(const model::PlayerModelConfig& config) {
    std::string url = config.endpoint;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += config.api == model::PlayerAiApi::OpenaiCompletions ? "/chat/completions" : "/responses";
    return url;
}

platform::HttpRequest build_model_request(std::string url, std::string body,
                                          const std::optional<std::string>& api_key) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"accept", "text/event-stream"});
    request.headers.push_back({"content-type", "application/json"});
    // A key that is present but empty sends no authorization header.
    if (api_key && !api_key->empty()) request.headers.push_back({"authorization", "Bearer " + *api_key});
    request.body = std::move(body);
    return request;
}

}  // namespace quinlet::player
