#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core_fixture.hpp"
#include "model/uuid.hpp"
#include "player/ai/model_config_checks.hpp"
#include "player/core/settings_save.hpp"

namespace quinlet::player {
namespace {

using model::ApiKeyUpdate;
using model::SavePlayerSettingsRequest;
using testing::CoreFixture;
using testing::identity;
using testing::read_file;

const std::string providers_text = "provide a new API key or clear it when changing providers";

SavePlayerSettingsRequest display(model::PlayerLanguage language, model::PlayerTheme theme) {
    return {model::DisplaySettings{language, theme}};
}
SavePlayerSettingsRequest device(std::string origin) { return {model::DeviceSettings{std::move(origin)}}; }
SavePlayerSettingsRequest assistant(std::optional<model::PlayerModelConfig> ai, ApiKeyUpdate update) {
    return {model::AssistantSettings{std::move(ai), std::move(update)}};
}
ApiKeyUpdate keep() { return {ApiKeyUpdate::Keep{}}; }
ApiKeyUpdate replace(std::string value) { return {ApiKeyUpdate::Replace{std::move(value)}}; }
ApiKeyUpdate clear() { return {ApiKeyUpdate::Clear{}}; }

model::PlayerModelConfig ai(std::string provider = "openai", std::string endpoint = "https://api.example/v1",
                            std::string id = "m1") {
    return {.enabled = true,
            .provider = std::move(provider),
            .endpoint = std::move(endpoint),
            .api = model::PlayerAiApi::OpenaiResponses,
            .model = {.id = std::move(id), .input = {"text"}}};
}

model::PlayerModelConfig normalized(model::PlayerModelConfig config) {
    return validate_model_config(std::move(config)).value();
}

// A state whose file and memory hold `config`.
void seed(CoreFixture& f, const model::PlayerConfig& config) {
    ASSERT_TRUE(write_player_config(f.config_path, config).has_value());
    f.start();
}

// A folder in the file's place: every later write of the configuration fails.
void break_writes(CoreFixture& f) {
    std::filesystem::remove(f.config_path);
    std::filesystem::create_directories(f.config_path);
}

TEST(SaveSettings, DisplayNeedsNoCredentialStore) {
    CoreFixture f;
    f.start(false);
    set_ui_status(*f.state, PlayerView::Error, "earlier failure");
    auto saved = save_settings_section(*f.state, display(model::PlayerLanguage::En, model::PlayerTheme::Dark));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(saved->config.language, model::PlayerLanguage::En);
    EXPECT_EQ(saved->view, PlayerView::Settings);
    EXPECT_FALSE(saved->error);
    EXPECT_EQ(read_player_config(f.config_path)->theme, model::PlayerTheme::Dark);
}

TEST(SaveSettings, DeviceKeepsIdentityOnlyForTheSameOrigin) {
    struct Case {
        std::string origin;
        bool keeps_identity;
    };
    for (const auto& c : std::vector<Case>{{"HTTPS://DEVICE.example:443/", true},
                                           {"https://device.example", true},
                                           {"https://device.example:8443", false},
                                           {"http://device.example", false}}) {
        SCOPED_TRACE(c.origin);
        CoreFixture f;
        auto config = model::PlayerConfig::defaults();
        config.runtime_origin = "https://device.example";
        config.runtime_identity = identity;
        seed(f, config);
        auto saved = save_settings_section(*f.state, device(c.origin));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
        EXPECT_EQ(saved->config.runtime_identity.has_value(), c.keeps_identity);
        EXPECT_EQ(read_player_config(f.config_path)->runtime_identity.has_value(), c.keeps_identity);
    }
}

TEST(SaveSettings, RefusedRequestsChangeNothing) {
    struct Case {
        const char* name;
        std::optional<model::PlayerModelConfig> stored_ai;
        SavePlayerSettingsRequest request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"device with a path", std::nullopt, device("https://device.example/app"),
         "Player configuration is invalid: VovorarUraz must contain only an HTTP or HTTPS origin"},
        {"keep without stored model", std::nullopt, assistant(ai(), keep()),
         "Player configuration is invalid: " + providers_text},
        {"keep with another provider", ai(), assistant(ai("openai "), keep()),
         "Player configuration is invalid: " + providers_text},
        {"keep with another endpoint", ai(), assistant(ai("openai", "https://api.example/v2"), keep()),
         "Player configuration is invalid: " + providers_text},
        {"blank replacement", ai(), assistant(ai(), replace(" \t ")),
         "Player configuration is invalid: a replacement API key must not be empty"},
        {"blank replacement without model", ai(), assistant(std::nullopt, replace("")),
         "Player configuration is invalid: a replacement API key must not be empty"},
        {"invalid model", ai(), assistant(ai("openai", "api.example"), replace("k")),
         "Player configuration is invalid: model endpoint must be a complete HTTP or HTTPS URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        auto config = model::PlayerConfig::defaults();
        config.runtime_origin = "https://device.example";
        config.ai = c.stored_ai;
        seed(f, config);
        f.put_key("sk-old");
        const std::string file = read_file(f.config_path);
        set_ui_status(*f.state, PlayerView::Error, "before");

        auto saved = save_settings_section(*f.state, c.request);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().display(), c.error);
        EXPECT_EQ(read_file(f.config_path), file);
        EXPECT_EQ(f.stored_key(), "sk-old");
        EXPECT_EQ(f.credentials->calls().write + f.credentials->calls().remove, 0);
        auto snapshot = state_snapshot(*f.state);
        EXPECT_EQ(snapshot.error, "before");
        EXPECT_EQ(snapshot.config.ai.has_value(), c.stored_ai.has_value());
        if (c.stored_ai) {
            EXPECT_EQ(*snapshot.config.ai, normalized(*c.stored_ai));
        }
    }
}

TEST(SaveSettings, AssistantKeyUpdates) {
    {
        SCOPED_TRACE("keep with the same provider and endpoint after normalisation");
        CoreFixture f;
        auto config = model::PlayerConfig::defaults();
        config.ai = ai();
        seed(f, config);
        f.put_key("sk-old");
        auto changed = ai("openai", " HTTPS://API.example/v1/ ", "m2");
        changed.enabled = false;
        auto saved = save_settings_section(*f.state, assistant(changed, keep()));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
        EXPECT_EQ(saved->config.ai->model.id, "m2");
        EXPECT_EQ(saved->config.ai->endpoint, "https://api.example/v1");
        EXPECT_TRUE(saved->has_api_key);
        EXPECT_EQ(f.credentials->calls().write + f.credentials->calls().remove, 0);
    }
    {
        SCOPED_TRACE("model removed, key kept");
        CoreFixture f;
        auto config = model::PlayerConfig::defaults();
        config.ai = ai();
        seed(f, config);
        f.put_key("sk-old");
        auto saved = save_settings_section(*f.state, assistant(std::nullopt, keep()));
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->config.ai);
        EXPECT_EQ(f.stored_key(), "sk-old");
    }
    {
        SCOPED_TRACE("replace stores the trimmed key");
        CoreFixture f;
        f.start();
        auto saved = save_settings_section(*f.state, assistant(ai(), replace("  sk-new\n")));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
        EXPECT_TRUE(saved->has_api_key);
        EXPECT_EQ(f.stored_key(), "sk-new");
        EXPECT_EQ(read_player_config(f.config_path)->ai, normalized(ai()));
    }
    {
        SCOPED_TRACE("clear with no key stored");
        CoreFixture f;
        f.start();
        auto saved = save_settings_section(*f.state, assistant(std::nullopt, clear()));
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->has_api_key);
    }
    {
        SCOPED_TRACE("key change without a credential store");
        CoreFixture f;
        f.start(false);
        auto saved = save_settings_section(*f.state, assistant(ai(), replace("sk-new")));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().display(),
                  "Player secure credential storage is unavailable: Couldn't access platform storage: no bus");
        EXPECT_FALSE(std::filesystem::exists(f.config_path));
    }
    {
        SCOPED_TRACE("store refuses the key: the file is not written");
        CoreFixture f;
        f.start();
        f.credentials->fail_write("Platform failure: denied");
        auto saved = save_settings_section(*f.state, assistant(ai(), replace("sk-new")));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().display(), "Player secure credential storage is unavailable: Platform failure: denied");
        EXPECT_FALSE(std::filesystem::exists(f.config_path));
    }
}

TEST(SaveSettings, FailedWriteRollsTheKeyBack) {
    struct Case {
        const char* name;
        std::optional<std::string> previous;
        ApiKeyUpdate update;
    };
    const std::vector<Case> cases = {
        {"replace over a key", "sk-old", replace("sk-new")},
        {"replace where none was", std::nullopt, replace("sk-new")},
        {"clear a key", "sk-old", clear()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        f.start();
        if (c.previous) f.put_key(*c.previous);
        set_ui_status(*f.state, PlayerView::Connecting);
        break_writes(f);

        auto saved = save_settings_section(*f.state, assistant(ai(), c.update));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().kind, PlayerErrorKind::ConfigStorage);
        EXPECT_EQ(saved.error().detail.find("rollback"), std::string::npos);
        EXPECT_EQ(saved.error().display().find("sk-new"), std::string::npos);
        EXPECT_EQ(f.stored_key(), c.previous);
        auto snapshot = state_snapshot(*f.state);
        EXPECT_FALSE(snapshot.config.ai);
        EXPECT_EQ(snapshot.view, PlayerView::Connecting);
    }
}

// Stores the new key, then fails to put the old one back.
class FailSecondStore final : public platform::ApiKeyStore {
public:
    explicit FailSecondStore(std::shared_ptr<platform::ApiKeyStore> inner) : inner_(std::move(inner)) {}
    std::expected<std::optional<std::string>, platform::CredentialError> read_api_key() override {
        return inner_->read_api_key();
    }
    std::expected<void, platform::CredentialError> store_api_key(std::string_view key) override {
        if (++writes_ == 2) return std::unexpected(platform::CredentialError{"Platform failure: locked"});
        return inner_->store_api_key(key);
    }
    std::expected<void, platform::CredentialError> delete_api_key() override { return inner_->delete_api_key(); }

private:
    std::shared_ptr<platform::ApiKeyStore> inner_;
    int writes_ = 0;
};

TEST(SaveSettings, FailedRollbackJoinsBothTexts) {
    CoreFixture f;
    f.put_key("sk-old");
    auto store = std::make_shared<FailSecondStore>(platform::make_api_key_store(f.credentials));
    auto made = init_player_state(f.config_path, testing::services_with(store));
    ASSERT_TRUE(made.has_value());
    PlayerState& state = **made;
    break_writes(f);
    const std::string write_text =
        write_player_config(f.config_path, model::PlayerConfig::defaults()).error().display();

    auto failed = save_settings_section(state, assistant(ai(), replace("sk-new")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerErrorKind::ConfigStorage);
    EXPECT_EQ(failed.error().display(),
              "Player configuration storage failed: " + write_text +
                  "; credential rollback also failed: Player secure credential storage is unavailable: "
                  "Platform failure: locked");
    EXPECT_EQ(failed.error().display().find("sk-"), std::string::npos);
    // The text says so: the stored key is now the new one.
    EXPECT_EQ(f.stored_key(), "sk-new");
    EXPECT_FALSE(config_snapshot(state).ai);
}

// Runs a hook while the key is being stored: the save is then between its copy of the
// configuration and its file write.
class HookedStore final : public platform::ApiKeyStore {
public:
    HookedStore(std::shared_ptr<platform::ApiKeyStore> inner, std::function<void()> hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    std::expected<std::optional<std::string>, platform::CredentialError> read_api_key() override {
        return inner_->read_api_key();
    }
    std::expected<void, platform::CredentialError> store_api_key(std::string_view key) override {
        hook_();
        return inner_->store_api_key(key);
    }
    std::expected<void, platform::CredentialError> delete_api_key() override { return inner_->delete_api_key(); }

private:
    std::shared_ptr<platform::ApiKeyStore> inner_;
    std::function<void()> hook_;
};

TEST(SaveSettings, IdentityStoredDuringASaveIsKept) {
    CoreFixture f;
    auto config = model::PlayerConfig::defaults();
    config.runtime_origin = "https://device.example";
    ASSERT_TRUE(write_player_config(f.config_path, config).has_value());
    std::shared_ptr<PlayerState> state;
    auto store = std::make_shared<HookedStore>(platform::make_api_key_store(f.credentials), [&] {
        // A connection's identity step, on its own thread, as it runs in the program.
        std::thread connection([&] {
            auto stored = modify_player_config(*state, [](model::PlayerConfig& c) -> std::expected<void, PlayerError> {
                c.runtime_identity = identity;
                return {};
            });
            ASSERT_TRUE(stored.has_value());
        });
        connection.join();
    });
    state = init_player_state(f.config_path, testing::services_with(store)).value();

    auto saved = save_settings_section(*state, assistant(ai(), replace("sk-new")));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(saved->config.runtime_identity, identity);
    EXPECT_EQ(config_snapshot(*state).runtime_identity, identity);
    EXPECT_EQ(read_player_config(f.config_path)->runtime_identity, identity);
    EXPECT_EQ(read_player_config(f.config_path)->ai, normalized(ai()));
}

}  // namespace
}  // namespace quinlet::player
