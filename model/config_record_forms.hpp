/*
 * Declares the enumeration texts and the record forms of the stored configuration, so every file
 * that reads or writes these records shares one definition. The enumeration forms feed the member
 * kinds used by the record forms. A nested form must be declared before any form that embeds it:
 * the AI model form comes before the model configuration form, and that form and the identity form
 * come before the whole configuration form.
 */
#pragma once
// The configuration records' forms, shared by the records that embed them (the settings
// requests and results, the bridge's view of the configuration).
#include "model/config_records.hpp"
#include "model/json_record_forms.hpp"

namespace quinlet::model {

// The texts are listed in the order of the enumerators (System, Zh, En), and the count in the type
// must equal the number of texts.
inline constexpr EnumForm<PlayerLanguage, 3> player_language_form{{"system", "zh", "en"}};
inline constexpr EnumForm<PlayerTheme, 3> player_theme_form{{"system", "light", "dark"}};
// The two texts match the enumerators OpenaiResponses and OpenaiCompletions, in that order.
inline constexpr EnumForm<PlayerAiApi, 2> player_ai_api_form{{"openai-responses", "openai-completions"}};

using KPlayerLanguage = KEnum<PlayerLanguage, player_language_form>;
using KPlayerTheme = KEnum<PlayerTheme, player_theme_form>;
using KPlayerAiApi = KEnum<PlayerAiApi, player_ai_api_form>;

// Ignores unknown keys, while the model configuration that embeds it refuses them, so extra keys
// are tolerated only inside model.
inline constexpr auto player_ai_model_record = record<PlayerAiModel, 5>(
    "struct PlayerAiModel", UnknownKeys::Ignore,
    {field<KString, &PlayerAiModel::id>("id"), field<KBool, &PlayerAiModel::reasoning>("reasoning"),
     field<KList<KString>, &PlayerAiModel::input>("input"),
     field<KU32, &PlayerAiModel::context_window>("contextWindow"),
     field<KU32, &PlayerAiModel::max_tokens>("maxTokens")});

// Refuses unknown keys, so a stored AI section with an extra member fails to read as a whole.
inline constexpr auto player_model_config_record = record<PlayerModelConfig, 5>(
    "struct PlayerModelConfig", UnknownKeys::Refuse,
    {field<KBool, &PlayerModelConfig::enabled>("enabled"), field<KString, &PlayerModelConfig::provider>("provider"),
     field<KString, &PlayerModelConfig::endpoint>("endpoint"), field<KPlayerAiApi, &PlayerModelConfig::api>("api"),
     field<KRecord<player_ai_model_record>, &PlayerModelConfig::model>("model")});

// Also used to read the runtime-information answer, where ignoring unknown keys lets that answer
// carry members besides instanceId and name.
inline constexpr auto runtime_identity_record = record<RuntimeIdentity, 2>(
    "struct RuntimeIdentity", UnknownKeys::Ignore,
    {field<KUuid, &RuntimeIdentity::instance_id>("instanceId"), field<KString, &RuntimeIdentity::name>("name")});

// The configuration file's members in the file's order.
inline constexpr auto player_config_record = record<PlayerConfig, 6>(
    "struct PlayerConfig", UnknownKeys::Refuse,
    {field<KU32, &PlayerConfig::schema_version>("schemaVersion"),
     field<KOptional<KString>, &PlayerConfig::runtime_origin>("runtimeOrigin"),
     field<KOptional<KRecord<runtime_identity_record>>, &PlayerConfig::runtime_identity>("runtimeIdentity"),
     field<KPlayerLanguage, &PlayerConfig::language>("language"), field<KPlayerTheme, &PlayerConfig::theme>("theme"),
     field<KOptional<KRecord<player_model_config_record>>, &PlayerConfig::ai>("ai")});

}  // namespace quinlet::model
