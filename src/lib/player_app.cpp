/*
 * Starts the Player. player_main copies argv into strings and calls run_player_app, which builds
 * the application context, fills RunOptions and hands control to the shell's run_app until it
 * returns an exit status. setup_player_app is the setup step given to the shell. It creates the
 * PlayerState from the configuration folder, records any launch-option error as the UI status and
 * registers the state with the shell. It then builds the main window, whose callbacks share that
 * state. A failure to build the context or to run prints to stderr and yields 101.
 */
#include "src/lib/player_app.hpp"

#include <cstdio>

#include "context/app_context.hpp"
#include "src/lib/player_entry_points.hpp"

namespace quinlet::player {

shell::gtk::Plugin build_system_ui_plugin() { return shell::gtk::Plugin{"system-ui", &system_ui_plugin_setup}; }

std::expected<void, std::string> system_ui_plugin_setup(shell::Shell&) { return {}; }

std::expected<void, std::string> setup_player_app(shell::Shell& app, const std::vector<std::string>& arguments) {
    // Without a configuration folder there is no place for the configuration path, so setup fails
    // with the shell's error text.
    auto folder = app.app_config_dir();
    if (!folder) return std::unexpected(folder.error());
    auto config_path = *folder / config_file_name;

    auto created = init_player_state(config_path);
    if (!created) return std::unexpected(created.error().display);
    std::shared_ptr<PlayerState> state = std::move(*created);

    // A refused launch option is shown by the settings UI; start-up goes on.
    if (auto origin = parse_launch_arguments(arguments); !origin) {
        // Both kinds of launch-option failure end in the error view with the error's text. A parse
        // that yields an empty optional skips apply_runtime_origin and leaves the default settings
        // view.
        set_ui_status(*state, PlayerView::error, origin.error().display);
    } else if (*origin) {
        if (auto applied = apply_runtime_origin(*state, **origin); !applied)
            set_ui_status(*state, PlayerView::error, applied.error().display);
    }

    // The state is registered before the window exists, so a load_player_state call from its first
    // page finds it through app.state.
    app.manage_state(state);

    shell::WindowSpec spec;
    spec.label = main_window_label;
    spec.start_page = "index.html";
    spec.title = std::string(context::product_name);
    spec.initialization_script = std::string(context::embedded_asset_table_texts().page_bridge_script);
    // Each callback holds its own shared_ptr to the state, so the state lives as long as the
    // window keeps the callback. The shell is captured by reference.
    spec.on_navigation = [&app, state](const std::string& url) { return on_main_navigation(app, state, url); };
    spec.on_new_window = [](const std::string& url) { return on_main_new_window(url); };
    spec.on_page_load = [&app, state](shell::Webview& webview, const shell::PageLoadEvent& event) {
        on_main_page_load(app, state, webview, event);
    };
    spec.on_main_resource_error = [&app, state](shell::Webview& webview, int status, const std::string& url) {
        on_main_resource_error(app, state, webview, status, url);
    };
    // A window-build error passes through unchanged; success returns an empty expected.
    if (auto built = app.build_main_window(std::move(spec)); !built) return std::unexpected(built.error());
    return {};
}

int run_player_app(std::vector<std::string> arguments) {
    // If the context cannot be built, nothing else is set up and the process exits with 101, the
    // same code as a failed run.
    auto context = context::build_context_on_thread(context::embedded_asset_table());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    shell::gtk::RunOptions options;
    options.arguments = arguments;
    // A second launch only brings the running window forward; handle_second_instance ignores its
    // arguments and folder.
    options.on_second_instance = [](shell::Shell& app, std::vector<std::string> args, std::string folder) {
        handle_second_instance(app, std::move(args), std::move(folder));
    };
    options.plugins.push_back(build_system_ui_plugin());
    options.setup = [arguments](shell::Shell& app) { return setup_player_app(app, arguments); };
    // Every invoke goes to player_invoke_handler, which answers load_player_state and returns
    // false for any other command.
    options.command_handler = &player_invoke_handler;
    auto status = shell::gtk::run_app(std::move(*context), std::move(options));
    if (!status) {
        std::fprintf(stderr, "error while running Quinlet Player: %s\n", status.error().c_str());
        return 101;
    }
    // On success the run's own status becomes the process exit status.
    return *status;
}

int player_main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return run_player_app(std::move(arguments));
}

}  // namespace quinlet::player
