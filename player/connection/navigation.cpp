/*
 * Decides what window "main" may show and routes every failure back to the settings UI.
 * on_main_navigation lets through pages of the stored runtime origin. It lets through a settings
 * UI load only once per show_settings_page call, which raises settings_navigation_allowed.
 * Anything else is refused and reported. page_load_generation is shared state: each page change
 * adds one. The watchdog armed at a runtime page's start acts only if the number is still the one
 * it was given. The watchdog's cancellation token lives in PlayerState under its lock and is
 * replaced on every page-load event.
 */
#include "player/connection/navigation.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/async/race.hpp"
#include "platform/shell/settings_origin.hpp"
#include "platform/url/url.hpp"
#include "player/ai/running_ai_requests.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "text/text.hpp"

namespace quinlet::player {
bool is_runtime_page(const PlayerState& state, std::string_view url) {
    auto parsed = platform::url_parse(url);
    // A URL that does not parse is never a runtime page.
    return parsed && is_origin_allowed(state, *parsed);
}

bool is_foreign_url(const PlayerState& state, const std::string& url) {
    // An unparsable URL that is not the settings UI counts as foreign.
    return !platform::shell::is_settings_ui_url(url) && !is_runtime_page(state, url);
}

std::string settings_root_url() { return platform::shell::settings_origin() + "/"; }

void show_settings_page(platform::shell::Webview& webview, PlayerState& state) {
    // The flag is raised before navigating so the navigation handler lets this one settings load
    // through.
    state.settings_navigation_allowed.store(true);
    if (auto navigated = webview.navigate(settings_root_url()); !navigated)
        set_ui_status(state, PlayerView::Error, "Failed to open Player settings: " + navigated.error());
}

void show_settings_with_error(platform::shell::Shell& app, PlayerState& state, std::string message) {
    set_ui_status(state, PlayerView::Error, std::move(message));
    state.page_load_generation.fetch_add(1);
    if (auto main = app.get_webview_window(context::main_window_label)) show_settings_page(*main, state);
}

bool on_main_navigation(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                        const std::string& url) {
    // exchange(false) lets through one settings navigation per raise; a second one without a new
    // show_settings_page is refused, and that refusal is not reported.
    if (platform::shell::is_settings_ui_url(url)) return state->settings_navigation_allowed.exchange(false);
    auto parsed = platform::url_parse(url);
    if (parsed && is_origin_allowed(*state, *parsed)) return true;
    // The report runs as a task on the runtime and names the parsed href when the URL parsed, or
    // the raw text otherwise.
    platform::spawn_task(*state->runtime, report_blocked_navigation(app, state, parsed ? parsed->href() : url));
    return false;
}

// Every new-window request from the page is refused.
bool on_main_new_window(const std::string&) { return false; }

platform::Task<void> report_blocked_navigation(platform::shell::Shell& app, std::shared_ptr<PlayerState> state,
                                               std::string url) {
    show_settings_with_error(app, *state, "Blocked top-level navigation outside VovorarUraz: " + url);
    co_return;
}

platform::Task<void> report_navigation_rules_failure(platform::shell::Shell& app, std::shared_ptr<PlayerState> state,
                                                     std::string why) {
    show_settings_with_error(
        app, *state, "VovorarUraz pages cannot be shown: the window's navigation rules could not be stored: " + why);
    co_return;
}

platform::Task<void> open_settings_after_delay(std::shared_ptr<platform::shell::Webview> webview,
                                               std::shared_ptr<PlayerState> state) {
    co_await platform::sleep_for(state->timeouts.navigation_delay);
    show_settings_page(*webview, *state);
}

platform::Task<void> watch_page_load(platform::shell::Shell& app, std::shared_ptr<PlayerState> state,
                                     std::uint64_t generation, std::string url, platform::CancellationToken ended) {
    // race yields index 0 when the sleep finishes first; a cancelled token, meaning the next
    // page-load event came, yields another index and the task ends silently.
    auto waited = co_await platform::race(platform::sleep_for(state->timeouts.page_load_watchdog), ended.cancelled());
    // Even after the full sleep, a generation that has moved on (a later page change or
    // show_settings_with_error) means this load is no longer the one being watched.
    if (waited.index() != 0 || state->page_load_generation.load() != generation) co_return;
    show_settings_with_error(app, *state,
                             "VovorarUraz did not finish loading within " +
                                 text::duration_text(state->timeouts.page_load_watchdog) + ": " + url);
}

platform::Task<void> cancel_ai_requests_on_navigation(std::shared_ptr<PlayerState> state) {
    co_await cancel_all_ai_requests(state->running_ai_requests);
}

void on_main_page_load(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                       platform::shell::Webview& webview, const platform::shell::PageLoadEvent& event,
                       std::string_view assistant_script) {
    // Any page-load event disarms the watchdog waiting: it ends now rather than when it wakes.
    platform::CancellationToken watchdog;
    {
        std::lock_guard lock(state->page_load_watchdog_lock);
        // The previous watchdog is cancelled and the new token is stored under the same lock, so
        // only the newest token is kept.
        state->page_load_watchdog.cancel();
        state->page_load_watchdog = watchdog;
    }
    if (event.kind == platform::shell::PageLoadKind::Started) {
        std::lock_guard lock(state->reported_refusals_lock);
        // The reported refusals are cleared on every load start, whether or not the page is a
        // runtime page.
        state->reported_refusals.clear();
    }
    if (!is_runtime_page(*state, event.url)) {
        // A page outside the runtime origin still counts as a page change, which makes a running
        // watchdog stale.
        state->page_load_generation.fetch_add(1);
        return;
    }
    if (event.kind == platform::shell::PageLoadKind::Started) {
        platform::spawn_task(*state->runtime, cancel_ai_requests_on_navigation(state));
        // fetch_add returns the old value, so adding one gives the new generation: a stored 7
        // becomes 8, and the watchdog holds 8.
        const std::uint64_t generation = state->page_load_generation.fetch_add(1) + 1;
        // The watchdog gets the token just stored, so the next page-load event cancels it.
        platform::spawn_task(*state->runtime, watch_page_load(app, state, generation, event.url, watchdog));
        return;
    }
    // The finish is a page change too, so the watchdog from this load's start sees a newer number
    // and stays quiet.
    state->page_load_generation.fetch_add(1);
    // A load that put up no document leaves the one shown, which had the assistant when it finished.
    if (!event.committed) return;
    // A failed eval only sets the error status; the page stays where it is.
    if (auto evaluated = webview.eval(std::string(assistant_script)); !evaluated)
        set_ui_status(*state, PlayerView::Error, "Player AI injection failed: " + evaluated.error());
}

}  // namespace quinlet::player
