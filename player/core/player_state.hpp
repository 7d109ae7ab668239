#pragma once
// The one shared state of the running Player, its settings UI status and accessors.
//
// Lock order: a settings save's turn before everything it takes; the UI status before the
// configuration; the manual scope before the configuration and before the pending scope probes.
// Everything else holds one lock at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>

#include "model/config_records.hpp"
#include "model/settings_results.hpp"
#include "platform/async/async_mutex.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/timeouts.hpp"
#include "platform/credentials/api_key_store.hpp"
#include "platform/http/http_client.hpp"
#include "player/ai/running_ai_requests.hpp"
#include "player/error/player_error.hpp"
#include "player/manual/manual_transfer.hpp"

namespace quinlet::player {

using PlayerView = model::PlayerView;

struct PlayerUiStatus {
    PlayerView view = PlayerView::Settings;
    std::optional<std::string> message;

    bool operator==(const PlayerUiStatus&) const = default;
};

// The last deployment scope a probe confirmed for the manual.
struct ManualScope {
    std::string runtime_origin;
    std::string deployment_key;
    std::uint64_t page_load_generation = 0;
};

// What a scope probe receives: the page's deployment key, or the page's error.
using ScopeReply = std::expected<std::string, PlayerError>;
using PendingScopeValidations = std::map<std::string, platform::OneshotSender<ScopeReply>>;

// The credential store, or the text of why it could not be opened.
using ApiKeyStoreSlot = std::expected<std::shared_ptr<platform::ApiKeyStore>, std::string>;

struct PlayerState {
    PlayerState(std::filesystem::path config_path, ApiKeyStoreSlot api_key_store, platform::HttpClient http_client,
                model::PlayerConfig config, PlayerUiStatus ui_status);
    PlayerState(const PlayerState&) = delete;
    PlayerState& operator=(const PlayerState&) = delete;

    // Never change after construction.
    const std::filesystem::path config_path;
    const ApiKeyStoreSlot api_key_store;
    const platform::HttpClient http_client;

    // Replaced whole under the write lock; readers copy under the read lock.
    mutable std::shared_mutex config_lock;
    model::PlayerConfig config;

    // Written only through set_ui_status.
    mutable std::mutex ui_status_lock;
    PlayerUiStatus ui_status;

    std::mutex granted_origins_lock;
    std::set<std::string> granted_origins;

    std::atomic<std::uint64_t> page_load_generation{0};

    std::mutex connection_lock;
    platform::CancellationToken connection_token;
    // The load watchdog armed last. Every page-load event ends it, so that a page whose loads never
    // finish (a loop of navigations answered 204) keeps one waiting, not one a load.
    std::mutex page_load_watchdog_lock;
    platform::CancellationToken page_load_watchdog;

    // Taken only on the pool for blocking work, for a whole manual operation.
    std::mutex manual_worker_lock;
    std::optional<ManualTransfer> manual_worker_state;

    platform::AsyncMutex<std::optional<ManualScope>> manual_scope;
    platform::AsyncMutex<RunningAiRequests> running_ai_requests;
    platform::AsyncMutex<PendingScopeValidations> pending_scope_validations;

    std::atomic<bool> settings_navigation_allowed{true};

    // The assistant refusals already written to standard error for the page shown: a page that
    // repeats one adds no line. Forgotten when the next page starts loading.
    std::mutex reported_refusals_lock;
    std::set<std::string, std::less<>> reported_refusals;

    // Held by a settings save from start to end: saves never interleave their key change,
    // file write and rollback. Taken before every other lock.
    platform::AsyncMutex<std::monostate> settings_saves;

    // Where the Player's tasks run; set before window "main" exists, never replaced. Owned by
    // whoever runs the program: tasks hold the state, so the state must not own their runtime.
    platform::Runtime* runtime = nullptr;
    // Every time limit of the Player; tests shrink them.
    platform::Timeouts timeouts;
};

// The platform services init_player_state opens; tests hand in their own.
struct PlayerServices {
    std::function<ApiKeyStoreSlot()> open_api_key_store;
    std::function<std::expected<platform::HttpClient, platform::HttpError>()> build_http_client;
};

// The desktop's credential store (reads bounded in time) and the program's one HTTP client.
PlayerServices default_player_services();

// Fails only when the HTTP client cannot be built (Network).
std::expected<std::shared_ptr<PlayerState>, PlayerError> init_player_state(const std::filesystem::path& config_path);
std::expected<std::shared_ptr<PlayerState>, PlayerError> init_player_state(const std::filesystem::path& config_path,
                                                                           const PlayerServices& services);

model::PlayerConfig config_snapshot(const PlayerState& state);
void set_ui_status(PlayerState& state, PlayerView view, std::optional<std::string> message = std::nullopt);
// Never fails; the stored key's value never leaves it. The first reads the key within the main
// thread's limit; the second is given what a read of the key answered.
model::PlayerStateSnapshot state_snapshot(const PlayerState& state);
model::PlayerStateSnapshot state_snapshot(const PlayerState& state,
                                          const std::expected<std::optional<std::string>, PlayerError>& key);
std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError> api_key_store_handle(const PlayerState& state);
// The program is closing: reads of the key that wait for the user (an unlock prompt) answer now.
void stop_waiting_for_the_user(PlayerState& state);

}  // namespace quinlet::player
