#include "player/connection/page_recovery.hpp"
#include "player/context/player_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "connection_fixture.hpp"

namespace quinlet::player::testing {
namespace {

const std::string page = origin + "/pages/a";

struct RecoveryFixture : ShellFixture {
    void open_with_origin(std::chrono::milliseconds shown_for) {
        write_config(json_text(origin));
        platform::Timeouts timeouts;
        timeouts.crash_reload_shown_for = shown_for;
        open(timeouts);
        set_ui_status(*state, PlayerView::Settings);
    }
    static std::string json_text(const std::string& text) { return "\"" + text + "\""; }
    void show(const std::string& url) {
        main->set_url(url);
        shell.window_spec(context::main_window_label)
            ->on_page_load(*main, {platform::shell::PageLoadKind::Started, url});
        shell.window_spec(context::main_window_label)
            ->on_page_load(*main, {platform::shell::PageLoadKind::Finished, url});
    }
    void process_ends(platform::shell::WebProcessEnd reason = platform::shell::WebProcessEnd::Crashed) {
        shell.window_spec(context::main_window_label)->on_web_process_end(*main, reason);
    }
};

TEST(PageRecovery, APageShownForAWhileIsReloadedOnceThenTheSettingsSayWhy) {
    RecoveryFixture f;
    f.open_with_origin(std::chrono::milliseconds(0));
    f.show(page);
    std::vector<platform::CancellationToken> tokens(2);
    platform::block_on(*f.state->runtime, [&]() -> platform::Task<void> {
        auto requests = co_await f.state->running_ai_requests.lock();
        for (std::size_t i = 0; i < tokens.size(); ++i)
            (void)register_ai_request(*requests, {"r" + std::to_string(i), "key", tokens[i]});
    }());

    f.process_ends();
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{page});
    EXPECT_EQ(f.status().view, PlayerView::Settings);
    EXPECT_TRUE(
        eventually([&] { return std::ranges::all_of(tokens, [](const auto& t) { return t.is_cancelled(); }); }));

    // The reload itself stops too: no second reload.
    f.show(page);
    const auto generation = f.state->page_load_generation.load();
    f.process_ends(platform::shell::WebProcessEnd::ExceededMemoryLimit);
    EXPECT_EQ(f.status(),
              (PlayerUiStatus{PlayerView::Error, "VovorarUraz page stopped unexpectedly (out of memory): " + page}));
    EXPECT_EQ(f.main->navigations(), (std::vector<std::string>{page, settings_root}));
    EXPECT_EQ(f.state->page_load_generation.load(), generation + 1);

    // A page the user opens afterwards is a fresh page again.
    set_ui_status(*f.state, PlayerView::Settings);
    f.show(origin + "/pages/b");
    f.process_ends();
    EXPECT_EQ(f.main->navigations().back(), origin + "/pages/b");
    EXPECT_EQ(f.status().view, PlayerView::Settings);
}

TEST(PageRecovery, APageThatStopsSoonOrWhileLoadingGoesToTheSettings) {
    struct Case {
        std::string name;
        bool finished;
        std::chrono::milliseconds shown_for;
    };
    for (const auto& c : std::vector<Case>{{"shown too briefly", true, std::chrono::minutes(10)},
                                           {"still loading", false, std::chrono::milliseconds(0)}}) {
        SCOPED_TRACE(c.name);
        RecoveryFixture f;
        f.open_with_origin(c.shown_for);
        f.main->set_url(page);
        f.shell.window_spec(context::main_window_label)
            ->on_page_load(*f.main, {platform::shell::PageLoadKind::Started, page});
        if (c.finished)
            f.shell.window_spec(context::main_window_label)
                ->on_page_load(*f.main, {platform::shell::PageLoadKind::Finished, page});
        f.process_ends();
        EXPECT_EQ(f.status(),
                  (PlayerUiStatus{PlayerView::Error, "VovorarUraz page stopped unexpectedly (crashed): " + page}));
        EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});
    }
}

TEST(PageRecovery, TheSettingsPageIsReloadedAsTheSettingsPage) {
    RecoveryFixture f;
    f.open_with_origin(std::chrono::milliseconds(0));
    f.show(settings_root + "index.html");
    f.process_ends();
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});
    EXPECT_TRUE(f.state->settings_navigation_allowed.load());
    EXPECT_EQ(f.status().view, PlayerView::Settings);
}

TEST(PageRecovery, AFailedRuntimeLoadGoesToTheSettingsWithTheEnginesWords) {
    RecoveryFixture f;
    f.open_with_origin(std::chrono::milliseconds(0));
    const auto& failed = f.shell.window_spec(context::main_window_label)->on_load_failed;
    EXPECT_TRUE(failed(*f.main, origin + "/next", "Could not connect to device.example: Connection refused"));
    EXPECT_EQ(f.status(), (PlayerUiStatus{PlayerView::Error,
                                          "VovorarUraz page could not be loaded: Could not "
                                          "connect to device.example: Connection refused"}));
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});

    // Another origin's or the settings UI's failure is left to the engine.
    set_ui_status(*f.state, PlayerView::Settings);
    EXPECT_FALSE(failed(*f.main, "https://elsewhere.example/", "Could not resolve host"));
    EXPECT_FALSE(failed(*f.main, settings_root + "index.html", "asset not found"));
    EXPECT_EQ(f.status().view, PlayerView::Settings);
    EXPECT_EQ(f.main->navigations().size(), 1u);
}

}  // namespace
}  // namespace quinlet::player::testing
