#pragma once
// Member kinds of the configuration enumerations, shared by the records that embed them.
#include "model/config_records.hpp"
#include "model/json_record_reading.hpp"

namespace quinlet::model {

inline constexpr EnumForm<PlayerLanguage, 3> player_language_form{{"system", "zh", "en"}};
inline constexpr EnumForm<PlayerTheme, 3> player_theme_form{{"system", "light", "dark"}};
inline constexpr EnumForm<PlayerAiApi, 2> player_ai_api_form{{"openai-responses", "openai-completions"}};

using KPlayerLanguage = KEnum<PlayerLanguage, player_language_form>;
using KPlayerTheme = KEnum<PlayerTheme, player_theme_form>;
using KPlayerAiApi = KEnum<PlayerAiApi, player_ai_api_form>;

// Member writers shared with the settings results.
class JsonTextWriter;
void write_json(JsonTextWriter& w, const PlayerAiModel& model);
void write_json(JsonTextWriter& w, const PlayerModelConfig& config);
void write_json(JsonTextWriter& w, const RuntimeIdentity& identity);
void write_json(JsonTextWriter& w, const PlayerConfig& config);

}  // namespace quinlet::model
