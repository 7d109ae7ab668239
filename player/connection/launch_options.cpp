/*
 * Reads the --runtime-origin launch option, both at start-up and when another start forwards its
 * arguments to handle_second_instance. On a second start with an origin, the origin is stored
 * unless it is already stored and shown. The page-load generation is then raised, and window
 * "main" goes back to the settings UI after running AI requests are cancelled. Every second start
 * then restores, shows and focuses the window. Each failure on that path goes through
 * second_start_failed. It shows the failure on the settings UI, or writes it to the diagnostics
 * stream when no PlayerState exists.
 */
#include "player/connection/launch_options.hpp"

#include <iostream>

#include "platform/url/url.hpp"
#include "player/ai/running_ai_requests.hpp"
#include "player/connection/navigation.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

constexpr std::string_view origin_option = "--runtime-origin";

PlayerError unexpected_argument(const std::string& argument) {
    return PlayerError::config("Unexpected Player launch argument: " + argument);
}

void second_start_failed(platform::shell::Shell& app, std::string text, std::ostream& diagnostics) {
    auto state = app.state<PlayerState>();
    if (!state) {
        diagnostics << "Failed to open Player: " << text << '\n';
        return;
    }
    show_settings_with_error(app, *state, std::move(text));
}

}  // namespace

std::expected<std::optional<std::string>, PlayerError> parse_launch_arguments(
    const std::vector<std::string>& arguments) {
    std::optional<std::string> origin;
    // Index 0 is the program path and is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Any argument shorter than 5 characters is refused before the other checks, so "-psn"
        // alone is an error while "-psn_0_1" is skipped.
        if (argument.size() < 5) return std::unexpected(unexpected_argument(argument));
        if (argument.starts_with("-psn_")) continue;
        // Only the first --runtime-origin is taken, and its value is the next argument, consumed
        // by ++i; a repeated option falls through to the unexpected-argument error.
        if (argument == origin_option && !origin) {
            if (i + 1 >= arguments.size())
                return std::unexpected(PlayerError::config("--runtime-origin requires an HTTP/HTTPS origin"));
            origin = QUINLET_TRY(normalize_runtime_origin(arguments[++i]));
            continue;
        }
        return std::unexpected(unexpected_argument(argument));
    }
    return origin;
}

void handle_second_instance(platform::shell::Shell& app, std::vector<std::string> arguments,
                            std::string working_folder) {
    handle_second_instance(app, std::move(arguments), std::move(working_folder), std::cerr);
}

void handle_second_instance(platform::shell::Shell& app, std::vector<std::string> arguments, std::string,
                            std::ostream& diagnostics) {
    auto parsed = parse_launch_arguments(arguments);
    if (!parsed) return second_start_failed(app, parsed.error().display(), diagnostics);
    auto main = app.get_webview_window(context::main_window_label);
    if (!main) return second_start_failed(app, "Player window is not ready.", diagnostics);
    auto state = app.state<PlayerState>();
    if (!state) return second_start_failed(app, "Player window is not ready.", diagnostics);

    if (*parsed) {
        auto current = main->current_url();
        if (!current) return second_start_failed(app, std::move(current.error()), diagnostics);
        const model::PlayerConfig config = config_snapshot(*state);
        auto shown = platform::url_parse(*current);
        // The window is left alone only when the same origin is already stored and the page now
        // shown belongs to it; a window showing the settings UI still gets the origin applied and
        // is sent back to settings.
        const bool already_shown = config.runtime_origin == **parsed && shown && is_origin_allowed(*state, *shown);
        if (!already_shown) {
            if (auto applied = apply_runtime_origin(*state, **parsed); !applied)
                return second_start_failed(app, applied.error().display(), diagnostics);
            // Raising the generation makes a watchdog armed for the old page find a stale number
            // and do nothing.
            state->page_load_generation.fetch_add(1);
            // The switch runs as a task on the runtime because the cancellation is awaited; the
            // window requests below go out without waiting for it.
            platform::spawn_task(*state->runtime, return_to_settings(main, state));
        }
    }
    // Restore, then Show, then Focus; the first refused request ends the loop and reports its
    // error.
    for (auto request : {platform::shell::WindowRequest::Restore, platform::shell::WindowRequest::Show,
                         platform::shell::WindowRequest::Focus}) {
        if (auto sent = app.send_window_request(context::main_window_label, request); !sent)
            return second_start_failed(app, std::move(sent.error()), diagnostics);
    }
}

platform::Task<void> return_to_settings(std::shared_ptr<platform::shell::Webview> webview,
                                        std::shared_ptr<PlayerState> state) {
    // The settings page is shown only once every running AI request has been cancelled.
    co_await cancel_all_ai_requests(state->running_ai_requests);
    show_settings_page(*webview, *state);
}

}  // namespace quinlet::player
