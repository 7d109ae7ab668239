/*
 * Handles window "main" when the web process running its page ends. The page is either reloaded
 * once or the user is sent to the settings UI. A runtime page whose load fails is sent to the
 * settings UI too. PageRecovery follows page-load events to know when the shown page finished and
 * whether it is itself a recovery reload. This keeps reloads to one in a row.
 */
#include "player/connection/page_recovery.hpp"

#include <string_view>
#include <utility>

#include "player/connection/navigation.hpp"
#include "player/core/player_state.hpp"
#include "text/log_line.hpp"

namespace quinlet::player {

namespace {

std::string_view end_words(platform::shell::WebProcessEnd reason) {
    switch (reason) {
        case platform::shell::WebProcessEnd::Crashed: return "crashed";
        case platform::shell::WebProcessEnd::ExceededMemoryLimit: return "out of memory";
        case platform::shell::WebProcessEnd::TerminatedByApi: return "terminated";
    }
    // A value outside the three named reasons falls back to "crashed".
    return "crashed";
}

}  // namespace

void PageRecovery::page_load(const platform::shell::PageLoadEvent& event, Clock::time_point now) {
    if (event.kind == platform::shell::PageLoadKind::Started) {
        finished_at_.reset();
        // A start clears the finish time and moves the expected-reload flag onto the page now
        // loading, then clears the flag.
        shown_page_is_reload_ = std::exchange(reload_expected_, false);
    } else {
        finished_at_ = now;
    }
}

bool PageRecovery::reload_after_process_end(Clock::time_point now, std::chrono::milliseconds shown_for) {
    // With shown_for at 5000 ms, a page that finished 6 s ago and is not a reload gets one. A page
    // that finished 2 s ago, one still loading (no finish time), or one that is already the reload
    // does not.
    const bool reload = !shown_page_is_reload_ && !reload_expected_ && finished_at_ && now - *finished_at_ >= shown_for;
    // The finish time is cleared either way, so a second end before the next finish never reloads.
    finished_at_.reset();
    reload_expected_ = reload;
    return reload;
}

void on_main_web_process_end(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                             PageRecovery& recovery, platform::shell::Webview& webview,
                             platform::shell::WebProcessEnd reason) {
    // Cancellation runs as a task on the runtime and is not awaited before the reload.
    platform::spawn_task(*state->runtime, cancel_ai_requests_on_navigation(state));
    // An unreadable URL becomes empty text, which is not a runtime page, so it is handled as the
    // settings UI.
    const std::string url = webview.current_url().value_or(std::string());
    const bool runtime_page = is_runtime_page(*state, url);
    if (recovery.reload_after_process_end(PageRecovery::Clock::now(), state->timeouts.crash_reload_shown_for)) {
        if (!runtime_page) {
            text::write_log_line("reloading the Player settings after their page stopped");
            show_settings_page(webview, *state);
            return;
        }
        text::write_log_line("reloading the VovorarUraz page after it stopped: " + url);
        // A navigate that fails falls through to the error report below.
        if (webview.navigate(url)) return;
    }
    const std::string words(end_words(reason));
    show_settings_with_error(app, *state,
                             runtime_page ? "VovorarUraz page stopped unexpectedly (" + words + "): " + url
                                          : "Player settings page stopped unexpectedly (" + words + ")");
}

bool on_main_load_failed(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state, const std::string& url,
                         const std::string& error) {
    // Any other URL answers false and changes nothing.
    if (!is_runtime_page(*state, url)) return false;
    show_settings_with_error(app, *state, "VovorarUraz page could not be loaded: " + error);
    return true;
}

}  // namespace quinlet::player
