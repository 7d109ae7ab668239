#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "core_fixture.hpp"
#include "player/core/bounded_api_key_store.hpp"

namespace quinlet::player {
namespace {

using testing::CoreFixture;
using testing::read_file;
using testing::write_file;

TEST(InitPlayerState, StartUpStatusTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file; "<dir>": a folder in its place
        PlayerView view;
        std::optional<std::string> error;
        std::optional<std::string> origin;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, PlayerView::Settings, std::nullopt, std::nullopt},
        {"origin stored",
         R"({"schemaVersion":3,"runtimeOrigin":"https://Device.example/","language":"system","theme":"system"})",
         PlayerView::Connecting, std::nullopt, "https://device.example"},
        {"no origin", R"({"schemaVersion":3,"language":"en","theme":"system"})", PlayerView::Settings, std::nullopt,
         std::nullopt},
        {"unreadable", "<dir>", PlayerView::Error, "Player configuration storage failed: Is a directory", std::nullopt},
        {"invalid json", "{", PlayerView::Error,
         "Player configuration is invalid: EOF while parsing an object at line 1 column 1", std::nullopt},
        {"schema 4", R"({"schemaVersion":4,"runtimeOrigin":"https://device.example","language":"zh","theme":"system"})",
         PlayerView::Error, "Player configuration is invalid: unsupported schema version 4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        if (c.file == "<dir>")
            std::filesystem::create_directories(f.config_path);
        else if (c.file)
            write_file(f.config_path, *c.file);
        f.start();
        auto snapshot = state_snapshot(*f.state);
        EXPECT_EQ(snapshot.view, c.view);
        EXPECT_EQ(snapshot.error, c.error);
        EXPECT_EQ(snapshot.config.runtime_origin, c.origin);
        if (c.view == PlayerView::Error) {
            EXPECT_EQ(snapshot.config, model::PlayerConfig::defaults());
        }
        // Start-up never writes: the file is as it was, or still absent.
        if (!c.file) {
            EXPECT_FALSE(std::filesystem::exists(f.config_path));
        } else if (c.file != "<dir>") {
            EXPECT_EQ(read_file(f.config_path), *c.file);
        }
    }
}

TEST(InitPlayerState, HttpClientFailureIsTheOnlyFailure) {
    CoreFixture f;
    PlayerServices services = testing::services_with(std::unexpected(std::string("no store")));
    services.build_http_client = [] {
        return std::expected<platform::HttpClient, platform::HttpError>(
            std::unexpected(platform::HttpError(platform::HttpError::Kind::Builder, std::nullopt, {})));
    };
    auto made = init_player_state(f.config_path, services);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, PlayerErrorKind::Network);
    EXPECT_EQ(made.error().display(), "Player network request failed: builder error");
}

TEST(StateSnapshot, KeyStatusTable) {
    const std::string key = "sk-live-9c1f0e";
    {
        SCOPED_TRACE("store unavailable");
        CoreFixture f;
        f.start(false);
        auto snapshot = state_snapshot(*f.state);
        EXPECT_FALSE(snapshot.has_api_key);
        EXPECT_FALSE(snapshot.secure_storage_available);
        const std::string text =
            "Player secure credential storage is unavailable: Couldn't access platform storage: no bus";
        EXPECT_EQ(snapshot.secure_storage_error, text);
        EXPECT_EQ(api_key_store_handle(*f.state).error().display(), text);
    }
    {
        SCOPED_TRACE("read fails");
        CoreFixture f;
        f.start();
        f.credentials->fail_read("Platform failure: denied");
        auto snapshot = state_snapshot(*f.state);
        EXPECT_FALSE(snapshot.has_api_key);
        EXPECT_FALSE(snapshot.secure_storage_available);
        EXPECT_EQ(snapshot.secure_storage_error,
                  "Player secure credential storage is unavailable: Platform failure: denied");
    }
    {
        SCOPED_TRACE("no key, then a blank one, then a key");
        CoreFixture f;
        f.start();
        EXPECT_FALSE(state_snapshot(*f.state).has_api_key);
        f.put_key(" \t");
        EXPECT_FALSE(state_snapshot(*f.state).has_api_key);
        f.put_key(key);
        auto snapshot = state_snapshot(*f.state);
        EXPECT_TRUE(snapshot.has_api_key);
        EXPECT_TRUE(snapshot.secure_storage_available);
        EXPECT_FALSE(snapshot.secure_storage_error);
        EXPECT_EQ(snapshot.to_json_text().find(key), std::string::npos);
        EXPECT_TRUE(api_key_store_handle(*f.state).has_value());
    }
}

TEST(SetUiStatus, AbsentMessageClearsThePreviousOne) {
    CoreFixture f;
    f.start();
    set_ui_status(*f.state, PlayerView::Error, "Runtime name is missing.");
    EXPECT_EQ(state_snapshot(*f.state).error, "Runtime name is missing.");
    set_ui_status(*f.state, PlayerView::Connecting);
    auto snapshot = state_snapshot(*f.state);
    EXPECT_EQ(snapshot.view, PlayerView::Connecting);
    EXPECT_FALSE(snapshot.error);
}

TEST(StateSnapshot, SeesOldOrNewConfigurationNeverAMixture) {
    CoreFixture f;
    f.start();
    model::PlayerConfig a = model::PlayerConfig::defaults();
    model::PlayerConfig b = a;
    b.runtime_origin = "https://device.example";
    b.language = model::PlayerLanguage::Zh;
    b.theme = model::PlayerTheme::Dark;

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            const model::PlayerConfig& next = i % 2 ? a : b;
            (void)modify_player_config(*f.state, [&](model::PlayerConfig& c) -> std::expected<void, PlayerError> {
                c = next;
                return {};
            });
        }
        done = true;
    });
    while (!done) {
        const auto config = state_snapshot(*f.state).config;
        ASSERT_TRUE(config == a || config == b);
    }
    writer.join();
}

// A store whose reads wait until the test lets them go, as a keyring behind a prompt does.
class StalledStore final : public platform::ApiKeyStore {
public:
    std::expected<std::optional<std::string>, platform::CredentialError> read_api_key() override {
        ++reads;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
        return std::optional<std::string>("k");
    }
    std::expected<void, platform::CredentialError> store_api_key(std::string_view) override { return {}; }
    std::expected<void, platform::CredentialError> delete_api_key() override { return {}; }
    void release() {
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        released.notify_all();
    }

    std::atomic<int> reads{0};
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
};

TEST(BoundedReadApiKeyStore, StalledReadIsAnsweredAsUnavailable) {
    auto inner = std::make_shared<StalledStore>();
    BoundedReadApiKeyStore store(inner, std::chrono::milliseconds(20));
    auto first = store.read_api_key();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().detail, "Couldn't access platform storage: no answer within 20 ms");
    // A second read joins the stalled one instead of piling up threads behind the prompt.
    EXPECT_FALSE(store.read_api_key().has_value());
    EXPECT_EQ(inner->reads.load(), 1);

    inner->release();
    std::expected<std::optional<std::string>, platform::CredentialError> later =
        std::unexpected(platform::CredentialError{});
    for (int i = 0; i < 500 && !later; ++i) later = store.read_api_key();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(**later, "k");
}

TEST(BoundedReadApiKeyStore, WaitingReadOutlastsTheLimitAndJoinsTheReadUnderWay) {
    auto inner = std::make_shared<StalledStore>();
    BoundedReadApiKeyStore store(inner, std::chrono::milliseconds(20));
    auto waiting = std::async(std::launch::async, [&] { return store.read_api_key_waiting(); });
    // A bounded read meanwhile gives up on the same read: the limit has passed for both.
    EXPECT_FALSE(store.read_api_key().has_value());
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    inner->release();
    auto answer = waiting.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(**answer, "k");
    EXPECT_EQ(inner->reads.load(), 1);
}

TEST(BoundedReadApiKeyStore, StopWaitingLetsWaitingReadsGo) {
    auto inner = std::make_shared<StalledStore>();
    BoundedReadApiKeyStore store(inner, std::chrono::milliseconds(20));
    auto waiting = std::async(std::launch::async, [&] { return store.read_api_key_waiting(); });
    EXPECT_FALSE(store.read_api_key().has_value());  // the read is under way
    store.stop_waiting();
    const std::string closing = "Couldn't access platform storage: the Player is closing";
    auto answer = waiting.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().detail, closing);
    auto later = store.read_api_key_waiting();
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().detail, closing);
    inner->release();
}

TEST(BoundedReadApiKeyStore, GoingWhileAReadIsStalledLeavesTheReadToEndOnItsOwn) {
    auto inner = std::make_shared<StalledStore>();
    {
        BoundedReadApiKeyStore store(inner, std::chrono::milliseconds(20));
        EXPECT_FALSE(store.read_api_key().has_value());
    }  // does not wait for the keyring
    EXPECT_EQ(inner.use_count(), 2) << "the reading thread holds the keyring it reads";

    inner->release();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (inner.use_count() > 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(inner.use_count(), 1) << "the reading thread ended and let go of the keyring";
}

// The exit dismisses the keyring's prompts: a save behind one (a pool thread the exit joins) ends.
TEST(BoundedReadApiKeyStore, StopWaitingEndsASaveBehindAPrompt) {
    auto gated = std::make_shared<platform::GatedCredentialStore>(std::make_shared<platform::FakeCredentialStore>(),
                                                                  platform::GatedCredentialStore::Gate::Writes);
    BoundedReadApiKeyStore store(platform::make_api_key_store(gated), std::chrono::milliseconds(20));
    auto saving = std::async(std::launch::async, [&] { return store.store_api_key("sk-new"); });
    ASSERT_TRUE(gated->wait_for_caller());
    store.stop_waiting();
    auto saved = saving.get();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().detail, "Couldn't access platform storage: Operation was cancelled");
}

}  // namespace
}  // namespace quinlet::player
