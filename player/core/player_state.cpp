/*
 * Builds the Player's shared state and reads it back. init_player_state loads the configuration
 * and opens the key store and the HTTP client through PlayerServices. The accessors then read the
 * configuration, the UI status and the key store under the state's locks. The snapshot combines a
 * key-read result with copies of the configuration and the UI status for the settings page.
 */
#include "player/core/player_state.hpp"

#include <utility>

#include "player/ai/model_discovery.hpp"
#include "player/core/bounded_api_key_store.hpp"
#include "player/core/player_config.hpp"
#include "text/log_line.hpp"
#include "text/try.hpp"

namespace quinlet::player {

PlayerState::PlayerState(std::filesystem::path config_path_, ApiKeyStoreSlot api_key_store_,
                         platform::HttpClient http_client_, model::PlayerConfig config_, PlayerUiStatus ui_status_)
    : config_path(std::move(config_path_)),
      api_key_store(std::move(api_key_store_)),
      http_client(std::move(http_client_)),
      config(std::move(config_)),
      ui_status(std::move(ui_status_)) {}

PlayerServices default_player_services() {
    return PlayerServices{
        .open_api_key_store = []() -> ApiKeyStoreSlot {
            // A store that cannot be opened leaves its error in the slot instead of failing. An
            // opened store is wrapped so that its reads are bounded by the api_key_read limit.
            auto store = QUINLET_TRY(platform::open_api_key_store());
            return std::make_shared<BoundedReadApiKeyStore>(std::move(store), platform::Timeouts{}.api_key_read);
        },
        .build_http_client =
            [] {
                // The connect and idle-connection limits of Timeouts; redirects never followed.
                return platform::request_client_build(platform::HttpClientOptions{});
            },
    };
}

std::expected<std::shared_ptr<PlayerState>, PlayerError> init_player_state(const std::filesystem::path& config_path) {
    return init_player_state(config_path, default_player_services());
}

std::expected<std::shared_ptr<PlayerState>, PlayerError> init_player_state(const std::filesystem::path& config_path,
                                                                           const PlayerServices& services) {
    model::PlayerConfig config;
    PlayerUiStatus status;
    if (auto read = read_player_config(config_path)) {
        config = std::move(*read);
        // A readable configuration with an origin starts the UI in Connecting; one without an
        // origin starts it in Settings.
        status.view = config.runtime_origin ? PlayerView::Connecting : PlayerView::Settings;
    } else {
        // The file stays as it is until the next successful write.
        config = model::PlayerConfig::defaults();
        // An unreadable or invalid configuration still starts the Player, on the defaults, with
        // the error view showing the error text, which is also logged.
        status = PlayerUiStatus{PlayerView::Error, read.error().display()};
        text::write_log_line(*status.message);
    }

    // A store that failed to open is kept as an error in its slot and does not stop start-up.
    ApiKeyStoreSlot store = services.open_api_key_store();

    auto client = services.build_http_client();
    if (!client) return std::unexpected(PlayerError::network(client.error().to_string()));

    return std::make_shared<PlayerState>(config_path, std::move(store), std::move(*client), std::move(config),
                                         std::move(status));
}

model::PlayerConfig config_snapshot(const PlayerState& state) {
    std::shared_lock lock(state.config_lock);
    return state.config.clone();
}

void set_ui_status(PlayerState& state, PlayerView view, std::optional<std::string> message) {
    // Every failure the user is sent back to the settings for is on standard error too.
    if (view == PlayerView::Error && message) text::write_log_line(*message);
    std::lock_guard lock(state.ui_status_lock);
    state.ui_status = PlayerUiStatus{view, std::move(message)};
}

model::PlayerStateSnapshot state_snapshot(const PlayerState& state) {
    return state_snapshot(state, read_stored_api_key(api_key_store_handle(state)));
}

model::PlayerStateSnapshot state_snapshot(const PlayerState& state,
                                          const std::expected<std::optional<std::string>, PlayerError>& key) {
    model::PlayerStateSnapshot snapshot;
    // A key that could not be read is not "no key": the page says why instead.
    if (key) {
        // has_api_key records only whether a key exists; the key's text is not copied into the
        // snapshot.
        snapshot.has_api_key = key->has_value();
        snapshot.secure_storage_available = true;
    } else {
        // On failure has_api_key and secure_storage_available are left as the snapshot sets them
        // by default.
        snapshot.secure_storage_error = key.error().display();
    }
    // The UI status lock comes first and config_snapshot takes the configuration's read lock under
    // it, the order the state's lock rules require.
    std::lock_guard lock(state.ui_status_lock);
    snapshot.config = config_snapshot(state);
    snapshot.view = state.ui_status.view;
    snapshot.error = state.ui_status.message;
    return snapshot;
}

std::expected<std::shared_ptr<platform::ApiKeyStore>, PlayerError> api_key_store_handle(const PlayerState& state) {
    // A store that failed to open answers its saved text as a credential-storage error on every
    // call.
    if (!state.api_key_store) return std::unexpected(PlayerError::credential_storage(state.api_key_store.error()));
    return *state.api_key_store;
}

void stop_waiting_for_the_user(PlayerState& state) {
    // Does nothing when the store never opened.
    if (state.api_key_store) (*state.api_key_store)->stop_waiting();
}

}  // namespace quinlet::player
