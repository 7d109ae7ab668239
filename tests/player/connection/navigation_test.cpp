/*
 * Tests window "main"'s navigation rules, page load handling and the load watchdog. The shell
 * fixture registers a window spec whose callbacks are called directly here: `on_navigation`,
 * `on_new_window`, `is_foreign` and `on_page_load`. A blocked navigation, a failure or a watchdog
 * timeout returns the window to the settings root with an error status. Each page load event
 * advances `page_load_generation` by one. A one-shot flag admits a single settings-page load, and
 * `show_settings_page` arms it again.
 */
#include <gtest/gtest.h>

#include "connection_fixture.hpp"
#include "player/connection/navigation.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player::testing {
namespace {

using json = model::JsonValue;

const std::string settings_index = "quinlet://localhost/index.html";

struct NavigationFixture : ShellFixture {
    // Stores the fixture's device origin and sets the view to Settings, the state most tests start
    // from.
    void open_with_origin(platform::Timeouts timeouts = {}) {
        write_config(json(origin).dump());
        open(timeouts);
        set_ui_status(*state, PlayerView::Settings);
    }
    // Delivers a page load event to the registered handler as if the shell reported it for window
    // "main".
    void event(platform::shell::PageLoadKind kind, const std::string& url) {
        shell.window_spec(context::main_window_label)->on_page_load(*main, {kind, url});
    }
    std::uint64_t generation() const { return state->page_load_generation.load(); }
};

TEST(NavigationRules, TheSettingsFlagAdmitsOneNavigation) {
    NavigationFixture f;
    f.open_with_origin();
    EXPECT_TRUE(f.shell.load_page(context::main_window_label, settings_index));  // the first load passes
    const auto after_first = f.generation();
    EXPECT_FALSE(f.shell.load_page(context::main_window_label, settings_index));  // refused silently
    // The refused load did not count, so the generation is unchanged.
    EXPECT_FALSE(f.shell.load_page(context::main_window_label, settings_root + "other.html"));
    EXPECT_EQ(f.generation(), after_first);
    EXPECT_EQ(f.status().view, PlayerView::Settings);

    // Navigates to the settings root and re-arms the flag, which again admits exactly one load.
    show_settings_page(*f.main, *f.state);
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});
    EXPECT_TRUE(f.shell.load_page(context::main_window_label, settings_root));
    EXPECT_FALSE(f.shell.load_page(context::main_window_label, settings_root));
}

TEST(NavigationRules, RuntimePagesPassAndForeignOnesAreReported) {
    NavigationFixture f;
    f.open_with_origin();
    for (const auto& url : std::vector<std::string>{origin + "/", origin + "/pages/a?x=1#top", origin + "/deep/path"})
        EXPECT_TRUE(f.shell.window_spec(context::main_window_label)->on_navigation(url)) << url;
    EXPECT_TRUE(f.main->navigations().empty());

    const auto before = f.generation();
    const std::string foreign = "https://elsewhere.example/a b?q=1#frag";
    EXPECT_FALSE(f.shell.window_spec(context::main_window_label)->on_navigation(foreign));
    ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
    EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error,
                                          "Blocked top-level navigation outside VovorarUraz: "
                                          "https://elsewhere.example/a%20b?q=1#frag"}));
    // The refusal returns to the settings page, and that return counts as one page load.
    EXPECT_EQ(f.generation(), before + 1);
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});

    // Same host, another port: another origin.
    EXPECT_FALSE(f.shell.window_spec(context::main_window_label)->on_navigation("https://device.example:8444/"));
    // New windows are refused even for the runtime's own origin.
    EXPECT_FALSE(f.shell.window_spec(context::main_window_label)->on_new_window(origin + "/"));
}

// The shell asks before it knows which frame navigates: the answer must leave no trace.
TEST(NavigationRules, ForeignUrlsAreToldWithoutSideEffects) {
    // Settings pages, the runtime origin's pages and its own blob URLs are not foreign.
    // Pseudo-URLs, another origin's blobs, a different port or scheme, and unparseable text are.
    const std::vector<std::pair<std::string, bool>> cases = {
        {settings_index, false},
        {settings_root + "other.html", false},
        {origin + "/", false},
        {origin + "/pages/a?x=1#top", false},
        {"blob:" + origin + "/6f1c2d3e", false},  // made by the runtime's own page
        {"about:blank", true},
        {"about:srcdoc", true},
        {"data:text/html,hi", true},
        {"javascript:location.href='https://elsewhere.example/'", true},
        {"blob:https://elsewhere.example/6f1c2d3e", true},
        {"https://device.example:8444/", true},
        {"http://device.example:8443/", true},
        {"not a url", true},
    };
    NavigationFixture f;
    f.open_with_origin();
    const auto& is_foreign = f.shell.window_spec(context::main_window_label)->is_foreign;
    ASSERT_TRUE(is_foreign);
    const auto before = f.generation();
    for (const auto& [url, foreign] : cases) EXPECT_EQ(is_foreign(url), foreign) << url;
    // Asking does not consume the one-shot settings flag.
    EXPECT_TRUE(f.state->settings_navigation_allowed.load());
    EXPECT_EQ(f.generation(), before);
    EXPECT_EQ(f.status().view, PlayerView::Settings);
    EXPECT_TRUE(f.main->navigations().empty());

    // With no origin configured, the runtime's URLs are foreign, while the settings page still is
    // not.
    NavigationFixture unset;
    unset.write_config("null");
    unset.open();
    EXPECT_TRUE(unset.shell.window_spec(context::main_window_label)->is_foreign(origin + "/"));
    EXPECT_FALSE(unset.shell.window_spec(context::main_window_label)->is_foreign(settings_index));
}

TEST(NavigationRules, AFailedReturnToSettingsIsReported) {
    NavigationFixture f;
    f.open_with_origin();
    f.main->fail_calls_with = "runtime error: the webview is gone";
    show_settings_with_error(f.shell, *f.state, "first message");
    // The failure to return replaces the original message in the status.
    EXPECT_EQ(f.status().message, "Failed to open Player settings: runtime error: the webview is gone");
    // The flag is still set after the failed navigation, so a later settings load is still
    // admitted.
    EXPECT_TRUE(f.state->settings_navigation_allowed.load());
}

TEST(LoadWatchdog, FiresOnlyForTheCurrentLoad) {
    struct Case {
        std::string name;
        std::vector<std::pair<platform::shell::PageLoadKind, std::string>> events;
        std::optional<std::string> fired_for;
    };
    using K = platform::shell::PageLoadKind;
    // The watchdog reports the URL of the latest started load that never finished. A newer start
    // disarms an older one, and a settings page arms none.
    const std::vector<Case> cases = {
        {"never finishes", {{K::Started, origin + "/slow"}}, origin + "/slow"},
        {"finishes in time", {{K::Started, origin + "/"}, {K::Finished, origin + "/"}}, std::nullopt},
        {"newer load disarms the first", {{K::Started, origin + "/a"}, {K::Started, origin + "/b"}}, origin + "/b"},
        {"settings page arms nothing", {{K::Started, settings_index}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationFixture f;
        platform::Timeouts timeouts;
        timeouts.page_load_watchdog = std::chrono::milliseconds(150);
        f.open_with_origin(timeouts);
        for (const auto& [kind, url] : c.events) f.event(kind, url);
        // Where none should fire, a watchdog armed now for the current load fires after any the
        // events armed, and only if none of them did.
        const std::string fired_for = c.fired_for.value_or(origin + "/probe");
        if (!c.fired_for)
            platform::spawn_task(*f.state->runtime, watch_page_load(f.shell, f.state, f.generation(), fired_for, {}));
        ASSERT_TRUE(eventually([&] { return !f.main->navigations().empty(); }));
        EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error,
                                              "VovorarUraz did not finish loading within 150 ms: " + fired_for}));
        EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});
        // Each event counts one page load and the timeout's return to settings adds one; for
        // example, two Started events give 3.
        EXPECT_EQ(f.generation(), c.events.size() + 1);
    }
}

TEST(PageLoadHandler, AssistantOnFinishedRuntimePagesOnly) {
    NavigationFixture f;
    f.open_with_origin();
    f.event(platform::shell::PageLoadKind::Started, settings_index);
    f.event(platform::shell::PageLoadKind::Finished, settings_index);
    f.event(platform::shell::PageLoadKind::Finished, "https://device.example:8444/");
    EXPECT_TRUE(f.main->evaluations().empty());
    // Three events, none of which injected the script.
    EXPECT_EQ(f.generation(), 3u);

    f.event(platform::shell::PageLoadKind::Finished, origin + "/pages/a");
    // Each Finished runtime page injects the script again, including a reload of the same URL.
    f.event(platform::shell::PageLoadKind::Finished, origin + "/pages/a");  // a reload injects again
    EXPECT_EQ(f.main->evaluations(), (std::vector<std::string>(2, std::string(test_assistant_script))));
    EXPECT_EQ(f.generation(), 5u);

    // A load that put up no document of its own (answered 204) leaves the page that has it.
    f.shell.window_spec(context::main_window_label)
        ->on_page_load(*f.main, {platform::shell::PageLoadKind::Finished, origin + "/pages/a", false});
    EXPECT_EQ(f.main->evaluations(), (std::vector<std::string>(2, std::string(test_assistant_script))));
    EXPECT_EQ(f.generation(), 6u);

    f.main->fail_calls_with = "runtime error: the webview is gone";
    f.event(platform::shell::PageLoadKind::Finished, origin + "/");
    EXPECT_EQ(f.status(),
              (PlayerUiStatus{PlayerView::Error, "Player AI injection failed: runtime error: the webview is gone"}));
    EXPECT_EQ(f.generation(), 7u);
}

TEST(PageLoadHandler, RuntimePageStartCancelsRunningAiRequests) {
    NavigationFixture f;
    // One task thread: tasks start in the order they were spawned, so a later round trip through the
    // requests' lock comes after any cancelling an earlier event spawned.
    f.runtime = std::make_unique<platform::Runtime>(1);
    f.open_with_origin();
    std::vector<platform::CancellationToken> tokens(3);
    platform::block_on(*f.state->runtime, [&]() -> platform::Task<void> {
        auto requests = co_await f.state->running_ai_requests.lock();
        for (std::size_t i = 0; i < tokens.size(); ++i)
            (void)register_ai_request(*requests, {"r" + std::to_string(i), "key", tokens[i]});
    }());
    // A settings page starting leaves the registered AI requests alone.
    f.event(platform::shell::PageLoadKind::Started, settings_index);
    // A round trip through the lock on the single task thread runs after any task the event
    // spawned, so the count is checked after any cancelling.
    platform::block_on(*f.state->runtime, [&]() -> platform::Task<void> {
        auto requests = co_await f.state->running_ai_requests.lock();
        EXPECT_EQ(requests->size(), tokens.size());
    }());
    EXPECT_FALSE(tokens[0].is_cancelled());
    // A runtime page starting cancels every running AI request.
    f.event(platform::shell::PageLoadKind::Started, origin + "/");
    EXPECT_TRUE(
        eventually([&] { return std::ranges::all_of(tokens, [](const auto& t) { return t.is_cancelled(); }); }));
}

}  // namespace
}  // namespace quinlet::player::testing
