// Command admission through the fake shell and the real permission table of the program's context,
// made from the command table.
#include <gtest/gtest.h>

#include "platform/shell/fake_shell.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_commands.hpp"

namespace quinlet::player {
namespace {

using platform::shell::CommandCall;
using platform::shell::CommandResult;
using platform::shell::FakeShell;
using platform::shell::WindowSpec;

class PermissionTest : public ::testing::Test {
protected:
    PermissionTest()
        : context_(context::create_app_context({}, own_commands())),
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

    context::AppContext context_;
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
    for (const auto& command : own_commands()) {
        if (command.caller != context::CommandCaller::SettingsUi) continue;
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

}  // namespace
}  // namespace quinlet::player
