/*
 * Validates and normalises stored model settings. validate_model_config requires a non-blank
 * provider, then rewrites the endpoint and the model through normalize_model_endpoint and
 * normalize_ai_model, failing with the first config error.
 */
#include "player/ai/model_config_checks.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/url/url.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

// Removes every trailing slash, e.g. "a//" becomes "a"; a text of slashes only becomes empty.
std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

std::expected<model::PlayerModelConfig, PlayerError> validate_model_config(model::PlayerModelConfig config) {
    if (text::trim_white_space(config.provider).empty())
        return std::unexpected(PlayerError::config("model provider is required"));
    config.endpoint = QUINLET_TRY(normalize_model_endpoint(config.endpoint));
    config.model = QUINLET_TRY(normalize_ai_model(std::move(config.model)));
    return config;
}

std::expected<std::string, PlayerError> normalize_model_endpoint(std::string_view endpoint) {
    auto url = platform::url_parse(text::trim_white_space(endpoint));
    if (!url) return std::unexpected(PlayerError::config("model endpoint must be a complete HTTP or HTTPS URL"));
    const bool plain = (url->scheme() == "http" || url->scheme() == "https") && url->has_host() &&
                       url->username().empty() && url->password().empty() && !url->query() && !url->fragment();
    if (!plain)
        return std::unexpected(PlayerError::config("model endpoint must not contain credentials, query, or fragment"));
    // Copied before set_path changes the URL it was read from.
    const std::string path = url->path();
    url->set_path(strip_trailing_slashes(path));
    return std::string(strip_trailing_slashes(url->href()));
}

std::expected<model::PlayerAiModel, PlayerError> normalize_ai_model(model::PlayerAiModel model) {
    const std::string_view id = text::trim_white_space(model.id);
    if (id.empty()) return std::unexpected(PlayerError::config("the selected model must declare a non-empty id"));
    model.id = std::string(id);

    // Keeps "text" and "image" only, first occurrence each, in the given order:
    // ["image","audio","image"] gives ["image"].
    std::vector<std::string> kept;
    for (auto& kind : model.input) {
        if ((kind == "text" || kind == "image") && std::find(kept.begin(), kept.end(), kind) == kept.end())
            kept.push_back(std::move(kind));
    }
    if (kept.empty()) kept.emplace_back("text");
    model.input = std::move(kept);

    // Zero stands for unset and takes the default, 128000 or 16384.
    if (model.context_window == 0) model.context_window = default_context_window;
    if (model.max_tokens == 0) model.max_tokens = default_max_tokens;
    return model;
}

}  // namespace quinlet::player
