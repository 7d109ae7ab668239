// Configuration records: both reading forms, unknown and duplicate keys, enumerations,
// UUID forms, and the exact bytes of the configuration file.
#include <gtest/gtest.h>

#include <string>

#include "model/config_records.hpp"
#include "model/json_value.hpp"
#include "model/uuid.hpp"

namespace quinlet::model {
namespace {

// Folds both outcomes of reading into one string, so each table row holds either the compact text
// the read record writes back or the reader's exact error text, and one EXPECT_EQ checks it.
std::string read_config(const std::string& text) {
    auto r = PlayerConfig::from_json(text);
    return r ? r->to_json_text() : r.error();
}

// Compact text of a default record: members in a fixed order whatever the input order, with each
// absent optional member written as null. Inputs that leave out runtimeOrigin, runtimeIdentity and
// ai still read to this text.
const std::string default_compact =
    R"({"schemaVersion":3,"runtimeOrigin":null,"runtimeIdentity":null,"language":"system","theme":"system","ai":null})";

// Error columns point at the byte where reading stopped. In the five-element array the closing
// bracket is column 31. In the seven-element array the extra 1 is column 37. An unknown variant
// such as "de" (columns 31 to 34) is reported at its closing quote. In the two-key variant object
// the comma after null is column 41, or 42 with a space, because the object must close after its
// one variant.
TEST(PlayerConfigReading, FormsAndFaults) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"schemaVersion":3,"language":"system","theme":"system"})", default_compact},
        {R"({"theme":"system","ai":null,"language":"system","runtimeOrigin":null,"schemaVersion":3})", default_compact},
        {R"([3,null,null,"system","system",null])", default_compact},
        {R"([3,null,null,"system","system"])",
         "invalid length 5, expected struct PlayerConfig with 6 elements at line 1 column 31"},
        {R"([3,null,null,"system","system",null,1])", "trailing characters at line 1 column 37"},
        {R"([3,null,null,"system","system",null,])", "trailing comma at line 1 column 37"},
        {R"({"schemaVersion":3,"language":"system","theme":"system"} x)", "trailing characters at line 1 column 58"},
        {R"({"schemaVersion":3,"language":"de","theme":"system"})",
         "unknown variant `de`, expected one of `system`, `zh`, `en` at line 1 column 34"},
        {R"({"schemaVersion":3,"language":"System","theme":"system"})",
         "unknown variant `System`, expected one of `system`, `zh`, `en` at line 1 column 38"},
        {R"({"schemaVersion":3,"language":{"zh":null},"theme":"light"})",
         R"({"schemaVersion":3,"runtimeOrigin":null,"runtimeIdentity":null,"language":"zh","theme":"light","ai":null})"},
        {R"({"schemaVersion":3,"language":1,"theme":"system"})", "expected value at line 1 column 31"},
        {R"({"schemaVersion":3,"language":null,"theme":"system"})", "expected value at line 1 column 31"},
        {R"({"schemaVersion":3,"language":{"zh":1},"theme":"system"})",
         "invalid type: integer `1`, expected unit at line 1 column 37"},
        {R"({"schemaVersion":3,"language":{"zh":null,"en":null}})", "expected value at line 1 column 41"},
        {R"({"schemaVersion":3,"language":{"zh":null,"en":null},"theme":"system"})",
         "expected value at line 1 column 41"},
        {R"({"schemaVersion":3,"language":{"zh":null ,"en":null}})", "expected value at line 1 column 42"},
        {R"({"schemaVersion":3,"language":{"zh":null)", "EOF while parsing an object at line 1 column 40"},
        {R"({"schemaVersion":3,"language":"en","theme":"dark","proxy":1})",
         "unknown field `proxy`, expected one of `schemaVersion`, `runtimeOrigin`, `runtimeIdentity`, `language`, "
         "`theme`, `ai` at line 1 column 57"},
        // Refused unknown key is reported before the missing member.
        {R"({"proxy":1})",
         "unknown field `proxy`, expected one of `schemaVersion`, `runtimeOrigin`, `runtimeIdentity`, `language`, "
         "`theme`, `ai` at line 1 column 8"},
        {R"({"schemaVersion":3,"theme":"dark"})", "missing field `language` at line 1 column 34"},
        {R"({"language":"en","theme":"dark"})", "missing field `schemaVersion` at line 1 column 32"},
        {R"({"schemaVersion":3,"runtimeOrigin":null,"runtimeOrigin":"x"})",
         "duplicate field `runtimeOrigin` at line 1 column 55"},
        {R"({"schemaVersion":3,"language":"en","theme":"dark","ai":{"enabled":true,"x":1}})",
         "unknown field `x`, expected one of `enabled`, `provider`, `endpoint`, `api`, `model` at line 1 column 74"},
        {R"({"schemaVersion":3,"language":"en","theme":"dark","ai":{"enabled":null}})",
         "invalid type: null, expected a boolean at line 1 column 70"},
        {R"({"schemaVersion":3,"language":"en","theme":"dark","ai":{"enabled":true,"provider":"p","endpoint":"e","model":{}}})",
         "missing field `id` at line 1 column 111"},
        {R"({"schemaVersion":3,"language":"en","theme":"dark","ai":{"enabled":true,"provider":"p","endpoint":"e","model":{"id":"m","reasoning":true,"input":[],"contextWindow":1,"maxTokens":1}}})",
         "missing field `api` at line 1 column 180"},
        {R"({"schemaVersion":3,"language":"en","theme":"dark","ai":{"enabled":true,"provider":"p","endpoint":"e","api":"openai-chat"}})",
         "unknown variant `openai-chat`, expected `openai-responses` or `openai-completions` at line 1 column 120"},
        {R"("config")", "invalid type: string \"config\", expected struct PlayerConfig at line 1 column 8"},
    };
    // The input is streamed after any failure, so a mismatching row names itself.
    for (const auto& [input, expected] : cases) EXPECT_EQ(read_config(input), expected) << input;
}

TEST(PlayerConfigReading, NestedRecordsAndIgnoredKeys) {
    // Members arrive out of order across several lines. runtimeIdentity accepts and skips the
    // unknown key extra with its nested value, while the top level and ai refuse unknown keys. The
    // braced, mixed-case UUID, the object form of api and the array form of model are all read.
    const std::string text = R"({"schemaVersion":2,"runtimeOrigin":"https://h:1","language":"en","theme":"dark",
      "runtimeIdentity":{"name":"Rig","extra":{"deep":[1,2,{"x":null}]},"instanceId":"{0123ABCD-89ab-cdef-0123-456789abcdef}"},
      "ai":{"enabled":true,"provider":"custom","endpoint":"http://m","api":{"openai-completions":null},
            "model":["m",true,["text","image"],0,4294967295]}})";
    auto r = PlayerConfig::from_json(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->schema_version, 2u);  // the reader checks no values
    // Whatever form the UUID was read in, it is written lowercase and hyphenated.
    EXPECT_EQ(uuid_text(r->runtime_identity->instance_id), "0123abcd-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(r->ai->api, PlayerAiApi::OpenaiCompletions);
    EXPECT_EQ(r->ai->model.input, (std::vector<std::string>{"text", "image"}));
    // 0 and 4294967295 are the two ends of the unsigned 32-bit range the model's numbers accept.
    EXPECT_EQ(r->ai->model.context_window, 0u);
    EXPECT_EQ(r->ai->model.max_tokens, 4294967295u);

    // The error names the -1 of contextWindow, the first fault in the text, not the cost key that
    // follows it.
    auto model = PlayerConfig::from_json(
        R"({"schemaVersion":3,"language":"en","theme":"dark","ai":{"enabled":true,"provider":"p","endpoint":"e","api":"openai-responses","model":{"id":"m","reasoning":false,"input":[],"contextWindow":-1,"maxTokens":1,"cost":9}}})");
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), "invalid value: integer `-1`, expected u32 at line 1 column 191");
}

// The file form indents by two spaces, writes ": " between key and value, and ends with a newline.
// The compact form has no spaces at all.
TEST(PlayerConfigWriting, DefaultFileBytes) {
    EXPECT_EQ(PlayerConfig::defaults().to_file_text(),
              "{\n"
              "  \"schemaVersion\": 3,\n"
              "  \"runtimeOrigin\": null,\n"
              "  \"runtimeIdentity\": null,\n"
              "  \"language\": \"system\",\n"
              "  \"theme\": \"system\",\n"
              "  \"ai\": null\n"
              "}\n");
    EXPECT_EQ(PlayerConfig::defaults().to_json_text(), default_compact);
}

TEST(PlayerConfigWriting, FullFileBytesAndRoundTrip) {
    // Starts from the defaults and then fills every optional member, so the file text below shows
    // each nested record.
    PlayerConfig config;
    config.runtime_origin = "https://rig.local:8443";
    // The 32-digit unhyphenated form with upper-case digits is accepted. The name holds a quote
    // and a newline so that the escaping shows in the written text.
    config.runtime_identity = RuntimeIdentity{*parse_uuid("0123456789abcdef0123456789ABCDEF"), "Rig \"A\"\n"};
    config.language = PlayerLanguage::Zh;
    config.theme = PlayerTheme::Dark;
    config.ai = PlayerModelConfig{true, "custom", "https://m/v1", PlayerAiApi::OpenaiResponses,
                                  PlayerAiModel{"gpt", true, {"text", "image"}, 128000, 16384}};
    const std::string file = config.to_file_text();
    // instanceId is written before name, and the model's members follow a fixed order. The name's
    // quote and newline appear as JSON escapes.
    EXPECT_EQ(file,
              "{\n"
              "  \"schemaVersion\": 3,\n"
              "  \"runtimeOrigin\": \"https://rig.local:8443\",\n"
              "  \"runtimeIdentity\": {\n"
              "    \"instanceId\": \"01234567-89ab-cdef-0123-456789abcdef\",\n"
              "    \"name\": \"Rig \\\"A\\\"\\n\"\n"
              "  },\n"
              "  \"language\": \"zh\",\n"
              "  \"theme\": \"dark\",\n"
              "  \"ai\": {\n"
              "    \"enabled\": true,\n"
              "    \"provider\": \"custom\",\n"
              "    \"endpoint\": \"https://m/v1\",\n"
              "    \"api\": \"openai-responses\",\n"
              "    \"model\": {\n"
              "      \"id\": \"gpt\",\n"
              "      \"reasoning\": true,\n"
              "      \"input\": [\n"
              "        \"text\",\n"
              "        \"image\"\n"
              "      ],\n"
              "      \"contextWindow\": 128000,\n"
              "      \"maxTokens\": 16384\n"
              "    }\n"
              "  }\n"
              "}\n");
    // The indented file text must read back to a record equal to the one written.
    auto back = PlayerConfig::from_json(file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
    // The compact text must read back equal too, so both written forms are readable input.
    auto compact = PlayerConfig::from_json(config.to_json_text());
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact, config);

    // An empty list is written as [] on its key's line, not opened across several lines.
    config.ai->model.input.clear();
    EXPECT_NE(config.to_file_text().find("      \"input\": [],\n"), std::string::npos);
}

TEST(RuntimeIdentityReading, AnswerBodies) {
    // Answer bodies ignore unknown keys such as version and accept the urn form and the array form
    // with surrounding spaces. Missing name is reported at the closing brace, column 53. A
    // non-string instanceId is reported at its value, column 15. In the parse failure "at 0" is
    // the offset inside the UUID string, while column 17 is that string's closing quote.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"instanceId":"01234567-89AB-cdef-0123-456789abcdef","name":"n","version":"9"})",
         R"({"instanceId":"01234567-89ab-cdef-0123-456789abcdef","name":"n"})"},
        {R"( ["urn:uuid:01234567-89ab-cdef-0123-456789abcdef","n"] )",
         R"({"instanceId":"01234567-89ab-cdef-0123-456789abcdef","name":"n"})"},
        {R"({"instanceId":"01234567-89ab-cdef-0123-456789abcdef"})", "missing field `name` at line 1 column 53"},
        {R"({"instanceId":5,"name":"n"})",
         "invalid type: integer `5`, expected a formatted UUID string at line 1 column 15"},
        {R"({"instanceId":"x","name":"n"})",
         "UUID parsing failed: invalid character: found `x` at 0 at line 1 column 17"},
        {R"(["01234567-89ab-cdef-0123-456789abcdef","n",3])", "trailing characters at line 1 column 45"},
    };
    for (const auto& [input, expected] : cases) {
        auto r = RuntimeIdentity::from_json(input);
        EXPECT_EQ(r ? r->to_json_text() : r.error(), expected) << input;
    }
    // The unhyphenated form is read here, and to_json().dump() gives the same compact text as
    // to_json_text.
    auto id = RuntimeIdentity::from_json(R"({"instanceId":"0123456789abcdef0123456789abcdef","name":"n"})");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->to_json().dump(), R"({"instanceId":"01234567-89ab-cdef-0123-456789abcdef","name":"n"})");
    // An absent identity becomes JSON null, the value written for runtimeIdentity when it is
    // unset.
    EXPECT_TRUE(RuntimeIdentity::to_json(std::nullopt).is_null());
}

TEST(Uuid, FormsAndFailureReasons) {
    // Character offsets count from zero over the whole input, including braces or the urn prefix.
    // The bad last digit is at 35 when hyphenated, 36 inside braces and 44 after the nine-byte
    // prefix. A multi-byte character is reported whole, at the offset of its first byte. The
    // prefix must be lowercase, and a wrong group length inside braces is reported as a group
    // error, not as a length error.
    const std::pair<std::string, std::string> cases[] = {
        {"0123456789abcdef0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef"},
        {"01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
        {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "01234567-89ab-cdef-0123-456789abcdef"},
        {"urn:uuid:01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
        {"", "invalid length: found 0"},
        {"0123456789abcdef0123456789abcde", "invalid length: found 31"},
        {"01234567-89ab-cdef-0123-456789abcdeg", "invalid character: found `g` at 35"},
        {"{01234567-89ab-cdef-0123-456789abcdeg}", "invalid character: found `g` at 36"},
        {"urn:uuid:01234567-89ab-cdef-0123-456789abcdeX", "invalid character: found `X` at 44"},
        {"01234567-89ab-cdef-0123-456789abcd\xC3\xA9", "invalid character: found `\xC3\xA9` at 34"},
        {"URN:uuid:01234567-89ab-cdef-0123-456789abcdef", "invalid character: found `U` at 0"},
        {"01234567-89ab-cdef-0123", "invalid group count: expected 5, found 4"},
        {"01234567-89ab-cdef-0123-4567-89abcdef", "invalid group count: expected 5, found 6"},
        {"01234567-89abc-def-0123-456789abcdef", "invalid group length in group 1: expected 4, found 5"},
        {"01234567-89ab-cdef-0123-456789abcdef0", "invalid group length in group 4: expected 12, found 13"},
        {"{01234567-89ab-cdef-0123-456789abcde}", "invalid group length in group 4: expected 12, found 11"},
    };
    for (const auto& [input, expected] : cases) {
        auto r = parse_uuid(input);
        // Parsed values are compared through their canonical text, so every accepted form must
        // give the same lowercase hyphenated result.
        EXPECT_EQ(r ? uuid_text(*r) : r.error(), expected) << input;
    }
}

TEST(Enumerations, Texts) {
    // These texts are the same ones the reader accepts and writes in the configuration JSON.
    EXPECT_EQ(to_text(PlayerLanguage::System), "system");
    EXPECT_EQ(to_text(PlayerLanguage::Zh), "zh");
    EXPECT_EQ(to_text(PlayerLanguage::En), "en");
    EXPECT_EQ(to_text(PlayerTheme::Light), "light");
    EXPECT_EQ(to_text(PlayerTheme::Dark), "dark");
    EXPECT_EQ(to_text(PlayerAiApi::OpenaiResponses), "openai-responses");
    EXPECT_EQ(to_text(PlayerAiApi::OpenaiCompletions), "openai-completions");
}

TEST(PlayerAiModelWriting, DiscoveryAnswer) {
    // An empty list writes as "[]". Each model is written compactly with members in field order
    // and an empty input list as [].
    EXPECT_EQ(PlayerAiModel::list_to_json_text({}), "[]");
    EXPECT_EQ(PlayerAiModel::list_to_json_text({{"a", false, {"text"}, 1, 2}, {"b", true, {}, 3, 4}}),
              R"([{"id":"a","reasoning":false,"input":["text"],"contextWindow":1,"maxTokens":2},)"
              R"({"id":"b","reasoning":true,"input":[],"contextWindow":3,"maxTokens":4}])");
}

}  // namespace
}  // namespace quinlet::model
