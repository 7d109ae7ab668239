#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "model/uuid.hpp"

namespace quinlet::player {
namespace {

using testing::CoreFixture;
using testing::identity;
using testing::read_file;
using testing::write_file;

const std::string complete = "VovorarUraz must be a complete HTTP or HTTPS origin";
const std::string only = "VovorarUraz must contain only an HTTP or HTTPS origin";

TEST(NormalizeRuntimeOrigin, Table) {
    struct Case {
        std::string input;
        std::string expected;
        bool ok;
    };
    const std::vector<Case> cases = {
        {" \thttps://Device.Example/ \n", "https://device.example", true},
        {"HTTPS://DEVICE.EXAMPLE:443/", "https://device.example", true},
        {"http://device.example:80", "http://device.example", true},
        {"http://device.example:443", "http://device.example:443", true},
        {"https://[0:0::1]:8443/", "https://[::1]:8443", true},
        {"https://192.168.001.010:8443", "https://192.168.1.8:8443", true},  // leading 0: octal
        {"https://b\u00fccher.example", "https://xn--bcher-kva.example", true},
        {"", complete, false},
        {"device.example", complete, false},
        {"ftp://device.example", only, false},
        {"device.example:8443", only, false},
        {"https://admin@device.example", only, false},
        {"https://:secret@device.example", only, false},
        {"https://device.example/app", only, false},
        {"https://device.example/?", only, false},
        {"https://device.example/#", only, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = normalize_runtime_origin(c.input);
        if (c.ok) {
            ASSERT_TRUE(result.has_value()) << result.error().detail;
            EXPECT_EQ(*result, c.expected);
        } else {
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error().display(), "Player configuration is invalid: " + c.expected);
        }
    }
}

TEST(ReadPlayerConfig, MissingFileGivesDefaultsAndCreatesNothing) {
    CoreFixture f;
    auto config = read_player_config(f.config_path);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, model::PlayerConfig::defaults());
    EXPECT_FALSE(std::filesystem::exists(f.config_path.parent_path()));
}

TEST(ReadPlayerConfig, RefusalsAndAcceptedForms) {
    struct Case {
        std::string file;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {R"({"schemaVersion":2,"language":"system","theme":"system"})",
         "Player configuration is invalid: unsupported schema version 2"},
        {R"({"schemaVersion":4,"language":"system","theme":"system"})",
         "Player configuration is invalid: unsupported schema version 4"},
        {R"({"schemaVersion":3,"language":"system","theme":"system","proxy":1})",
         "Player configuration is invalid: unknown field `proxy`, expected one of `schemaVersion`, `runtimeOrigin`, "
         "`runtimeIdentity`, `language`, `theme`, `ai` at line 1 column 63"},
        {R"({"schemaVersion":3,"theme":"system"})",
         "Player configuration is invalid: missing field `language` at line 1 column 36"},
        {R"({"schemaVersion":3,"runtimeOrigin":"https://h/app","language":"system","theme":"system"})",
         "Player configuration is invalid: " + only},
        {R"({"schemaVersion":3,"language":"system","theme":"system"})", ""},
        {R"({"schemaVersion":3,"runtimeOrigin":null,"runtimeIdentity":null,"language":"zh","theme":"dark","ai":null})",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CoreFixture f;
        write_file(f.config_path, c.file);
        auto config = read_player_config(f.config_path);
        if (c.error.empty()) {
            ASSERT_TRUE(config.has_value()) << config.error().display();
            EXPECT_FALSE(config->runtime_origin || config->runtime_identity || config->ai);
        } else {
            ASSERT_FALSE(config.has_value());
            EXPECT_EQ(config.error().display(), c.error);
        }
        EXPECT_EQ(read_file(f.config_path), c.file);
    }
}

TEST(ReadPlayerConfig, UnreadableFileIsAStorageError) {
    CoreFixture f;
    std::filesystem::create_directories(f.config_path);
    auto config = read_player_config(f.config_path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), PlayerError::config_storage("Is a directory"));
}

TEST(ReadPlayerConfig, StoredOriginAndEndpointComeBackNormalised) {
    CoreFixture f;
    write_file(f.config_path, R"({"schemaVersion":3,"runtimeOrigin":"HTTPS://Device.Example:443/","language":"en",
        "theme":"light","ai":{"enabled":true,"provider":"p","endpoint":"HTTPS://API.example/v1/","api":"openai-completions",
        "model":{"id":" m ","reasoning":false,"input":[],"contextWindow":0,"maxTokens":0}}})");
    auto config = read_player_config(f.config_path);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->runtime_origin, "https://device.example");
    EXPECT_EQ(config->ai->endpoint, "https://api.example/v1");
    EXPECT_EQ(config->ai->model.id, "m");
}

model::PlayerConfig full_config() {
    model::PlayerConfig config;
    config.runtime_origin = "https://Device.Example:443/";
    config.runtime_identity =
        model::RuntimeIdentity{*model::parse_uuid("6F9619FF-8B86-D011-B42D-00CF4FC964FF"), "Lab \"A\""};
    config.language = model::PlayerLanguage::Zh;
    config.theme = model::PlayerTheme::Dark;
    config.ai = model::PlayerModelConfig{
        .enabled = true,
        .provider = "openai",
        .endpoint = "https://api.example/v1/",
        .api = model::PlayerAiApi::OpenaiCompletions,
        .model = {.id = "m1", .reasoning = true, .input = {"text", "image"}, .context_window = 0, .max_tokens = 7},
    };
    return config;
}

TEST(WritePlayerConfig, ExactBytes) {
    CoreFixture f;
    ASSERT_TRUE(write_player_config(f.config_path, model::PlayerConfig::defaults()).has_value());
    EXPECT_EQ(read_file(f.config_path),
              "{\n"
              "  \"schemaVersion\": 3,\n"
              "  \"runtimeOrigin\": null,\n"
              "  \"runtimeIdentity\": null,\n"
              "  \"language\": \"system\",\n"
              "  \"theme\": \"system\",\n"
              "  \"ai\": null\n"
              "}\n");

    ASSERT_TRUE(write_player_config(f.config_path, full_config()).has_value());
    EXPECT_EQ(read_file(f.config_path),
              "{\n"
              "  \"schemaVersion\": 3,\n"
              "  \"runtimeOrigin\": \"https://device.example\",\n"
              "  \"runtimeIdentity\": {\n"
              "    \"instanceId\": \"6f9619ff-8b86-d011-b42d-00cf4fc964ff\",\n"
              "    \"name\": \"Lab \\\"A\\\"\"\n"
              "  },\n"
              "  \"language\": \"zh\",\n"
              "  \"theme\": \"dark\",\n"
              "  \"ai\": {\n"
              "    \"enabled\": true,\n"
              "    \"provider\": \"openai\",\n"
              "    \"endpoint\": \"https://api.example/v1\",\n"
              "    \"api\": \"openai-completions\",\n"
              "    \"model\": {\n"
              "      \"id\": \"m1\",\n"
              "      \"reasoning\": true,\n"
              "      \"input\": [\n"
              "        \"text\",\n"
              "        \"image\"\n"
              "      ],\n"
              "      \"contextWindow\": 128000,\n"
              "      \"maxTokens\": 7\n"
              "    }\n"
              "  }\n"
              "}\n");
    // What was written reads back as the normalised configuration.
    EXPECT_EQ(read_player_config(f.config_path).value(), validate_player_config(full_config()).value());
}

TEST(WritePlayerConfig, FailuresLeaveTheOldFile) {
    CoreFixture f;
    auto bad = model::PlayerConfig::defaults();
    bad.schema_version = 2;
    EXPECT_EQ(write_player_config(f.config_path, bad).error().detail, "unsupported schema version 2");
    EXPECT_FALSE(std::filesystem::exists(f.config_path));

    EXPECT_EQ(write_player_config("player-config.v3.json", model::PlayerConfig::defaults()).error(),
              PlayerError::config_storage("configuration path has no parent"));

    // A folder in the file's place: the replacement cannot rename over it.
    std::filesystem::create_directories(f.config_path);
    auto failed = write_player_config(f.config_path, model::PlayerConfig::defaults());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerErrorKind::ConfigStorage);
    EXPECT_TRUE(std::filesystem::is_directory(f.config_path));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.config_path.parent_path()), {}), 1);
}

TEST(ApplyRuntimeOrigin, SameOriginKeepsIdentityOtherDropsIt) {
    CoreFixture f;
    auto stored = model::PlayerConfig::defaults();
    stored.runtime_origin = "https://device.example";
    stored.runtime_identity = identity;
    ASSERT_TRUE(write_player_config(f.config_path, stored).has_value());
    f.start();
    set_ui_status(*f.state, PlayerView::Error, "earlier");

    ASSERT_TRUE(apply_runtime_origin(*f.state, " HTTPS://DEVICE.example:443/").has_value());
    EXPECT_EQ(config_snapshot(*f.state).runtime_identity, identity);
    EXPECT_EQ(read_player_config(f.config_path)->runtime_identity, identity);
    auto snapshot = state_snapshot(*f.state);
    EXPECT_EQ(snapshot.view, PlayerView::Connecting);
    EXPECT_FALSE(snapshot.error);

    ASSERT_TRUE(apply_runtime_origin(*f.state, "https://other.example:8443").has_value());
    EXPECT_EQ(config_snapshot(*f.state).runtime_origin, "https://other.example:8443");
    EXPECT_FALSE(config_snapshot(*f.state).runtime_identity);
    EXPECT_FALSE(read_player_config(f.config_path)->runtime_identity);
}

TEST(ApplyRuntimeOrigin, ReadsTheFileNotMemory) {
    CoreFixture f;
    f.start();
    ASSERT_TRUE(apply_runtime_origin(*f.state, "http://device.example:8080").has_value());
    auto written = model::PlayerConfig::defaults();
    written.runtime_origin = "http://device.example:8080";
    EXPECT_EQ(read_player_config(f.config_path).value(), written);

    // An invalid file is not overwritten: its read error is the answer.
    const std::string invalid = R"({"schemaVersion":9,"language":"system","theme":"system"})";
    write_file(f.config_path, invalid);
    auto failed = apply_runtime_origin(*f.state, "https://other.example");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().detail, "unsupported schema version 9");
    EXPECT_EQ(read_file(f.config_path), invalid);
    EXPECT_EQ(config_snapshot(*f.state).runtime_origin, "http://device.example:8080");

    std::filesystem::remove(f.config_path);
    EXPECT_EQ(apply_runtime_origin(*f.state, "device.example").error().detail,
              "VovorarUraz must be a complete HTTP or HTTPS origin");
}

TEST(ClearRuntimeIdentity, WritesEvenWithoutIdentityAndKeepsMemoryOnFailure) {
    CoreFixture f;
    f.start();
    ASSERT_TRUE(clear_runtime_identity(*f.state).has_value());
    EXPECT_TRUE(std::filesystem::exists(f.config_path));

    ASSERT_TRUE(modify_player_config(*f.state, [](model::PlayerConfig& c) -> std::expected<void, PlayerError> {
                    c.runtime_origin = "https://device.example";
                    c.runtime_identity = identity;
                    return {};
                }).has_value());
    std::filesystem::remove(f.config_path);
    std::filesystem::create_directories(f.config_path);
    EXPECT_EQ(clear_runtime_identity(*f.state).error().kind, PlayerErrorKind::ConfigStorage);
    EXPECT_EQ(config_snapshot(*f.state).runtime_identity, identity);
}

TEST(IsOriginAllowed, ComparesOriginTextOnly) {
    CoreFixture f;
    f.start();
    auto url = [](const char* text) { return *platform::url_parse(text); };
    EXPECT_FALSE(is_origin_allowed(*f.state, url("https://device.example/")));

    ASSERT_TRUE(apply_runtime_origin(*f.state, "https://device.example").has_value());
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{
             {"https://device.example/", true},
             {"https://device.example/pages/x?q=1#f", true},
             {"https://DEVICE.example:443/a", true},
             {"http://device.example/", false},
             {"https://device.example:8443/", false},
             {"https://sub.device.example/", false},
             {"data:text/html,hi", false},
         }) {
        EXPECT_EQ(is_origin_allowed(*f.state, url(c.url)), c.allowed) << c.url;
    }
}

}  // namespace
}  // namespace quinlet::player
