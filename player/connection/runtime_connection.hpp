#pragma once
// Connecting window "main" to the stored VovorarUraz: the identity request and its checks,
// the identity step, the page-bridge grant and the delayed navigation to the runtime's root.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "model/config_records.hpp"
#include "model/settings_results.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/http_client.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/shell.hpp"
#include "platform/url/url.hpp"
#include "player/core/player_commands.hpp"
#include "player/error/player_error.hpp"

namespace quinlet::player {

struct PlayerState;

// An identity answer is a few hundred bytes; anything past this is not one.
inline constexpr std::size_t runtime_identity_body_limit = 1 << 20;

using ConnectionResult = std::expected<void, model::RuntimeConnectionError>;

model::RuntimeConnectionError connection_error_from_http(const platform::HttpError& error);
model::RuntimeConnectionError connection_error_from_player_error(const PlayerError& error);
model::RuntimeConnectionError connection_error_from_url_error(const platform::UrlError& error);
model::RuntimeConnectionError connection_error_from_text(std::string text);
// Null on success; the error object otherwise.
platform::shell::CommandResult connection_result_to_json(const ConnectionResult& result);

// The stored origin as a URL (its root).
std::expected<platform::Url, PlayerError> runtime_host_url(const model::PlayerConfig& config);

// Asks the VovorarUraz who it is, checks the answer and stores it; answers the runtime URL.
platform::Task<std::expected<platform::Url, model::RuntimeConnectionError>> fetch_runtime_identity(
    std::shared_ptr<PlayerState> state);

// Under the configuration write lock, held across the file write: stores the identity on
// first contact or when only its name changed.
std::expected<void, PlayerError> confirm_runtime_identity(PlayerState& state, const std::string& origin,
                                                          model::RuntimeIdentity identity);

// One attempt; a newer attempt or cancel_runtime_connection cancels it (answered as success).
platform::Task<ConnectionResult> run_runtime_connection(platform::shell::Shell& app,
                                                        std::shared_ptr<platform::shell::Webview> webview,
                                                        std::shared_ptr<PlayerState> state);

// Waits the navigation delay once, then opens the runtime page unless the attempt was cancelled.
platform::Task<void> open_runtime_page(std::shared_ptr<platform::shell::Webview> webview, platform::shell::Shell& app,
                                       platform::Url url, platform::CancellationToken token,
                                       std::shared_ptr<PlayerState> state);

// The body of connect_runtime and retry_runtime, its caller already admitted.
void connect_runtime_command(std::shared_ptr<PlayerState> state, CommandContext context,
                             platform::shell::CommandResponder responder);

}  // namespace quinlet::player
