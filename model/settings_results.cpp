#include "model/settings_results.hpp"

#include "model/config_record_forms.hpp"
#include "model/record_keys.hpp"

namespace quinlet::model {
namespace {

// What the settings page is answered; written only.
constexpr EnumForm<PlayerView, 3> player_view_form{{"settings", "connecting", "error"}};

using S = PlayerStateSnapshot;
constexpr auto player_state_snapshot_record = record<S, 6>(
    "struct PlayerStateSnapshot", UnknownKeys::Refuse,
    {field<KRecord<player_config_record>, &S::config>("config"), field<KBool, &S::has_api_key>("hasApiKey"),
     field<KBool, &S::secure_storage_available>("secureStorageAvailable"),
     field<KOptional<KString>, &S::secure_storage_error>("secureStorageError"),
     field<KEnum<PlayerView, player_view_form>, &S::view>("view"), field<KOptional<KString>, &S::error>("error")});

constexpr auto runtime_connection_error_record =
    record<RuntimeConnectionError, 3>("struct RuntimeConnectionError", UnknownKeys::Refuse,
                                      {field<KString, &RuntimeConnectionError::detail>("detail"),
                                       field<KBool, &RuntimeConnectionError::retryable>("retryable"),
                                       field<KBool, &RuntimeConnectionError::identity_changed>("identityChanged")});

constexpr auto discovered_runtime_record = record<DiscoveredRuntime, 3>(
    "struct DiscoveredRuntime", UnknownKeys::Refuse,
    {field<KString, &DiscoveredRuntime::instance_id>("instanceId"), field<KString, &DiscoveredRuntime::name>("name"),
     field<KList<KString>, &DiscoveredRuntime::origins>("origins")});

}  // namespace

std::vector<RecordKeys> settings_result_record_keys() {
    return {record_keys(player_state_snapshot_record), record_keys(player_config_record),
            record_keys(runtime_identity_record),      record_keys(player_model_config_record),
            record_keys(player_ai_model_record),       record_keys(runtime_connection_error_record),
            record_keys(discovered_runtime_record)};
}

std::string_view to_text(PlayerView value) { return enum_text(player_view_form, value); }

std::string PlayerStateSnapshot::to_json_text() const { return record_text(*this, player_state_snapshot_record); }

JsonValue RuntimeConnectionError::to_json() const { return record_value(*this, runtime_connection_error_record); }

std::string DiscoveredRuntime::to_json_text() const { return record_text(*this, discovered_runtime_record); }

std::string DiscoveredRuntime::list_to_json_text(const std::vector<DiscoveredRuntime>& runtimes) {
    return record_list_text(runtimes, discovered_runtime_record);
}

}  // namespace quinlet::model
