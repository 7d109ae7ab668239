#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "core_fixture.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/fake_shell.hpp"
#include "player/context/player_context.hpp"
#include "player/core/bounded_api_key_store.hpp"
#include "player/core/player_commands.hpp"

namespace quinlet::player {
namespace {

using json = model::JsonValue;
using testing::CoreFixture;

const std::string settings_url = "quinlet://localhost/index.html";
const std::string refused = "This Player command is available only to the bundled settings UI.";

struct Called {
    bool handled = false;
    std::optional<platform::shell::CommandResult> result;
};

// A call under way: whether the handler took it, and its answer once one came.
struct Sent {
    bool handled = false;
    std::shared_future<platform::shell::CommandResult> answer;

    bool answered() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // The limit only guards against a hang.
    std::optional<platform::shell::CommandResult> wait() const {
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }
};

struct CommandFixture : CoreFixture {
    AsyncCommandBodies bodies;
    // Declared after the state's owner: stopped, with the tasks that hold the state, first.
    platform::Runtime runtime;

    void start(bool store_available = true) {
        CoreFixture::start(store_available);
        state->runtime = &runtime;
    }
    void start_with(ApiKeyStoreSlot slot) {
        auto made = init_player_state(config_path, testing::services_with(std::move(slot)));
        ASSERT_TRUE(made.has_value()) << made.error().display();
        state = std::move(*made);
        state->runtime = &runtime;
    }

    Sent send(const std::string& command, json args = json::object(), std::string label = context::main_window_label,
              std::string url = settings_url, std::optional<std::string> url_failure = std::nullopt) {
        auto webview = std::make_shared<platform::shell::FakeWebview>(std::move(label), std::move(url));
        webview->fail_calls_with = std::move(url_failure);
        auto promise = std::make_shared<std::promise<platform::shell::CommandResult>>();
        Sent sent{.answer = promise->get_future().share()};
        platform::shell::CommandCall call{
            command, std::move(args), webview,
            platform::shell::CommandResponder([promise](platform::shell::CommandResult r) { promise->set_value(r); })};
        sent.handled = player_invoke_handler(state, nullptr, bodies, call);
        return sent;
    }

    // Sends and waits for the answer of a handled call.
    Called call(const std::string& command, json args = json::object(), std::string label = context::main_window_label,
                std::string url = settings_url, std::optional<std::string> url_failure = std::nullopt) {
        const Sent sent = send(command, std::move(args), std::move(label), std::move(url), std::move(url_failure));
        return Called{sent.handled, sent.handled ? sent.wait() : std::nullopt};
    }
};

TEST(RequireSettingsUi, GuardTable) {
    struct Case {
        std::string label;
        std::string url;
        std::optional<std::string> url_failure;
        std::optional<std::string> error;  // nothing: admitted
    };
    const std::vector<Case> cases = {
        {context::main_window_label, settings_url, std::nullopt, std::nullopt},
        {context::main_window_label, "quinlet://localhost/assets/view.html?x=1#top", std::nullopt, std::nullopt},
        {context::main_window_label, "https://localhost/index.html", std::nullopt, refused},
        {context::main_window_label, "quinlet://localhost:8080/index.html", std::nullopt, refused},
        {context::main_window_label, "https://device.example/", std::nullopt, refused},
        {"other", settings_url, std::nullopt, refused},
        {"Main", settings_url, std::nullopt, refused},
        {context::main_window_label, settings_url, "runtime error: webview is gone", "runtime error: webview is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.url);
        platform::shell::FakeWebview webview(c.label, c.url);
        webview.fail_calls_with = c.url_failure;
        auto admitted = require_settings_ui(webview);
        if (c.error) {
            ASSERT_FALSE(admitted.has_value());
            EXPECT_EQ(admitted.error(), *c.error);
        } else {
            EXPECT_TRUE(admitted.has_value());
        }
    }
    EXPECT_EQ(refused.size(), 65u);
}

TEST(PlayerInvokeHandler, EverySettingsCommandIsGuarded) {
    CommandFixture f;
    f.start();
    // The one command a page other than the settings UI may call; the bridge admits its caller itself.
    const std::set<std::string_view> any_page = {"player_bridge_call"};
    // Arguments that pass the readers that run before the guard.
    const std::map<std::string_view, json> arguments = {
        {"save_player_settings", {{"request", {{"section", "display"}, {"language", "en"}, {"theme", "dark"}}}}},
        {"discover_player_models",
         {{"request", {{"endpoint", "https://models.example/v1"}, {"useStoredApiKey", true}}}}},
    };
    const json connection_refusal = {{"detail", refused}, {"identityChanged", false}, {"retryable", false}};
    for (const auto& command : own_commands()) {
        if (any_page.contains(command.name)) continue;
        SCOPED_TRACE(command.name);
        EXPECT_EQ(command.caller, context::CommandCaller::SettingsUi);
        const auto args = arguments.contains(command.name) ? arguments.at(command.name) : json::object();
        // From a runtime page, and from the settings UI's URL in another window.
        for (const auto& [label, url] :
             {std::pair<std::string, std::string>{context::main_window_label, "https://device.example/"},
              {"other", settings_url}}) {
            auto called = f.call(std::string(command.name), args, label, url);
            ASSERT_TRUE(called.handled);
            ASSERT_TRUE(called.result.has_value());
            ASSERT_FALSE(called.result->has_value());
            // The connection commands answer their refusal as a connection error.
            EXPECT_TRUE(called.result->error() == json(refused) || called.result->error() == connection_refusal)
                << called.result->error().dump();
        }
    }
    EXPECT_FALSE(f.state->connection_token.is_cancelled());
    EXPECT_FALSE(std::filesystem::exists(f.config_path));
    auto connect = f.call("connect_runtime", json::object(), "other");
    ASSERT_FALSE(connect.result->has_value());
    EXPECT_EQ(connect.result->error(), connection_refusal);
}

TEST(PlayerInvokeHandler, SettingsCommandsAnswer) {
    CommandFixture f;
    f.start();
    f.put_key("sk-secret-1");

    auto saved = f.call("save_player_settings",
                        {{"request", {{"section", "device"}, {"runtimeOrigin", "https://Device.example/"}}}});
    ASSERT_TRUE(saved.result->has_value()) << saved.result->error().dump();
    EXPECT_EQ((**saved.result)["config"]["runtimeOrigin"], "https://device.example");
    EXPECT_EQ((**saved.result)["view"], "settings");
    EXPECT_EQ((**saved.result)["hasApiKey"], true);
    EXPECT_EQ(platform::shell::json_text(**saved.result).find("sk-secret-1"), std::string::npos);

    auto bad = f.call("save_player_settings", {{"request", {{"section", "device"}, {"runtimeOrigin", "x"}}}});
    EXPECT_EQ(bad.result->error(),
              "Player configuration is invalid: VovorarUraz must be a complete HTTP or HTTPS origin");

    auto loaded = f.call("load_player_state");
    EXPECT_EQ(**loaded.result, **saved.result);

    EXPECT_EQ(*f.call("forget_runtime_identity").result, platform::shell::CommandResult(json(nullptr)));
    EXPECT_EQ(*f.call("cancel_runtime_connection").result, platform::shell::CommandResult(json(nullptr)));
    EXPECT_TRUE(f.state->connection_token.is_cancelled());
}

TEST(PlayerInvokeHandler, ArgumentsAreTakenBeforeTheGuard) {
    CommandFixture f;
    f.start();
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"save_player_settings", json::object(),
         "invalid args `request` for command `save_player_settings`: command save_player_settings missing "
         "required key request"},
        {"discover_player_models",
         {{"request", {{"endpoint", 1}}}},
         "invalid args `request` for command `discover_player_models`: invalid type: integer `1`, expected a "
         "string"},
        {"player_bridge_call",
         {{"handlerName", 5}, {"args", json::array()}},
         "invalid args `handlerName` for command `player_bridge_call`: invalid type: integer `5`, expected a "
         "string"},
        {"player_bridge_call",
         {{"handlerName", "quinletPlayerCapture"}},
         "invalid args `args` for command `player_bridge_call`: command player_bridge_call missing required key "
         "args"},
        {"player_bridge_call",
         {{"handlerName", "quinletPlayerCapture"}, {"args", {{"a", 1}}}},
         "invalid args `args` for command `player_bridge_call`: invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // Called from a runtime page: the argument text still comes first.
        auto called = f.call(c.command, c.args, context::main_window_label, "https://device.example/");
        ASSERT_TRUE(called.handled);
        EXPECT_EQ(*called.result, platform::shell::CommandResult(std::unexpected(json(c.error))));
    }
}

TEST(PlayerInvokeHandler, BridgeCallReachesItsBodyUnguarded) {
    CommandFixture f;
    f.start();
    std::optional<std::pair<std::string, std::size_t>> seen;
    f.bodies.player_bridge_call = [&](std::shared_ptr<PlayerState>, CommandContext context, std::string name,
                                      std::vector<model::JsonValue> args, platform::shell::CommandResponder responder) {
        seen = {name, args.size()};
        EXPECT_EQ(context.webview->current_url().value(), "https://device.example/pages/app");
        responder.resolve(nullptr);
    };
    auto called = f.call("player_bridge_call", {{"handlerName", "quinletPlayerGetAiConfig"}, {"args", json::array()}},
                         context::main_window_label, "https://device.example/pages/app");
    EXPECT_EQ(*called.result, platform::shell::CommandResult(json(nullptr)));
    EXPECT_EQ(seen, (std::pair<std::string, std::size_t>{"quinletPlayerGetAiConfig", 0}));

    auto unknown = f.call("load_player_State");
    EXPECT_FALSE(unknown.handled);
    EXPECT_FALSE(unknown.result.has_value());
}

const json custom_ai = {
    {"enabled", true},
    {"provider", "custom"},
    {"endpoint", "https://models.example/v1"},
    {"api", "openai-completions"},
    {"model", {{"id", "m"}, {"reasoning", false}, {"input", {"text"}}, {"contextWindow", 8000}, {"maxTokens", 512}}}};
const json key_save = {
    {"request",
     {{"section", "assistant"}, {"ai", custom_ai}, {"apiKeyUpdate", {{"action", "replace"}, {"value", "sk-new"}}}}}};

TEST(PlayerInvokeHandler, SaveWaitingOnTheKeyringHoldsNoCaller) {
    CommandFixture f;
    f.put_key("sk-old");
    auto gated =
        std::make_shared<platform::GatedCredentialStore>(f.credentials, platform::GatedCredentialStore::Gate::Writes);
    f.start_with(platform::make_api_key_store(gated));
    const json display_save = {{"request", {{"section", "display"}, {"language", "zh"}, {"theme", "dark"}}}};

    // The caller (the window's main loop) is free again while the store waits.
    const Sent key = f.send("save_player_settings", key_save);
    ASSERT_TRUE(key.handled);
    ASSERT_TRUE(gated->wait_for_caller());
    EXPECT_FALSE(key.answered());
    // A save sent meanwhile waits its turn: it answers what the first one stored.
    const Sent display = f.send("save_player_settings", display_save);
    ASSERT_TRUE(display.handled);
    gated->open();

    auto key_answer = key.wait();
    ASSERT_TRUE(key_answer.has_value() && key_answer->has_value()) << (key_answer ? key_answer->error().dump() : "");
    EXPECT_EQ((**key_answer)["hasApiKey"], true);
    auto display_answer = display.wait();
    ASSERT_TRUE(display_answer.has_value() && display_answer->has_value());
    EXPECT_EQ((**display_answer)["config"]["ai"]["endpoint"], "https://models.example/v1");
    EXPECT_EQ((**display_answer)["config"]["theme"], "dark");
    EXPECT_EQ(f.stored_key(), "sk-new");
}

TEST(PlayerInvokeHandler, SaveWaitsForTheUsersAnswerToAnUnlockPromptPastTheReadLimit) {
    CommandFixture f;
    f.put_key("sk-old");
    auto gated =
        std::make_shared<platform::GatedCredentialStore>(f.credentials, platform::GatedCredentialStore::Gate::Reads);
    // The limit passes once while the prompt is up; the answer's own read must fit in it on a busy machine.
    f.start_with(
        std::make_shared<BoundedReadApiKeyStore>(platform::make_api_key_store(gated), std::chrono::milliseconds(500)));

    const Sent key = f.send("save_player_settings", key_save);
    ASSERT_TRUE(key.handled);
    ASSERT_TRUE(gated->wait_for_caller());
    // The page's snapshot waits for the same answer: a key behind a prompt is not "no key".
    const Sent loaded = f.send("load_player_state");
    ASSERT_TRUE(loaded.handled);
    EXPECT_EQ(loaded.answer.wait_for(std::chrono::seconds(2)), std::future_status::timeout)
        << "the snapshot gave up on the prompt";
    EXPECT_FALSE(key.answered()) << "the save gave up on the prompt";
    EXPECT_EQ(f.stored_key(), "sk-old");

    gated->open();
    auto answer = key.wait();
    ASSERT_TRUE(answer.has_value() && answer->has_value()) << (answer ? answer->error().dump() : "");
    EXPECT_EQ((**answer)["hasApiKey"], true);
    EXPECT_EQ(f.stored_key(), "sk-new");
    auto snapshot = loaded.wait();
    ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
    EXPECT_EQ((**snapshot)["secureStorageAvailable"], true);
    EXPECT_EQ((**snapshot)["hasApiKey"], true);
}

}  // namespace
}  // namespace quinlet::player
