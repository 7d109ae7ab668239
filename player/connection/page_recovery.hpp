#pragma once
// What window "main" does when its page cannot go on: the web process that ran it ended, or a
// top-level load failed where the engine would show its own error page. Either way the user
// lands on a page that works: the same page once more, or the settings UI with the reason.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/shell.hpp"

namespace quinlet::player {

struct PlayerState;

// Whether the page whose process ended gets one reload. Main thread only (the shell's page
// events arrive there).
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    void page_load(const platform::shell::PageLoadEvent& event, Clock::time_point now);
    // True when the page had finished loading at least `shown_for` ago and is not itself the
    // reload after an earlier end; that reload is then expected.
    bool reload_after_process_end(Clock::time_point now, std::chrono::milliseconds shown_for);

private:
    std::optional<Clock::time_point> finished_at_;
    bool reload_expected_ = false;  // the next load is the reload
    bool shown_page_is_reload_ = false;
};

// The page's AI requests are cancelled as on navigation; then the page is reloaded once, or
// the settings UI shows why it stopped.
void on_main_web_process_end(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                             PageRecovery& recovery, platform::shell::Webview& webview,
                             platform::shell::WebProcessEnd reason);
// A VovorarUraz page that failed to load sends the user to the settings UI with the engine's
// words; answers whether it did.
bool on_main_load_failed(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state, const std::string& url,
                         const std::string& error);

}  // namespace quinlet::player
