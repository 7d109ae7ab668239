/*
 * Handles the two page reports that switch the Player to settings with an error: a script failure
 * during startup and an HTTP error page. Each report is accepted only for the page the webview
 * shows right now, by comparing the parsed reported URL with the current one by href.
 */
#include <string>
#include <utility>

#include "player/bridge/bridge_call.hpp"
#include "player/connection/navigation.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {

BridgeAnswer report_load_failure(const BridgeContext& context, const model::LoadFailureReport& report) {
    auto reported = platform::url_parse(report.url);
    if (!reported) return std::unexpected(std::string("Load failure URL is invalid."));
    const auto current = QUINLET_TRY(current_page_url(*context.webview));
    const std::string_view message = text::trim_white_space(report.message);
    // Both an exact href match and a message that is non-empty after trimming are required; a
    // whitespace-only message is refused just like a foreign URL.
    if (reported->href() != current.href() || message.empty())
        return std::unexpected(std::string("Load failure does not match the current runtime page."));
    show_settings_with_error(*context.app, *context.state,
                             "Runtime page failed during startup: " + std::string(message));
    return model::JsonValue(nullptr);
}

BridgeAnswer report_navigation_error(const BridgeContext& context, const model::NavigationErrorReport& report) {
    // A status of 404 goes on to the URL checks; anything up to 399 is refused before any parsing.
    if (report.status < 400) return std::unexpected(std::string("Navigation error status must be at least 400."));
    auto reported = platform::url_parse(report.url);
    if (!reported) return std::unexpected(std::string("Navigation error URL is invalid."));
    const auto current = QUINLET_TRY(current_page_url(*context.webview));
    if (reported->href() != current.href())
        return std::unexpected(std::string("Navigation error URL is not the current top-level URL."));
    show_settings_with_error(*context.app, *context.state,
                             "VovorarUraz returned HTTP " + std::to_string(report.status) + " for " + report.url);
    return model::JsonValue(nullptr);
}

}  // namespace quinlet::player
