#pragma once
// A Player state and a fake shell with window "main" as the connection keeps it (start-up's
// suites build it with the rest that start-up adds).
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/shell/fake_shell.hpp"
#include "player/connection/main_window_navigation.hpp"
#include "player/context/player_context.hpp"
#include "tests/player/core/core_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace quinlet::player::testing {

inline constexpr std::string_view test_assistant_script = "window.__assistant = (window.__assistant || 0) + 1;";

inline platform::shell::Manifests bridge_manifests() {
    platform::shell::AclManifest app;
    app.permissions["allow-player-bridge-call"] =
        platform::shell::AclPermission{"allow-player-bridge-call", {"player_bridge_call"}, {}};
    return {{"__app-acl__", app}};
}

struct ShellFixture : CoreFixture {
    platform::shell::FakeShell shell{bridge_manifests(), {}};
    std::shared_ptr<platform::shell::FakeWebview> main;
    // Declared after the shell: stopped (and its tasks dropped) before the shell goes.
    std::unique_ptr<platform::Runtime> runtime = std::make_unique<platform::Runtime>();

    // Builds the state from the file, registers it and builds window "main" from `window` (by
    // default the connection's part of it).
    void open(platform::Timeouts timeouts = {}, std::function<platform::shell::WindowSpec()> window = {}) {
        start();
        state->runtime = runtime.get();
        state->timeouts = timeouts;
        shell.manage_state(state);
        if (!window) window = [this] { return main_window_navigation_spec(shell, state, test_assistant_script); };
        ASSERT_TRUE(shell.build_main_window(window()));
        main = shell.webview(context::main_window_label);
    }

    void write_config(const std::string& origin_json, const std::string& identity_json = "null") {
        // Compact on purpose: any rewrite by the program gives the two-space form.
        write_file(config_path, "{\"schemaVersion\":3,\"runtimeOrigin\":" + origin_json + ",\"runtimeIdentity\":" +
                                    identity_json + ",\"language\":\"system\",\"theme\":\"system\",\"ai\":null}\n");
    }

    PlayerUiStatus status() const {
        std::lock_guard lock(state->ui_status_lock);
        return state->ui_status;
    }
};

using test_support::eventually;

// The device the suites connect to and the root of the settings pages.
inline const std::string origin = "https://device.example:8443";
inline const std::string settings_root = "quinlet://localhost/";

}  // namespace quinlet::player::testing
