#include "model/settings_results.hpp"

#include "model/config_records_reading.hpp"
#include "model/json_text_writer.hpp"

namespace quinlet::model {
namespace {

void write_json(JsonTextWriter& w, const DiscoveredRuntime& runtime) {
    w.begin_object();
    w.key("instanceId");
    w.string(runtime.instance_id);
    w.key("name");
    w.string(runtime.name);
    w.key("origins");
    w.string_list(runtime.origins);
    w.end_object();
}

}  // namespace

std::string_view to_text(PlayerView value) {
    switch (value) {
        case PlayerView::Settings: return "settings";
        case PlayerView::Connecting: return "connecting";
        case PlayerView::Error: return "error";
    }
    return "settings";
}

std::string PlayerStateSnapshot::to_json_text() const {
    JsonTextWriter w;
    w.begin_object();
    w.key("config");
    write_json(w, config);
    w.key("hasApiKey");
    w.boolean(has_api_key);
    w.key("secureStorageAvailable");
    w.boolean(secure_storage_available);
    w.key("secureStorageError");
    w.optional_string(secure_storage_error);
    w.key("view");
    w.string(to_text(view));
    w.key("error");
    w.optional_string(error);
    w.end_object();
    return w.take();
}

JsonValue RuntimeConnectionError::to_json() const {
    JsonValue out = JsonValue::object();
    out["detail"] = detail;
    out["retryable"] = retryable;
    out["identityChanged"] = identity_changed;
    return out;
}

std::string DiscoveredRuntime::to_json_text() const {
    JsonTextWriter w;
    write_json(w, *this);
    return w.take();
}

std::string DiscoveredRuntime::list_to_json_text(const std::vector<DiscoveredRuntime>& runtimes) {
    JsonTextWriter w;
    w.begin_array();
    for (const auto& runtime : runtimes) write_json(w, runtime);
    w.end_array();
    return w.take();
}

}  // namespace quinlet::model
