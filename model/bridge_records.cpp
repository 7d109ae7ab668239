/*
 * Binds each page-bridge record to a form that lists its JSON keys, member pointers and member
 * kinds, and sends every read and write through those forms. The four report and command records
 * are read from a JSON value and written as text. The two settings records are only turned into
 * JSON values. One form drives both directions, so renaming a key in a form changes reading and
 * writing together.
 */
#include "model/bridge_records.hpp"

#include "model/config_record_forms.hpp"
#include "model/record_keys.hpp"

namespace quinlet::model {
namespace {

// Unknown keys are ignored, so a page may send extra members without the read failing.
constexpr auto load_failure_report_record = record<LoadFailureReport, 2>(
    "struct LoadFailureReport", UnknownKeys::Ignore,
    {field<KString, &LoadFailureReport::url>("url"), field<KString, &LoadFailureReport::message>("message")});

// The order status, then url, is also the order in which to_json_text writes the two members.
constexpr auto navigation_error_report_record = record<NavigationErrorReport, 2>(
    "struct NavigationErrorReport", UnknownKeys::Ignore,
    {field<KU16, &NavigationErrorReport::status>("status"), field<KString, &NavigationErrorReport::url>("url")});

// currentKey and error use optional kinds, so either may be left out and comes back as an empty
// optional.
constexpr auto player_scope_report_record =
    record<PlayerScopeReport, 3>("struct PlayerScopeReport", UnknownKeys::Ignore,
                                 {field<KString, &PlayerScopeReport::validation_id>("validationId"),
                                  field<KOptional<KString>, &PlayerScopeReport::current_key>("currentKey"),
                                  field<KOptional<KString>, &PlayerScopeReport::error>("error")});

// Only body is optional. The form is the one place that maps the camel-case JSON keys to the
// snake-case members.
constexpr auto player_ai_transport_command_record =
    record<PlayerAiTransportCommand, 4>("struct PlayerAiTransportCommand", UnknownKeys::Ignore,
                                        {field<KString, &PlayerAiTransportCommand::action>("action"),
                                         field<KString, &PlayerAiTransportCommand::current_key>("currentKey"),
                                         field<KString, &PlayerAiTransportCommand::request_id>("requestId"),
                                         field<KOptional<KString>, &PlayerAiTransportCommand::body>("body")});

// What pages are answered; written only.
constexpr auto player_bridge_ai_config_record = record<PlayerBridgeAiConfig, 7>(
    "struct PlayerBridgeAiConfig", UnknownKeys::Refuse,
    {field<KString, &PlayerBridgeAiConfig::provider>("provider"),
     field<KPlayerAiApi, &PlayerBridgeAiConfig::api>("api"), field<KString, &PlayerBridgeAiConfig::model>("model"),
     field<KBool, &PlayerBridgeAiConfig::reasoning>("reasoning"),
     field<KList<KString>, &PlayerBridgeAiConfig::input>("input"),
     field<KU32, &PlayerBridgeAiConfig::context_window>("contextWindow"),
     field<KU32, &PlayerBridgeAiConfig::max_tokens>("maxTokens")});

// Unlike the report forms, this one refuses unknown keys. It embeds the AI settings form by naming
// that constant, so the AI form must stay declared above it.
constexpr auto player_bridge_config_record = record<PlayerBridgeConfig, 4>(
    "struct PlayerBridgeConfig", UnknownKeys::Refuse,
    {field<KString, &PlayerBridgeConfig::kind>("kind"),
     field<KPlayerLanguage, &PlayerBridgeConfig::language>("language"),
     field<KPlayerTheme, &PlayerBridgeConfig::theme>("theme"),
     field<KOptional<KRecord<player_bridge_ai_config_record>>, &PlayerBridgeConfig::ai>("ai")});

// Shared reader for every from_value below: it hands the whole value and the form to
// read_record_value, and passes on that result or error text.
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

// The text writers reuse the reading forms, so the keys they write are exactly the keys the
// readers accept.
std::string LoadFailureReport::to_json_text() const { return record_text(*this, load_failure_report_record); }
std::string NavigationErrorReport::to_json_text() const { return record_text(*this, navigation_error_report_record); }
std::string PlayerScopeReport::to_json_text() const { return record_text(*this, player_scope_report_record); }
std::string PlayerAiTransportCommand::to_json_text() const {
    return record_text(*this, player_ai_transport_command_record);
}

// Gathers the key lists of the six forms in declaration order, including the two settings forms
// that are only written.
std::vector<RecordKeys> bridge_record_keys() {
    return {record_keys(load_failure_report_record),     record_keys(navigation_error_report_record),
            record_keys(player_scope_report_record),     record_keys(player_ai_transport_command_record),
            record_keys(player_bridge_ai_config_record), record_keys(player_bridge_config_record)};
}

// The settings records become JSON values rather than text.
JsonValue PlayerBridgeAiConfig::to_json() const { return record_value(*this, player_bridge_ai_config_record); }
JsonValue PlayerBridgeConfig::to_json() const { return record_value(*this, player_bridge_config_record); }

}  // namespace quinlet::model
