#pragma once
// The shared state of the running Player, as far as start-up needs it. The core's state
// (configuration, credential store, HTTP client, locks) replaces this stand-in.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quinlet::player {

enum class PlayerView { settings, connecting, error };

struct PlayerUiStatus {
    PlayerView view = PlayerView::settings;
    std::optional<std::string> message;
};

struct PlayerError {
    std::string display;  // the display text of the error
};

struct PlayerState {
    std::filesystem::path config_path;
    std::mutex ui_status_mutex;
    PlayerUiStatus ui_status;
    std::atomic<std::uint64_t> page_load_generation{0};
    std::atomic<bool> settings_navigation_allowed{true};
};

std::expected<std::shared_ptr<PlayerState>, PlayerError> init_player_state(const std::filesystem::path& config_path);
void set_ui_status(PlayerState& state, PlayerView view, std::optional<std::string> message);

}  // namespace quinlet::player
