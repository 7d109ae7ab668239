// Command admission through the fake shell and the real permission table of the context.
#include <gtest/gtest.h>

#include "platform/shell/fake_shell.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_commands.hpp"

namespace quinlet::platform::shell {
namespace {

class PermissionTest : public ::testing::Test {
protected:
    PermissionTest()
        : context_(player::context::create_app_context({}, player::own_commands())),
          shell_(context_.manifests, context_.resolved_grants) {
        shell_.set_command_handler([this](CommandCall& call) {
            if (call.command == "nope") return false;
            handled_.push_back(call.command);
            call.responder.resolve("ran " + call.command);
            return true;
        });
        WindowSpec spec;
        spec.label = "main";
        spec.start_page = "index.html";
        EXPECT_TRUE(shell_.build_main_window(std::move(spec)));
    }

    player::context::AppContext context_;
    FakeShell shell_;
    std::vector<std::string> handled_;
};

struct AdmissionCase {
    std::string label;
    std::string url;
    std::string command;
    bool admitted;
};

TEST_F(PermissionTest, AdmitsOnlyWhatTheCapabilitiesGrant) {
    ASSERT_TRUE(shell_.add_runtime_capability(
        {"runtime-bridge-1", {"main"}, {"http://127.0.0.1:8080/*"}, {"allow-player-bridge-call"}}));
    shell_.open_window("other", "quinlet://localhost/index.html");

    const std::string settings = "quinlet://localhost/index.html";
    const std::string runtime = "http://127.0.0.1:8080/pages/app";
    std::vector<AdmissionCase> cases = {
        {"main", settings, "player_bridge_call", false},
        {"main", "quinlet://localhost/", "load_player_state", true},
        {"main", "quinlet://localhost/deep/link", "save_player_settings", true},
        {"main", "quinlet://elsewhere/index.html", "load_player_state", false},
        {"main", "quinlet://localhost:1/index.html", "load_player_state", false},
        {"other", settings, "load_player_state", false},
        {"main", runtime, "player_bridge_call", true},
        {"main", "http://127.0.0.1:8080/", "player_bridge_call", true},
        {"main", runtime, "load_player_state", false},
        {"main", runtime, "connect_runtime", false},
        {"other", runtime, "player_bridge_call", false},
        {"main", "http://127.0.0.1:8081/", "player_bridge_call", false},
        {"main", "http://127.0.0.1:80801/", "player_bridge_call", false},
        {"main", "http://127.0.0.1:8080@evil.test/", "player_bridge_call", false},
        {"main", "https://127.0.0.1:8080/", "player_bridge_call", false},
    };
    // Every settings command of the table from the settings UI; none from a runtime page.
    for (const auto& command : player::own_commands()) {
        if (command.caller != player::context::CommandCaller::SettingsUi) continue;
        cases.push_back({"main", settings, std::string(command.name), true});
        cases.push_back({"main", runtime, std::string(command.name), false});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.url + " " + c.command);
        shell_.webview(c.label)->set_url(c.url);
        auto result = shell_.call(c.label, c.command);
        ASSERT_TRUE(result.has_value());
        if (c.admitted) {
            EXPECT_EQ(*result, CommandResult("ran " + c.command));
        } else {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error(), "Command " + c.command + " not allowed by ACL");
        }
    }
}

TEST_F(PermissionTest, RuntimePageHasNoBridgeBeforeItsGrant) {
    shell_.webview("main")->set_url("http://127.0.0.1:8080/");
    auto result = shell_.call("main", "player_bridge_call");
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error(), "Command player_bridge_call not allowed by ACL");
    EXPECT_TRUE(handled_.empty());
}

TEST_F(PermissionTest, UnknownCommandIsNotFound) {
    auto result = shell_.call("main", "nope");
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error(), "Command nope not found");
}

TEST_F(PermissionTest, ErrorValuesReachThePageAsTheyStand) {
    model::JsonValue connection_error = {
        {"detail", "Runtime name is missing."}, {"identityChanged", false}, {"retryable", false}};
    shell_.set_command_handler([&](CommandCall& call) {
        // Answered later, from the queue, as an asynchronous command does.
        shell_.main_queue().post([responder = call.responder, connection_error] {
            responder.reject(connection_error);
            responder.resolve("a second answer is dropped");
        });
        return true;
    });
    auto result = shell_.call("main", "connect_runtime");
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error(), connection_error);
}

TEST_F(PermissionTest, UnknownPermissionInACapabilityIsRefused) {
    auto added = shell_.add_runtime_capability({"x", {"main"}, {"http://127.0.0.1:1/*"}, {"allow-everything"}});
    EXPECT_FALSE(added);
    EXPECT_TRUE(shell_.capabilities().empty());
}

TEST(ShellTexts, MatchTheShellWording) {
    EXPECT_EQ(invalid_args_text("request", "save_player_settings", missing_key_text("save_player_settings", "request")),
              "invalid args `request` for command `save_player_settings`: command save_player_settings missing "
              "required key request");
    EXPECT_EQ(json_text(model::JsonValue("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(AppDirs, FollowXdgWithHomeFallback) {
    struct Case {
        const char* config;
        const char* data;
        const char* home;
        std::string want_config;
        std::string want_data;
    };
    const std::string id = "ai.halvo.quinlet.player";
    std::vector<Case> cases = {
        {"/x/config", "/x/data", "/home/u", "/x/config/" + id, "/x/data/" + id},
        {nullptr, nullptr, "/home/u", "/home/u/.config/" + id, "/home/u/.local/share/" + id},
        {"relative", "", "/home/u", "/home/u/.config/" + id, "/home/u/.local/share/" + id},
        {nullptr, nullptr, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_DATA_HOME", c.data);
        set("HOME", c.home);
        auto config = xdg_config_dir(id);
        auto data = xdg_data_dir(id);
        EXPECT_EQ(config ? config->string() : "", c.want_config);
        EXPECT_EQ(data ? data->string() : "", c.want_data);
    }
}

}  // namespace
}  // namespace quinlet::platform::shell

namespace quinlet::platform::shell {
namespace {

TEST(FakeShellPages, NavigationHandlerDecidesAndLoadsFireAroundTheCommit) {
    FakeShell shell({}, {});
    std::vector<std::string> seen;
    WindowSpec spec;
    spec.label = "main";
    spec.start_page = "index.html";
    spec.on_navigation = [&](const std::string& url) {
        seen.push_back("navigate " + url);
        return !url.starts_with("https://outside.test");
    };
    spec.on_page_load = [&](Webview& webview, const PageLoadEvent& event) {
        seen.push_back((event.kind == PageLoadKind::Started ? "started " : "finished ") + event.url + " at " +
                       webview.current_url().value_or("?"));
    };
    ASSERT_TRUE(shell.build_main_window(spec));
    EXPECT_FALSE(shell.build_main_window(spec));  // one window per label

    EXPECT_FALSE(shell.load_page("main", "https://outside.test/"));
    EXPECT_TRUE(shell.load_page("main", "http://127.0.0.1:8080/"));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "navigate https://outside.test/",
                        "navigate http://127.0.0.1:8080/",
                        "started http://127.0.0.1:8080/ at quinlet://localhost/index.html",
                        "finished http://127.0.0.1:8080/ at http://127.0.0.1:8080/",
                    }));
    EXPECT_EQ(shell.webview_current_url("main"), "http://127.0.0.1:8080/");
    EXPECT_FALSE(shell.eval_in_webview("other", "1"));
}

}  // namespace
}  // namespace quinlet::platform::shell
