#include "model/config_records.hpp"

#include "model/config_records_reading.hpp"
#include "model/json_text_writer.hpp"

namespace quinlet::model {
namespace {

constexpr auto player_ai_model_record = record<PlayerAiModel, 5>(
    "struct PlayerAiModel", UnknownKeys::Ignore,
    {field<KString, &PlayerAiModel::id>("id"), field<KBool, &PlayerAiModel::reasoning>("reasoning"),
     field<KList<KString>, &PlayerAiModel::input>("input"),
     field<KU32, &PlayerAiModel::context_window>("contextWindow"),
     field<KU32, &PlayerAiModel::max_tokens>("maxTokens")});

constexpr auto player_model_config_record = record<PlayerModelConfig, 5>(
    "struct PlayerModelConfig", UnknownKeys::Refuse,
    {field<KBool, &PlayerModelConfig::enabled>("enabled"), field<KString, &PlayerModelConfig::provider>("provider"),
     field<KString, &PlayerModelConfig::endpoint>("endpoint"), field<KPlayerAiApi, &PlayerModelConfig::api>("api"),
     field<KRecord<PlayerAiModel>, &PlayerModelConfig::model>("model")});

constexpr auto runtime_identity_record = record<RuntimeIdentity, 2>(
    "struct RuntimeIdentity", UnknownKeys::Ignore,
    {field<KUuid, &RuntimeIdentity::instance_id>("instanceId"), field<KString, &RuntimeIdentity::name>("name")});

constexpr auto player_config_record = record<PlayerConfig, 6>(
    "struct PlayerConfig", UnknownKeys::Refuse,
    {field<KU32, &PlayerConfig::schema_version>("schemaVersion"),
     field<KOptional<KString>, &PlayerConfig::runtime_origin>("runtimeOrigin"),
     field<KOptional<KRecord<RuntimeIdentity>>, &PlayerConfig::runtime_identity>("runtimeIdentity"),
     field<KPlayerLanguage, &PlayerConfig::language>("language"), field<KPlayerTheme, &PlayerConfig::theme>("theme"),
     field<KOptional<KRecord<PlayerModelConfig>>, &PlayerConfig::ai>("ai")});

}  // namespace

bool read_json(JsonTextReader& r, PlayerAiModel& out) { return read_record_text(r, out, player_ai_model_record); }
bool read_json(ValueReader& r, const JsonValue& v, PlayerAiModel& out) {
    return read_record_value(r, v, out, player_ai_model_record);
}
bool read_json(JsonTextReader& r, PlayerModelConfig& out) {
    return read_record_text(r, out, player_model_config_record);
}
bool read_json(ValueReader& r, const JsonValue& v, PlayerModelConfig& out) {
    return read_record_value(r, v, out, player_model_config_record);
}
bool read_json(JsonTextReader& r, RuntimeIdentity& out) { return read_record_text(r, out, runtime_identity_record); }
bool read_json(ValueReader& r, const JsonValue& v, RuntimeIdentity& out) {
    return read_record_value(r, v, out, runtime_identity_record);
}

std::string_view to_text(PlayerLanguage value) { return player_language_form.names[static_cast<std::size_t>(value)]; }
std::string_view to_text(PlayerTheme value) { return player_theme_form.names[static_cast<std::size_t>(value)]; }
std::string_view to_text(PlayerAiApi value) { return player_ai_api_form.names[static_cast<std::size_t>(value)]; }

void write_json(JsonTextWriter& w, const PlayerAiModel& model) {
    w.begin_object();
    w.key("id");
    w.string(model.id);
    w.key("reasoning");
    w.boolean(model.reasoning);
    w.key("input");
    w.string_list(model.input);
    w.key("contextWindow");
    w.unsigned_number(model.context_window);
    w.key("maxTokens");
    w.unsigned_number(model.max_tokens);
    w.end_object();
}

void write_json(JsonTextWriter& w, const PlayerModelConfig& config) {
    w.begin_object();
    w.key("enabled");
    w.boolean(config.enabled);
    w.key("provider");
    w.string(config.provider);
    w.key("endpoint");
    w.string(config.endpoint);
    w.key("api");
    w.string(to_text(config.api));
    w.key("model");
    write_json(w, config.model);
    w.end_object();
}

void write_json(JsonTextWriter& w, const RuntimeIdentity& identity) {
    w.begin_object();
    w.key("instanceId");
    w.string(uuid_text(identity.instance_id));
    w.key("name");
    w.string(identity.name);
    w.end_object();
}

void write_json(JsonTextWriter& w, const PlayerConfig& config) {
    w.begin_object();
    w.key("schemaVersion");
    w.unsigned_number(config.schema_version);
    w.key("runtimeOrigin");
    w.optional_string(config.runtime_origin);
    w.key("runtimeIdentity");
    if (config.runtime_identity) {
        write_json(w, *config.runtime_identity);
    } else {
        w.null();
    }
    w.key("language");
    w.string(to_text(config.language));
    w.key("theme");
    w.string(to_text(config.theme));
    w.key("ai");
    if (config.ai) {
        write_json(w, *config.ai);
    } else {
        w.null();
    }
    w.end_object();
}

std::string PlayerAiModel::to_json_text() const {
    JsonTextWriter w;
    write_json(w, *this);
    return w.take();
}

std::string PlayerAiModel::list_to_json_text(const std::vector<PlayerAiModel>& models) {
    JsonTextWriter w;
    w.begin_array();
    for (const auto& model : models) write_json(w, model);
    w.end_array();
    return w.take();
}

std::string PlayerModelConfig::to_json_text() const {
    JsonTextWriter w;
    write_json(w, *this);
    return w.take();
}

std::expected<RuntimeIdentity, std::string> RuntimeIdentity::from_json(std::string_view bytes) {
    return read_whole_text<RuntimeIdentity>(bytes, [](JsonTextReader& r, RuntimeIdentity& out) {
        return read_record_text(r, out, runtime_identity_record);
    });
}

JsonValue RuntimeIdentity::to_json() const {
    JsonValue out = JsonValue::object();
    out["instanceId"] = uuid_text(instance_id);
    out["name"] = name;
    return out;
}

JsonValue RuntimeIdentity::to_json(const std::optional<RuntimeIdentity>& identity) {
    return identity ? identity->to_json() : JsonValue(nullptr);
}

std::string RuntimeIdentity::to_json_text() const {
    JsonTextWriter w;
    write_json(w, *this);
    return w.take();
}

PlayerConfig PlayerConfig::defaults() { return PlayerConfig{}; }

std::expected<PlayerConfig, std::string> PlayerConfig::from_json(std::string_view bytes) {
    return read_whole_text<PlayerConfig>(
        bytes, [](JsonTextReader& r, PlayerConfig& out) { return read_record_text(r, out, player_config_record); });
}

std::string PlayerConfig::to_json_text() const {
    JsonTextWriter w;
    write_json(w, *this);
    return w.take();
}

std::string PlayerConfig::to_file_text() const {
    JsonTextWriter w(true);
    write_json(w, *this);
    std::string out = w.take();
    out += '\n';
    return out;
}

}  // namespace quinlet::model
