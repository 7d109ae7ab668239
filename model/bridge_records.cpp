#include "model/bridge_records.hpp"

#include "model/config_records_reading.hpp"

namespace quinlet::model {
namespace {

constexpr auto load_failure_report_record = record<LoadFailureReport, 2>(
    "struct LoadFailureReport", UnknownKeys::Ignore,
    {field<KString, &LoadFailureReport::url>("url"), field<KString, &LoadFailureReport::message>("message")});

constexpr auto navigation_error_report_record = record<NavigationErrorReport, 2>(
    "struct NavigationErrorReport", UnknownKeys::Ignore,
    {field<KU16, &NavigationErrorReport::status>("status"), field<KString, &NavigationErrorReport::url>("url")});

constexpr auto player_scope_report_record =
    record<PlayerScopeReport, 3>("struct PlayerScopeReport", UnknownKeys::Ignore,
                                 {field<KString, &PlayerScopeReport::validation_id>("validationId"),
                                  field<KOptional<KString>, &PlayerScopeReport::current_key>("currentKey"),
                                  field<KOptional<KString>, &PlayerScopeReport::error>("error")});

constexpr auto player_ai_transport_command_record =
    record<PlayerAiTransportCommand, 4>("struct PlayerAiTransportCommand", UnknownKeys::Ignore,
                                        {field<KString, &PlayerAiTransportCommand::action>("action"),
                                         field<KString, &PlayerAiTransportCommand::current_key>("currentKey"),
                                         field<KString, &PlayerAiTransportCommand::request_id>("requestId"),
                                         field<KOptional<KString>, &PlayerAiTransportCommand::body>("body")});

template <class R, std::size_t N>
std::expected<R, std::string> read(const JsonValue& value, const RecordForm<R, N>& form) {
    return read_whole_value<R>(
        value, false, [&](ValueReader& r, const JsonValue& v, R& out) { return read_record_value(r, v, out, form); });
}

}  // namespace

std::expected<LoadFailureReport, std::string> LoadFailureReport::from_value(const JsonValue& value) {
    return read(value, load_failure_report_record);
}
std::expected<NavigationErrorReport, std::string> NavigationErrorReport::from_value(const JsonValue& value) {
    return read(value, navigation_error_report_record);
}
std::expected<PlayerScopeReport, std::string> PlayerScopeReport::from_value(const JsonValue& value) {
    return read(value, player_scope_report_record);
}
std::expected<PlayerAiTransportCommand, std::string> PlayerAiTransportCommand::from_value(const JsonValue& value) {
    return read(value, player_ai_transport_command_record);
}

JsonValue PlayerBridgeAiConfig::to_json() const {
    JsonValue out = JsonValue::object();
    out["provider"] = provider;
    out["api"] = std::string(to_text(api));
    out["model"] = model;
    out["reasoning"] = reasoning;
    out["input"] = input;
    out["contextWindow"] = context_window;
    out["maxTokens"] = max_tokens;
    return out;
}

JsonValue PlayerBridgeConfig::to_json() const {
    JsonValue out = JsonValue::object();
    out["kind"] = kind;
    out["language"] = std::string(to_text(language));
    out["theme"] = std::string(to_text(theme));
    out["ai"] = ai ? ai->to_json() : JsonValue(nullptr);
    return out;
}

}  // namespace quinlet::model
