#pragma once
// Member kinds of the configuration enumerations, shared by the records that embed them.
#include "model/config_records.hpp"
#include "model/json_record_reading.hpp"

namespace quinlet::model {

inline constexpr EnumForm<PlayerLanguage, 3> kPlayerLanguageForm{{"system", "zh", "en"}};
inline constexpr EnumForm<PlayerTheme, 3> kPlayerThemeForm{{"system", "light", "dark"}};
inline constexpr EnumForm<PlayerAiApi, 2> kPlayerAiApiForm{{"openai-responses", "openai-completions"}};

using KPlayerLanguage = KEnum<PlayerLanguage, kPlayerLanguageForm>;
using KPlayerTheme = KEnum<PlayerTheme, kPlayerThemeForm>;
using KPlayerAiApi = KEnum<PlayerAiApi, kPlayerAiApiForm>;

// Member writers shared with the settings results.
class JsonTextWriter;
void write_json(JsonTextWriter& w, const PlayerAiModel& model);
void write_json(JsonTextWriter& w, const PlayerModelConfig& config);
void write_json(JsonTextWriter& w, const RuntimeIdentity& identity);
void write_json(JsonTextWriter& w, const PlayerConfig& config);

}  // namespace quinlet::model
