/*
 * Lists models for the settings UI. discover_player_models normalises the endpoint and picks a
 * key: the typed one, trimmed, or the stored one only when the stored config is "custom" and names
 * the same normalised endpoint. It sends GET <endpoint>/models under separate head and body
 * timeouts, reads at most max_model_list_bytes, parses JSON, and parse_model_list turns it into
 * models sorted by id. Each failure becomes a display text, and success is the models' JSON text.
 */
#include "player/ai/model_discovery.hpp"

#include <map>

#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "platform/async/race.hpp"
#include "player/ai/model_config_checks.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

// Null when the key is absent.
const model::JsonValue* member(const model::JsonValue& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The item's own member wins, even when it is of the wrong kind.
const model::JsonValue* own_or_capability(const model::JsonValue& item, const model::JsonValue* capabilities,
                                          const char* key) {
    // E.g. "reasoning":"yes" on the item hides capabilities.reasoning true, and the model gets
    // false.
    if (const auto* own = member(item, key)) return own;
    return capabilities ? member(*capabilities, key) : nullptr;
}

// Anything but an unsigned number gives the fallback, as do 0 and values above 4294967295.
std::uint32_t positive_u32_or(const model::JsonValue* value, std::uint32_t fallback) {
    if (value == nullptr || !value->is_number_unsigned()) return fallback;
    auto n = value->get<std::uint64_t>();
    return n >= 1 && n <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(n) : fallback;
}

// Same rule as normalize_ai_model, skipping non-strings; a missing or non-array value gives
// ["text"].
std::vector<std::string> input_kinds(const model::JsonValue* value) {
    std::vector<std::string> kinds;
    if (value != nullptr && value->is_array()) {
        for (const auto& element : *value) {
            if (!element.is_string()) continue;
            const auto& text = element.get_ref<const std::string&>();
            if ((text == "text" || text == "image") && std::find(kinds.begin(), kinds.end(), text) == kinds.end())
                kinds.push_back(text);
        }
    }
    if (kinds.empty()) kinds.push_back("text");
    return kinds;
}

}  // namespace

std::expected<std::string, PlayerError> models_url(std::string_view endpoint) {
    return QUINLET_TRY(normalize_model_endpoint(endpoint)) + "/models";
}

std::expected<std::vector<model::PlayerAiModel>, PlayerError> parse_model_list(const model::JsonValue& value) {
    // A non-object top level, or a missing or non-array "data", fails outright.
    const model::JsonValue* data = value.is_object() ? member(value, "data") : nullptr;
    if (data == nullptr || !data->is_array())
        return std::unexpected(PlayerError::config("invalid OpenAI-compatible model response"));
    std::map<std::string, model::PlayerAiModel> models;
    // Items without an object shape or a non-blank string id are skipped silently.
    for (const auto& item : *data) {
        if (!item.is_object()) continue;
        const auto* id = member(item, "id");
        if (id == nullptr || !id->is_string()) continue;
        std::string_view trimmed = text::trim_white_space(id->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        const auto* caps = member(item, "capabilities");
        // A non-object "capabilities" is ignored, so only the item's own members count.
        if (caps != nullptr && !caps->is_object()) caps = nullptr;

        model::PlayerAiModel model;
        model.id = std::string(trimmed);
        const auto* reasoning = own_or_capability(item, caps, "reasoning");
        // True only for a boolean true.
        model.reasoning = reasoning != nullptr && reasoning->is_boolean() && reasoning->get<bool>();
        model.input = input_kinds(own_or_capability(item, caps, "input"));
        // Same values as default_context_window and default_max_tokens.
        model.context_window = positive_u32_or(own_or_capability(item, caps, "contextWindow"), 128000);
        model.max_tokens = positive_u32_or(own_or_capability(item, caps, "maxTokens"), 16384);
        // Keyed by trimmed id, so a duplicate replaces the earlier model and iteration yields ids
        // in order.
        models.insert_or_assign(model.id, std::move(model));
    }
    // Fails even when "data" had items, if none was usable.
    if (models.empty()) return std::unexpected(PlayerError::config("model response does not contain a usable model"));
    std::vector<model::PlayerAiModel> out;
    out.reserve(models.size());
    for (auto& [id, model] : models) out.push_back(std::move(model));
    return out;
}

bool stored_key_matches_endpoint(const std::optional<model::PlayerModelConfig>& stored,
                                 std::string_view normalized_endpoint) {
    // The endpoint must already be normalised; the comparison is byte for byte.
    return stored && stored->provider == "custom" && stored->endpoint == normalized_endpoint;
}

std::expected<std::optional<std::string>, PlayerError> read_stored_api_key(
    const std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError>& handle) {
    const auto store = QUINLET_TRY(handle);
    auto key = store->read_api_key();
    // The store's detail is kept but the kind becomes credential_storage.
    if (!key) return std::unexpected(PlayerError::credential_storage(key.error().detail));
    return std::move(*key);
}

std::expected<std::optional<std::string>, PlayerError> read_stored_api_key_waiting(
    const std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError>& handle) {
    const auto store = QUINLET_TRY(handle);
    auto key = store->read_api_key_waiting();
    if (!key) return std::unexpected(PlayerError::credential_storage(key.error().detail));
    return std::move(*key);
}

platform::Task<std::expected<std::string, std::string>> discover_player_models(ModelDiscoveryServices services,
                                                                               model::DiscoverModelsRequest request) {
    using Out = std::expected<std::string, std::string>;
    auto endpoint = normalize_model_endpoint(request.endpoint);
    if (!endpoint) co_return Out(std::unexpect, endpoint.error().display());

    std::optional<std::string> key;
    // A typed key wins; a blank one means no authorization header and the stored key stays unused.
    if (request.api_key) {
        std::string_view trimmed = text::trim_white_space(*request.api_key);
        if (!trimmed.empty()) key = std::string(trimmed);
    } else if (request.use_stored_api_key) {
        // Checked before the read so the keyring is not asked for a key that could not be lent.
        if (!stored_key_matches_endpoint(services.stored_model_config(), *endpoint))
            co_return Out(std::unexpect, "Stored API key does not belong to this service.");
        // Copied so the services' function stays; it runs on the runtime's blocking pool, so
        // `runtime` must be set here. The outer error is the task's, the inner the read's.
        auto read = services.read_stored_key;
        auto stored = co_await platform::spawn_blocking_task(*services.runtime, std::move(read));
        if (!stored) co_return Out(std::unexpect, std::move(stored.error().message));
        if (!*stored) co_return Out(std::unexpect, stored->error().display());
        key = std::move(**stored);
    }

    auto url = models_url(*endpoint);
    if (!url) co_return Out(std::unexpect, url.error().display());
    platform::HttpRequest http_request;
    http_request.method = "GET";
    http_request.url = std::move(*url);
    http_request.headers.push_back({"accept", "application/json"});
    if (key) http_request.headers.push_back({"authorization", "Bearer " + *key});

    // This timeout covers only the response head; the body has its own.
    auto head = co_await platform::run_with_timeout(services.head_timeout,
                                                    platform::send_request(services.client, std::move(http_request)));
    if (!head)
        co_return Out(std::unexpect,
                      "Model discovery timed out after " + text::duration_text(services.head_timeout) + ".");
    if (!*head) co_return Out(std::unexpect, PlayerError::network(head->error().to_string()).display());
    platform::HttpResponse response = std::move(**head);
    const std::uint16_t status = response.status();
    // Unsigned wrap-around: 200..299 map to 0..99 and pass, while 199 wraps to 65535 and 300 gives
    // 100, both refused.
    if (static_cast<std::uint16_t>(status - 200) >= 100) {
        co_return Out(std::unexpect, "Model endpoint returned HTTP " + std::to_string(status) + ".");
    }

    // Takes the response by reference; it lives in this frame until the await below finishes.
    auto read_and_parse = [](platform::HttpResponse& body_response)
        -> platform::Task<std::expected<model::JsonValue, platform::HttpError>> {
        auto bytes = co_await body_response.read_body(max_model_list_bytes);
        if (!bytes) co_return std::unexpected(bytes.error());
        auto parsed = model::parse_json_value(*bytes);
        // A parse failure becomes an HttpError so reading and parsing share one error type.
        if (!parsed) co_return std::unexpected(platform::HttpError::decode(parsed.error()));
        co_return std::move(*parsed);
    };
    // The body timeout covers reading and parsing together.
    auto body = co_await platform::run_with_timeout(services.body_timeout, read_and_parse(response));
    if (!body)
        co_return Out(std::unexpect,
                      "Model response timed out after " + text::duration_text(services.body_timeout) + ".");
    if (!*body) co_return Out(std::unexpect, PlayerError::network(body->error().to_string()).display());

    auto models = parse_model_list(**body);
    if (!models) co_return Out(std::unexpect, models.error().display());
    co_return model::PlayerAiModel::list_to_json_text(*models);
}

}  // namespace quinlet::player
