/*
 * Tests start-up argument parsing and the handling of a second start of the Player.
 * `parse_launch_arguments` is checked against a table of argument lists, each giving either a
 * normalized origin or an error's display text. `SecondStart` opens a fixture whose config holds a
 * stored origin and identity, with the settings view and a chosen page shown. It then passes new
 * arguments to `handle_second_instance` and checks four things: the window requests, the UI status
 * and page load count, the config, and any return to the settings page.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "connection_fixture.hpp"
#include "player/connection/launch_options.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player::testing {
namespace {

using json = model::JsonValue;
using Args = std::vector<std::string>;

// These rows show three parsing rules. `-psn_` arguments are ignored, even bare. A single
// `--runtime-origin` value is trimmed, lowercased and loses a default port and trailing slash.
// Anything else is rejected, with the offending argument appended to the text.
TEST(LaunchArguments, Table) {
    struct Case {
        Args args;
        std::optional<std::string> origin;
        std::optional<std::string> error;  // the display text
    };
    // The prefix of every unexpected-argument error; an empty argument leaves exactly this text.
    const std::string bad = "Player configuration is invalid: Unexpected Player launch argument: ";
    const std::vector<Case> cases = {
        {{"player"}, std::nullopt, std::nullopt},
        {{"player", "-psn_0_12345"}, std::nullopt, std::nullopt},
        {{"player", "-psn_"}, std::nullopt, std::nullopt},
        {{"player", "--runtime-origin", "  HTTPS://Device.Example:443/ "}, "https://device.example", std::nullopt},
        {{"player", "--runtime-origin", "http://127.0.0.1:8080"}, "http://127.0.0.1:8080", std::nullopt},
        {{"player", "--runtime-origin", "http://a.example", "--runtime-origin", "http://b.example"},
         std::nullopt,
         bad + "--runtime-origin"},
        {{"player", "--runtime-origin"},
         std::nullopt,
         "Player configuration is invalid: --runtime-origin requires an HTTP/HTTPS origin"},
        {{"player", "--runtime-origin", "https://device.example/path"},
         std::nullopt,
         "Player configuration is invalid: VovorarUraz must contain only an HTTP or HTTPS origin"},
        {{"player", "--runtime-origin", "--verbose"},
         std::nullopt,
         "Player configuration is invalid: VovorarUraz must be a complete HTTP or HTTPS origin"},
        {{"player", "--runtime-origin=http://a.example"}, std::nullopt, bad + "--runtime-origin=http://a.example"},
        {{"player", "-v"}, std::nullopt, bad + "-v"},
        {{"player", ""}, std::nullopt, bad},
        {{"player", "--verbose"}, std::nullopt, bad + "--verbose"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Bracketing each argument keeps empty arguments visible in the trace.
        for (const auto& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto parsed = parse_launch_arguments(c.args);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().display(), *c.error);
        } else {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
            EXPECT_EQ(*parsed, c.origin);
        }
    }
}

// The origin the second-start config stores before each test.
const std::string stored = "https://device.example";
using platform::shell::WindowRequest;
// A second start brings the window forward with these three requests, in this order.
const std::vector<std::pair<std::string, WindowRequest>> brought_forward = {
    {context::main_window_label, WindowRequest::Restore},
    {context::main_window_label, WindowRequest::Show},
    {context::main_window_label, WindowRequest::Focus}};

// Holds the diagnostics stream that `handle_second_instance` writes to, so tests can check what it
// printed.
struct SecondStart : ShellFixture {
    std::ostringstream diagnostics;
    // The view is set to Settings and main shows `shown_url`, so each test can control which page
    // counts as already shown.
    void open_stored(const std::string& shown_url) {
        write_config(json(stored).dump(),
                     json{{"instanceId", "11111111-2222-4333-8444-555555555555"}, {"name", "D"}}.dump());
        open();
        set_ui_status(*state, PlayerView::Settings);
        main->set_url(shown_url);
    }
    void second(Args args) { handle_second_instance(shell, std::move(args), "/tmp", diagnostics); }
    // A later start that does return to the settings: a navigation an earlier start began comes before its own.
    void expect_no_earlier_navigation() {
        second({"player", "--runtime-origin", "http://127.0.0.1:8123"});
        ASSERT_TRUE(eventually([&] { return !main->navigations().empty(); }));
        // The list holds only the settings root, so the earlier second start made no navigation of
        // its own.
        EXPECT_EQ(main->navigations(), std::vector<std::string>{settings_root});
    }
};

TEST(SecondStart, WithoutArgumentsOnlyBringsTheWindowForward) {
    SecondStart f;
    f.open_stored(stored + "/pages/a");
    f.second({"player"});
    EXPECT_EQ(f.shell.window_requests(), brought_forward);
    EXPECT_EQ(f.status().view, PlayerView::Settings);
    // A generation of 0 shows that no page load was counted.
    EXPECT_EQ(f.state->page_load_generation.load(), 0u);
    f.expect_no_earlier_navigation();
}

TEST(SecondStart, TheStoredOriginAlreadyShownChangesNothing) {
    SecondStart f;
    f.open_stored(stored + "/pages/a");
    const std::string before = read_file(f.config_path);
    // Differs from the stored origin only in case and trailing slash, so it normalizes to the same
    // origin.
    f.second({"player", "--runtime-origin", "https://DEVICE.example/"});
    EXPECT_EQ(f.shell.window_requests(), brought_forward);
    EXPECT_EQ(f.status().view, PlayerView::Settings);
    EXPECT_EQ(read_file(f.config_path), before);
    f.expect_no_earlier_navigation();
}

TEST(SecondStart, AnOriginAppliedReturnsToTheSettingsUi) {
    struct Case {
        std::string name;
        std::string shown;
        std::string origin;
        bool identity_kept;
    };
    // The first row shows that even the stored origin is applied again while the settings UI is
    // shown. Only a new origin drops the stored identity.
    const std::vector<Case> cases = {
        {"stored origin while the settings UI shows", "quinlet://localhost/index.html", stored, true},
        {"another origin", stored + "/", "http://127.0.0.1:8123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondStart f;
        f.open_stored(c.shown);
        platform::CancellationToken ai_token;
        // Registers a running AI request under the requests lock on the state's runtime, so the
        // test can check that applying an origin cancels it.
        platform::block_on(*f.state->runtime, [&]() -> platform::Task<void> {
            auto requests = co_await f.state->running_ai_requests.lock();
            (void)register_ai_request(*requests, {"r1", "key", ai_token});
        }());
        f.second({"player", "--runtime-origin", c.origin});
        EXPECT_EQ(f.shell.window_requests(), brought_forward);
        EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Connecting, std::nullopt}));
        // One page load, the return to the settings page.
        EXPECT_EQ(f.state->page_load_generation.load(), 1u);
        const auto config = config_snapshot(*f.state);
        EXPECT_EQ(config.runtime_origin, c.origin);
        EXPECT_EQ(config.runtime_identity.has_value(), c.identity_kept);
        // The new origin is also persisted to the file, not only held in memory.
        EXPECT_EQ(read_player_config(f.config_path)->runtime_origin, c.origin);
        ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
        EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});
        EXPECT_TRUE(ai_token.is_cancelled());
    }
}

TEST(SecondStart, ARefusedArgumentIsShownAndTheWindowStays) {
    SecondStart f;
    f.open_stored(stored + "/");
    const std::string before = read_file(f.config_path);
    f.second({"player", "--runtime-origin", "ftp://device.example"});
    // A rejected argument makes no window requests.
    EXPECT_TRUE(f.shell.window_requests().empty());
    EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error,
                                          "Player configuration is invalid: VovorarUraz must contain only an HTTP "
                                          "or HTTPS origin"}));
    // Showing the error takes one return to the settings page.
    EXPECT_EQ(f.state->page_load_generation.load(), 1u);
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});
    EXPECT_EQ(read_file(f.config_path), before);
}

TEST(SecondStart, BeforeTheWindowExists) {
    {
        // No state either: one line on the diagnostics stream.
        platform::shell::FakeShell shell({}, {});
        std::ostringstream diagnostics;
        handle_second_instance(shell, {"player"}, "/", diagnostics);
        // With no state to hold a status, the failure is printed to the diagnostics stream.
        EXPECT_EQ(diagnostics.str(), "Failed to open Player: Player window is not ready.\n");
    }
    SecondStart f;
    // The state is registered but no main window is built.
    f.start();
    f.shell.manage_state(f.state);
    f.second({"player"});
    EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error, "Player window is not ready."}));
    // Once a state exists, the failure goes to the UI status and nothing is printed.
    EXPECT_EQ(f.diagnostics.str(), "");
    EXPECT_TRUE(f.shell.window_requests().empty());
}

}  // namespace
}  // namespace quinlet::player::testing
