/*
 * Implements the configuration records' conversions by passing each record, with its shared form
 * from config_record_forms.hpp, to the generic record readers and writers. Reading goes through
 * read_whole_text. Writing produces compact text, a JSON value, or, for the stored file, the
 * writer's pretty text.
 */
#include "model/config_records.hpp"

#include "model/config_record_forms.hpp"

namespace quinlet::model {

// Each enumeration's text is taken from its form, so it always matches what the reader accepts.
std::string_view to_text(PlayerLanguage value) { return enum_text(player_language_form, value); }
std::string_view to_text(PlayerTheme value) { return enum_text(player_theme_form, value); }
std::string_view to_text(PlayerAiApi value) { return enum_text(player_ai_api_form, value); }

std::string PlayerAiModel::to_json_text() const { return record_text(*this, player_ai_model_record); }

std::string PlayerAiModel::list_to_json_text(const std::vector<PlayerAiModel>& models) {
    return record_list_text(models, player_ai_model_record);
}

std::string PlayerModelConfig::to_json_text() const { return record_text(*this, player_model_config_record); }

std::expected<RuntimeIdentity, std::string> RuntimeIdentity::from_json(std::string_view bytes) {
    return read_whole_text<RuntimeIdentity>(bytes, [](JsonTextReader& r, RuntimeIdentity& out) {
        return read_record_text(r, out, runtime_identity_record);
    });
}

JsonValue RuntimeIdentity::to_json() const { return record_value(*this, runtime_identity_record); }

// Lets callers write an optional identity in one call: an absent identity becomes JSON null
// instead of an object.
JsonValue RuntimeIdentity::to_json(const std::optional<RuntimeIdentity>& identity) {
    return identity ? identity->to_json() : JsonValue(nullptr);
}

std::string RuntimeIdentity::to_json_text() const { return record_text(*this, runtime_identity_record); }

// Value-initialises every member, which gives schema version 3, no origin, identity or AI section,
// and System language and theme.
PlayerConfig PlayerConfig::defaults() { return PlayerConfig{}; }

std::expected<PlayerConfig, std::string> PlayerConfig::from_json(std::string_view bytes) {
    return read_whole_text<PlayerConfig>(
        bytes, [](JsonTextReader& r, PlayerConfig& out) { return read_record_text(r, out, player_config_record); });
}

std::string PlayerConfig::to_json_text() const { return record_text(*this, player_config_record); }

// Writes the members with a writer built with true, unlike the compact record_text path, and then
// appends one line feed so the file ends with a newline.
std::string PlayerConfig::to_file_text() const {
    JsonTextWriter w(true);
    write_record(w, *this, player_config_record);
    std::string out = w.take();
    out += '\n';
    return out;
}

}  // namespace quinlet::model
