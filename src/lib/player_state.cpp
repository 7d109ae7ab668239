/*
 * Creates a PlayerState that holds only its configuration path, without ever failing, and replaces
 * the UI status as one view-and-message pair under ui_status_mutex.
 */
#include "src/lib/player_state.hpp"

namespace quinlet::player {

std::expected<std::shared_ptr<PlayerState>, PlayerError> init_player_state(const std::filesystem::path& config_path) {
    auto state = std::make_shared<PlayerState>();
    state->config_path = config_path;
    return state;
}

void set_ui_status(PlayerState& state, PlayerView view, std::optional<std::string> message) {
    std::lock_guard lock(state.ui_status_mutex);
    state.ui_status = PlayerUiStatus{view, std::move(message)};
}

}  // namespace quinlet::player
