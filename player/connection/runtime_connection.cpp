/*
 * Connects the main window to the configured VovorarUraz in one cancellable attempt. The stored
 * origin becomes a root URL, and its identity endpoint is fetched and checked for status, body,
 * name and instance id. The identity is then stored under the config lock, the bridge is granted
 * for the runtime's origin, and navigation is scheduled after a delay. Each new attempt cancels
 * the previous one through the shared connection token. Failures become RuntimeConnectionError
 * values whose retryable and identity_changed flags let the settings UI choose what to offer.
 */
#include "player/connection/runtime_connection.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "model/uuid.hpp"
#include "platform/async/race.hpp"
#include "player/connection/bridge_grant.hpp"
#include "player/connection/navigation.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

using model::RuntimeConnectionError;

}  // namespace

RuntimeConnectionError connection_error_from_http(const platform::HttpError& error) {
    RuntimeConnectionError out{.detail = error.to_string()};
    // A refused or timed-out attempt may succeed later; a TLS failure stays a failure.
    using Failure = platform::HttpError::Failure;
    // Only refused and timed-out attempts are marked retryable; every other HttpError failure,
    // decode failures included, is reported as final.
    out.retryable = error.failure() == Failure::Connect || error.failure() == Failure::Timeout;
    return out;
}

RuntimeConnectionError connection_error_from_player_error(const PlayerError& error) {
    return RuntimeConnectionError{.detail = error.display()};
}

RuntimeConnectionError connection_error_from_url_error(const platform::UrlError& error) {
    return RuntimeConnectionError{.detail = error.reason};
}

RuntimeConnectionError connection_error_from_text(std::string text) {
    return RuntimeConnectionError{.detail = std::move(text)};
}

platform::shell::CommandResult connection_result_to_json(const ConnectionResult& result) {
    // Success answers JSON null; a failure answers the error's own JSON form.
    if (result) return platform::shell::CommandValue(nullptr);
    return std::unexpected(result.error().to_json());
}

std::expected<platform::Url, PlayerError> runtime_host_url(const model::PlayerConfig& config) {
    if (!config.runtime_origin) return std::unexpected(PlayerError::config("the VovorarUraz origin is not configured"));
    auto url = platform::url_parse(*config.runtime_origin);
    if (!url) return std::unexpected(PlayerError::config(url.error().reason));
    return std::move(*url);
}

platform::Task<std::expected<platform::Url, RuntimeConnectionError>> fetch_runtime_identity(
    std::shared_ptr<PlayerState> state) {
    using Out = std::expected<platform::Url, RuntimeConnectionError>;
    // The snapshot is taken once, so every check below compares against the same config even if
    // settings change while the request is in flight.
    const model::PlayerConfig config = config_snapshot(*state);
    auto runtime_url = runtime_host_url(config);
    if (!runtime_url) co_return Out(std::unexpect, connection_error_from_player_error(runtime_url.error()));
    auto target = runtime_url->join("api/system/runtime-host");
    if (!target) co_return Out(std::unexpect, connection_error_from_url_error(target.error()));

    platform::HttpRequest request;
    request.url = target->href();
    request.timeout = state->timeouts.runtime_info;
    auto response = co_await platform::send_request(state->http_client, std::move(request));
    if (!response) co_return Out(std::unexpect, connection_error_from_http(response.error()));

    const std::uint16_t status = response->status();
    // Only 2xx is accepted, and only 5xx is retryable: a 503 may be retried, a 404 may not.
    if (status < 200 || status > 299) {
        RuntimeConnectionError error{.detail =
                                         "Runtime information returned HTTP " + platform::http_status_text(status)};
        error.retryable = status >= 500 && status <= 599;
        co_return Out(std::unexpect, std::move(error));
    }
    // The body is capped at runtime_identity_body_limit (1 << 20 bytes), so an oversized answer
    // fails here instead of being parsed.
    auto body = co_await response->read_body(runtime_identity_body_limit);
    if (!body) co_return Out(std::unexpect, connection_error_from_http(body.error()));

    auto identity = model::RuntimeIdentity::from_json(*body);
    // A JSON failure is wrapped as an HttpError decode failure so that it reaches the UI in the
    // same text form as transport errors.
    if (!identity)
        co_return Out(std::unexpect, connection_error_from_http(platform::HttpError::decode(identity.error())));
    // A name that is only white space counts as missing.
    if (text::trim_white_space(identity->name).empty())
        co_return Out(std::unexpect, connection_error_from_text("Runtime name is missing."));
    // On first contact no identity is stored and this check passes; otherwise a mismatch is
    // flagged identity_changed so the UI can point the user to verification instead of a retry.
    if (config.runtime_identity && config.runtime_identity->instance_id != identity->instance_id) {
        RuntimeConnectionError error{.detail = "Device identity changed: expected " +
                                               model::uuid_text(config.runtime_identity->instance_id) + ", received " +
                                               model::uuid_text(identity->instance_id)};
        error.identity_changed = true;
        co_return Out(std::unexpect, std::move(error));
    }
    // The origin passed here lets the locked check notice that the configured target changed while
    // the request was running.
    if (auto confirmed = confirm_runtime_identity(*state, runtime_url->origin(), std::move(*identity)); !confirmed)
        co_return Out(std::unexpect, connection_error_from_player_error(confirmed.error()));
    co_return Out(std::move(*runtime_url));
}

std::expected<void, PlayerError> confirm_runtime_identity(PlayerState& state, const std::string& origin,
                                                          model::RuntimeIdentity identity) {
    // The lock is held through the file write, so concurrent confirmations cannot interleave their
    // write and assignment.
    std::unique_lock lock(state.config_lock);
    if (!state.config.runtime_origin || *state.config.runtime_origin != origin)
        return std::unexpected(PlayerError::config("Connection target changed."));
    if (const auto& stored = state.config.runtime_identity) {
        if (stored->instance_id != identity.instance_id)
            return std::unexpected(
                PlayerError::config("Device identity changed. Verify the device in maintenance settings."));
        // The same id and name mean there is nothing new to persist.
        if (stored->name == identity.name) return {};
    }
    model::PlayerConfig copy = state.config.clone();
    copy.runtime_identity = std::move(identity);
    // The copy is written first and assigned only after the write succeeds, so a failed write
    // leaves the in-memory config unchanged.
    QUINLET_TRY(write_player_config(state.config_path, copy));
    state.config = std::move(copy);
    return {};
}

platform::Task<ConnectionResult> run_runtime_connection(platform::shell::Shell& app,
                                                        std::shared_ptr<platform::shell::Webview> webview,
                                                        std::shared_ptr<PlayerState> state) {
    // The previous attempt's token is cancelled and replaced under connection_lock, which ends its
    // race and stops its pending navigation.
    platform::CancellationToken token;
    {
        std::lock_guard lock(state->connection_lock);
        state->connection_token.cancel();
        state->connection_token = token;
    }
    set_ui_status(*state, PlayerView::Connecting);

    auto outcome = co_await platform::race(token.cancelled(), fetch_runtime_identity(state));
    // Index 0 means this attempt was superseded or cancelled; it answers success so the UI shows
    // no error for it.
    if (outcome.index() == 0) co_return ConnectionResult();
    auto fetched = std::move(std::get<1>(outcome));
    if (!fetched) {
        set_ui_status(*state, PlayerView::Error, fetched.error().detail);
        co_return ConnectionResult(std::unexpect, std::move(fetched.error()));
    }
    if (auto granted = grant_bridge_capability(app, *state, fetched->origin()); !granted)
        co_return ConnectionResult(std::unexpect, connection_error_from_player_error(granted.error()));
    // The navigation runs detached, so the command answers without waiting out the delay; the
    // token is passed along so a later attempt can still cancel it.
    platform::spawn_task(*state->runtime,
                         open_runtime_page(std::move(webview), app, std::move(*fetched), token, state));
    co_return ConnectionResult();
}

platform::Task<void> open_runtime_page(std::shared_ptr<platform::shell::Webview> webview, platform::shell::Shell& app,
                                       platform::Url url, platform::CancellationToken token,
                                       std::shared_ptr<PlayerState> state) {
    co_await platform::sleep_for(state->timeouts.navigation_delay);
    // This check after the delay stops a navigation whose attempt was cancelled while it slept.
    if (token.is_cancelled()) co_return;
    if (auto navigated = webview->navigate(url.href()); !navigated)
        show_settings_with_error(app, *state, "Failed to open VovorarUraz: " + navigated.error());
}

void connect_runtime_command(std::shared_ptr<PlayerState> state, CommandContext context,
                             platform::shell::CommandResponder responder) {
    auto task = [](std::shared_ptr<PlayerState> state, CommandContext context,
                   platform::shell::CommandResponder responder) -> platform::Task<void> {
        // Catching everything guarantees the responder is answered even when the coroutine throws.
        try {
            auto result = co_await run_runtime_connection(*context.app, context.webview, state);
            responder.answer(connection_result_to_json(result));
        } catch (...) {
            // Never leave the settings UI waiting on a failed task.
            responder.answer(connection_result_to_json(ConnectionResult(
                std::unexpect, connection_error_from_text("runtime error: the connection task failed"))));
        }
    };
    auto& runtime = *state->runtime;
    platform::spawn_task(runtime, task(std::move(state), std::move(context), responder));
}

}  // namespace quinlet::player
