#pragma once
// What window "main" may show (the settings UI or pages of the stored VovorarUraz), the one
// way back to the settings UI, the load watchdog and the page-load handler.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/cancellation.hpp"
#include "platform/async/runtime.hpp"
#include "platform/shell/shell.hpp"

namespace quinlet::player {

struct PlayerState;

// The settings UI's index page: its origin followed by "/".
std::string settings_root_url();

// Raises the one-shot settings flag and navigates there; a failure becomes the error status.
void show_settings_page(platform::shell::Webview& webview, PlayerState& state);
// The way every failure leaves a runtime page: the error status with the message, a page change
// (what was waiting on the page is dropped), and window "main" back on the settings UI.
void show_settings_with_error(platform::shell::Shell& app, PlayerState& state, std::string message);

// The window handlers of window "main".
bool on_main_navigation(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state, const std::string& url);
bool on_main_new_window(const std::string& url);
// Counts every page change; a VovorarUraz page's start cancels the running AI requests and
// arms the watchdog, its finish gets the assistant script.
void on_main_page_load(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                       platform::shell::Webview& webview, const platform::shell::PageLoadEvent& event,
                       std::string_view assistant_script);
// True when the URL text parses and its origin is the stored VovorarUraz origin.
bool is_runtime_page(const PlayerState& state, std::string_view url);
// Neither the settings UI nor the stored VovorarUraz: `on_main_navigation` refuses and reports
// it. Pure, so the shell may ask before it knows which frame navigates.
bool is_foreign_url(const PlayerState& state, const std::string& url);

platform::Task<void> report_blocked_navigation(platform::shell::Shell& app, std::shared_ptr<PlayerState> state,
                                               std::string url);
// The window could not get the rules that let a runtime page load: why, in the settings' status.
platform::Task<void> report_navigation_rules_failure(platform::shell::Shell& app, std::shared_ptr<PlayerState> state,
                                                     std::string why);
platform::Task<void> open_settings_after_delay(std::shared_ptr<platform::shell::Webview> webview,
                                               std::shared_ptr<PlayerState> state);
// Ends early, doing nothing, once `ended` is cancelled (the next page-load event).
platform::Task<void> watch_page_load(platform::shell::Shell& app, std::shared_ptr<PlayerState> state,
                                     std::uint64_t generation, std::string url, platform::CancellationToken ended);
platform::Task<void> cancel_ai_requests_on_navigation(std::shared_ptr<PlayerState> state);

}  // namespace quinlet::player
