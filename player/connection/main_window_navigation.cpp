/*
 * Builds the WindowSpec for window "main", wiring each shell callback to the navigation and
 * recovery handlers along with the shared PlayerState. The lambdas capture app by reference and
 * state by shared pointer, so the Shell must outlive the window. assistant_script is a string_view
 * captured as is, so the text it points to must outlive the window too.
 */
#include "player/connection/main_window_navigation.hpp"

#include "player/connection/navigation.hpp"
#include "player/connection/page_recovery.hpp"
#include "player/context/player_context.hpp"

namespace quinlet::player {

platform::shell::WindowSpec main_window_navigation_spec(platform::shell::Shell& app,
                                                        const std::shared_ptr<PlayerState>& state,
                                                        std::string_view assistant_script) {
    platform::shell::WindowSpec spec;
    spec.label = context::main_window_label;
    spec.start_page = "index.html";
    spec.on_navigation = [&app, state](const std::string& url) { return on_main_navigation(app, state, url); };
    spec.is_foreign = [state](const std::string& url) { return is_foreign_url(*state, url); };
    spec.on_new_window = [](const std::string& url) { return on_main_new_window(url); };
    // The failure is reported from a task on the runtime, not inside the shell's callback.
    spec.on_rules_failed = [&app, state](const std::string& why) {
        platform::spawn_task(*state->runtime, report_navigation_rules_failure(app, state, why));
    };
    // One PageRecovery per spec, shared by the page-load and process-end handlers so the latter
    // knows when the page last finished.
    auto recovery = std::make_shared<PageRecovery>();
    spec.on_page_load = [&app, state, assistant_script, recovery](platform::shell::Webview& webview,
                                                                  const platform::shell::PageLoadEvent& event) {
        // Recovery is updated with this event's time before the main page-load handler runs.
        recovery->page_load(event, PageRecovery::Clock::now());
        on_main_page_load(app, state, webview, event, assistant_script);
    };
    spec.on_web_process_end = [&app, state, recovery](platform::shell::Webview& webview,
                                                      platform::shell::WebProcessEnd reason) {
        on_main_web_process_end(app, state, *recovery, webview, reason);
    };
    spec.on_load_failed = [&app, state](platform::shell::Webview&, const std::string& url, const std::string& error) {
        return on_main_load_failed(app, state, url, error);
    };
    return spec;
}

}  // namespace quinlet::player
