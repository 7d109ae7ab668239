// The settings save and the state snapshot against a real GNOME Keyring (run through
// with_keyring.sh), and start-up with no session bus at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_fixture.hpp"
#include "player/core/settings_save.hpp"

namespace quinlet::player {
namespace {

using model::ApiKeyUpdate;
using testing::TempDir;

model::SavePlayerSettingsRequest assistant(ApiKeyUpdate update) {
    model::PlayerModelConfig ai{.enabled = true,
                                .provider = "openai",
                                .endpoint = "http://127.0.0.1:9/v1",
                                .model = {.id = "m1", .input = {"text"}}};
    return {model::AssistantSettings{ai, std::move(update)}};
}

std::optional<std::string> keyring_key() {
    auto store = platform::open_api_key_store();
    EXPECT_TRUE(store.has_value());
    return (*store)->read_api_key().value();
}

TEST(KeyringSave, ReplaceClearAndRollback) {
    TempDir dir;
    const auto path = dir.path() / "ai.halvo.quinlet.player" / "player-config.v3.json";
    auto state = init_player_state(path).value();
    ASSERT_TRUE(state->api_key_store.has_value()) << state->api_key_store.error();

    auto saved = save_settings_section(*state, assistant({ApiKeyUpdate::Replace{"  sk-keyring-1 "}}));
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_TRUE(saved->has_api_key);
    EXPECT_TRUE(saved->secure_storage_available);
    EXPECT_EQ(saved->to_json_text().find("sk-keyring-1"), std::string::npos);
    EXPECT_EQ(keyring_key(), "sk-keyring-1");

    // The file cannot be written: the key that was there comes back.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    auto failed = save_settings_section(*state, assistant({ApiKeyUpdate::Replace{"sk-keyring-2"}}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerErrorKind::ConfigStorage);
    EXPECT_EQ(failed.error().display().find("sk-keyring"), std::string::npos);
    EXPECT_EQ(keyring_key(), "sk-keyring-1");
    std::filesystem::remove(path);

    auto cleared = save_settings_section(*state, assistant({ApiKeyUpdate::Clear{}}));
    ASSERT_TRUE(cleared.has_value()) << cleared.error().display();
    EXPECT_FALSE(cleared->has_api_key);
    EXPECT_EQ(keyring_key(), std::nullopt);
}

TEST(KeyringUnavailable, StartUpGoesOnWithoutAStore) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quinlet-core-bus", 1);
    TempDir dir;
    auto state = init_player_state(dir.path() / "player-config.v3.json").value();
    auto snapshot = state_snapshot(*state);
    EXPECT_FALSE(snapshot.secure_storage_available);
    EXPECT_FALSE(snapshot.has_api_key);
    ASSERT_TRUE(snapshot.secure_storage_error.has_value());
    EXPECT_TRUE(snapshot.secure_storage_error->starts_with(
        "Player secure credential storage is unavailable: Couldn't access platform storage: "))
        << *snapshot.secure_storage_error;
    // A display save still works; a key change reports the store's text.
    auto display =
        save_settings_section(*state, {model::DisplaySettings{model::PlayerLanguage::Zh, model::PlayerTheme::Light}});
    EXPECT_TRUE(display.has_value());
    auto key = save_settings_section(*state, assistant({ApiKeyUpdate::Replace{"sk"}}));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().display(), *snapshot.secure_storage_error);
}

}  // namespace
}  // namespace quinlet::player
