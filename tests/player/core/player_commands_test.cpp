#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "platform/shell/fake_shell.hpp"
#include "player/core/player_commands.hpp"

namespace quinlet::player {
namespace {

using json = model::JsonValue;
using testing::CoreFixture;

const std::string settings_url = "quinlet://localhost/index.html";
const std::string refused = "This Player command is available only to the bundled settings UI.";

struct Called {
    bool handled = false;
    std::optional<shell::CommandResult> result;
};

struct CommandFixture : CoreFixture {
    AsyncCommandBodies bodies;

    Called call(const std::string& command, json args = json::object(), std::string label = "main",
                std::string url = settings_url, std::optional<std::string> url_failure = std::nullopt) {
        auto webview = std::make_shared<shell::FakeWebview>(std::move(label), std::move(url));
        webview->fail_calls_with = std::move(url_failure);
        auto called = std::make_shared<Called>();
        shell::CommandCall call{command, std::move(args), webview,
                                shell::CommandResponder([called](shell::CommandResult r) { called->result = r; })};
        called->handled = player_invoke_handler(state, nullptr, bodies, call);
        return *called;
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
        {"main", settings_url, std::nullopt, std::nullopt},
        {"main", "quinlet://localhost/assets/view.html?x=1#top", std::nullopt, std::nullopt},
        {"main", "https://localhost/index.html", std::nullopt, refused},
        {"main", "quinlet://localhost:8080/index.html", std::nullopt, refused},
        {"main", "https://device.example/", std::nullopt, refused},
        {"other", settings_url, std::nullopt, refused},
        {"Main", settings_url, std::nullopt, refused},
        {"main", settings_url, "runtime error: webview is gone", "runtime error: webview is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.url);
        shell::FakeWebview webview(c.label, c.url);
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
    const json request = {{"request", {{"section", "display"}, {"language", "en"}, {"theme", "dark"}}}};
    for (const std::string command : {"load_player_state", "save_player_settings", "forget_runtime_identity",
                                      "cancel_runtime_connection", "discover_runtimes"}) {
        SCOPED_TRACE(command);
        auto called = f.call(command, request, "main", "https://device.example/");
        ASSERT_TRUE(called.handled);
        ASSERT_TRUE(called.result.has_value());
        EXPECT_EQ(*called.result, shell::CommandResult(std::unexpected(json(refused))));
    }
    EXPECT_FALSE(f.state->connection_token.is_cancelled());
    EXPECT_FALSE(std::filesystem::exists(f.config_path));
    // The connection command answers its refusal as a connection error.
    auto connect = f.call("connect_runtime", json::object(), "other");
    ASSERT_FALSE(connect.result->has_value());
    EXPECT_EQ(connect.result->error(), json({{"detail", refused}, {"identityChanged", false}, {"retryable", false}}));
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
    EXPECT_EQ(shell::json_text(**saved.result).find("sk-secret-1"), std::string::npos);

    auto bad = f.call("save_player_settings", {{"request", {{"section", "device"}, {"runtimeOrigin", "x"}}}});
    EXPECT_EQ(bad.result->error(),
              "Player configuration is invalid: VovorarUraz must be a complete HTTP or HTTPS origin");

    auto loaded = f.call("load_player_state");
    EXPECT_EQ(**loaded.result, **saved.result);

    EXPECT_EQ(*f.call("forget_runtime_identity").result, shell::CommandResult(json(nullptr)));
    EXPECT_EQ(*f.call("cancel_runtime_connection").result, shell::CommandResult(json(nullptr)));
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
        auto called = f.call(c.command, c.args, "main", "https://device.example/");
        ASSERT_TRUE(called.handled);
        EXPECT_EQ(*called.result, shell::CommandResult(std::unexpected(json(c.error))));
    }
}

TEST(PlayerInvokeHandler, BridgeCallReachesItsBodyUnguarded) {
    CommandFixture f;
    f.start();
    std::optional<std::pair<std::string, std::size_t>> seen;
    f.bodies.player_bridge_call = [&](std::shared_ptr<PlayerState>, CommandContext context, std::string name,
                                      std::vector<model::JsonValue> args, shell::CommandResponder responder) {
        seen = {name, args.size()};
        EXPECT_EQ(context.webview->current_url().value(), "https://device.example/pages/app");
        responder.resolve(nullptr);
    };
    auto called = f.call("player_bridge_call", {{"handlerName", "quinletPlayerGetAiConfig"}, {"args", json::array()}},
                         "main", "https://device.example/pages/app");
    EXPECT_EQ(*called.result, shell::CommandResult(json(nullptr)));
    EXPECT_EQ(seen, (std::pair<std::string, std::size_t>{"quinletPlayerGetAiConfig", 0}));

    auto unknown = f.call("load_player_State");
    EXPECT_FALSE(unknown.handled);
    EXPECT_FALSE(unknown.result.has_value());
}

}  // namespace
}  // namespace quinlet::player
