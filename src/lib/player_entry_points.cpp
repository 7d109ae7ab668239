/*
 * Implements the callbacks that start-up registers for the main window and the command channel.
 * The only command answered is load_player_state. player_invoke_handler admits it only from the
 * webview labelled main while it shows a settings UI page. state_snapshot then renders the UI
 * status, read under ui_status_mutex, into a fixed settings object. Navigation is limited to
 * settings UI URLs, new windows are always refused, and each page load adds one to
 * page_load_generation. Launch parsing reports no origin, and applying an origin always succeeds.
 */
#include "src/lib/player_entry_points.hpp"

#include "platform/shell/settings_origin.hpp"

namespace quinlet::player {

namespace {

// Every enumerator has a case. The return after the switch only runs for a value outside them,
// which then reads as settings.
const char* view_text(PlayerView view) {
    switch (view) {
        case PlayerView::settings: return "settings";
        case PlayerView::connecting: return "connecting";
        case PlayerView::error: return "error";
    }
    return "settings";
}

constexpr const char* settings_only_text = "This Player command is available only to the bundled settings UI.";

}  // namespace

std::expected<std::optional<std::string>, PlayerError> parse_launch_arguments(const std::vector<std::string>&) {
    return std::optional<std::string>();
}

std::expected<void, PlayerError> apply_runtime_origin(PlayerState&, const std::string&) { return {}; }

void handle_second_instance(shell::Shell& app, std::vector<std::string>, std::string) {
    // Bring the one window forward; each step only when the one before it succeeded.
    for (auto request : {shell::WindowRequest::restore, shell::WindowRequest::show, shell::WindowRequest::focus})
        if (!app.send_window_request("main", request)) return;
}

// The lock keeps the view and the message a consistent pair against set_ui_status. Every other
// field is a constant: schema version 3, system language and theme, no origin, no AI settings and
// no stored key.
nlohmann::json state_snapshot(PlayerState& state) {
    std::lock_guard lock(state.ui_status_mutex);
    nlohmann::json config = {{"schemaVersion", 3},   {"runtimeOrigin", nullptr}, {"runtimeIdentity", nullptr},
                             {"language", "system"}, {"theme", "system"},        {"ai", nullptr}};
    // A missing message becomes JSON null under error.
    return nlohmann::json{{"config", config},
                          {"hasApiKey", false},
                          {"secureStorageAvailable", false},
                          {"secureStorageError", nullptr},
                          {"view", view_text(state.ui_status.view)},
                          {"error", state.ui_status.message ? nlohmann::json(*state.ui_status.message) : nlohmann::json()}};
}

bool player_invoke_handler(shell::Shell& app, shell::CommandCall& call) {
    // Returning false means this handler does not answer the command. Returning true means the
    // call was settled here by resolve or reject.
    if (call.command != "load_player_state") return false;
    // The default URL for a call without a webview is never consulted, because the check below
    // tests the webview first.
    auto url = call.webview ? call.webview->current_url() : std::expected<std::string, std::string>();
    // The call is admitted only if it came from a webview labelled main whose current URL is
    // readable and is a settings UI URL. Anything else is rejected with settings_only_text but
    // still counts as handled.
    if (!call.webview || call.webview->label() != "main" || !url || !shell::is_settings_ui_url(*url)) {
        call.responder.reject(settings_only_text);
        return true;
    }
    // The state is looked up through the shell rather than captured, so a call made before
    // manage_state finds none and is rejected.
    auto state = app.state<PlayerState>();
    if (!state) {
        call.responder.reject("runtime error: the Player state is not registered");
        return true;
    }
    call.responder.resolve(state_snapshot(*state));
    return true;
}

bool on_main_navigation(shell::Shell&, const std::shared_ptr<PlayerState>&, const std::string& url) {
    return shell::is_settings_ui_url(url);
}

bool on_main_new_window(const std::string&) { return false; }

void on_main_page_load(shell::Shell&, const std::shared_ptr<PlayerState>& state, shell::Webview&,
                       const shell::PageLoadEvent&) {
    // The counter is atomic, so the increment needs no lock. Comparing two readings shows whether
    // any page load happened between them.
    state->page_load_generation.fetch_add(1);
}

void on_main_resource_error(shell::Shell&, const std::shared_ptr<PlayerState>&, shell::Webview&, int,
                            const std::string&) {}

}  // namespace quinlet::player
