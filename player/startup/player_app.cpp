#include "player/startup/player_app.hpp"

#include <cstdio>
#include <memory>

#include "platform/files/atomic_file.hpp"
#include "player/connection/launch_options.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_commands.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "player/startup/bridge_services.hpp"
#include "player/startup/main_window.hpp"
#include "player/startup/player_command_bodies.hpp"
#include "text/try.hpp"

namespace quinlet::player {

platform::gtk::Plugin build_system_ui_plugin() { return platform::gtk::Plugin{"system-ui", &system_ui_plugin_setup}; }

std::expected<void, std::string> system_ui_plugin_setup(platform::shell::Shell&) { return {}; }

namespace {

// The command handler exists once the state does; the shell asks for it before that.
using HandlerSlot = std::shared_ptr<platform::shell::CommandHandler>;
// The state for the program's end, once it exists.
using StateSlot = std::shared_ptr<std::weak_ptr<PlayerState>>;

std::expected<void, std::string> setup_with_handler(platform::shell::Shell& app,
                                                    const std::vector<std::string>& arguments,
                                                    platform::Runtime& runtime, const platform::Timeouts& timeouts,
                                                    const HandlerSlot& slot, const StateSlot& state_slot) {
    const auto folder = QUINLET_TRY(app.app_config_dir());
    // Saves cut short by a crash leave their temporary copies; no other writer runs yet.
    platform::AtomicFile::remove_stale_temporaries(folder / player_config_file_name);
    auto created = init_player_state(folder / player_config_file_name);
    if (!created) return std::unexpected(created.error().display());
    std::shared_ptr<PlayerState> state = std::move(*created);
    state->runtime = &runtime;
    state->timeouts = timeouts;
    if (state_slot) *state_slot = state;

    // A refused launch option is shown by the settings UI; start-up goes on.
    if (auto origin = parse_launch_arguments(arguments); !origin) {
        set_ui_status(*state, PlayerView::Error, origin.error().display());
    } else if (*origin) {
        if (auto applied = apply_runtime_origin(*state, **origin); !applied)
            set_ui_status(*state, PlayerView::Error, applied.error().display());
    }

    app.manage_state(state);
    const auto texts = context::embedded_asset_table_texts();
    std::map<std::string, std::string_view, std::less<>> parts;
    for (const auto& part : texts.assistant_parts) parts.emplace(part.name, part.text);
    auto bridge = make_bridge_services(state, texts.scope_probe_template, std::move(parts));
    if (slot) *slot = make_player_command_handler(state, &app, player_command_bodies(state, bridge));

    return app.build_main_window(main_window_spec(app, state, bridge,
                                                  {.page_bridge = texts.page_bridge_script,
                                                   .first_listeners = texts.first_listeners_script,
                                                   .assistant = texts.player_ai_script}));
}

}  // namespace

std::expected<void, std::string> setup_player_app(platform::shell::Shell& app,
                                                  const std::vector<std::string>& arguments, platform::Runtime& runtime,
                                                  const platform::Timeouts& timeouts) {
    return setup_with_handler(app, arguments, runtime, timeouts, nullptr, nullptr);
}

int run_player_app(std::vector<std::string> arguments, const platform::Timeouts& timeouts) {
    auto context = context::build_context_on_thread(context::embedded_asset_table(), own_commands());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    context->ipc_script_template = std::string(context::embedded_asset_table_texts().ipc_script_template);
    // Outlives the application run, so no task finds its runtime gone; stopped before the shell goes.
    platform::Runtime runtime;
    auto slot = std::make_shared<platform::shell::CommandHandler>();
    auto state_slot = std::make_shared<std::weak_ptr<PlayerState>>();
    platform::gtk::RunOptions options;
    options.arguments = arguments;
    options.on_second_instance = [](platform::shell::Shell& app, std::vector<std::string> args, std::string folder) {
        handle_second_instance(app, std::move(args), std::move(folder));
    };
    options.plugins.push_back(build_system_ui_plugin());
    options.setup = [arguments, timeouts, slot, state_slot, &runtime](platform::shell::Shell& app) {
        return setup_with_handler(app, arguments, runtime, timeouts, slot, state_slot);
    };
    options.command_handler = [slot](platform::shell::Shell&, platform::shell::CommandCall& call) {
        return *slot && (*slot)(call);
    };
    // Tasks hold the shell and the state it keeps: they end before either goes. A job that waits
    // on the keyring for the user's answer is let go first: the exit never waits on the user.
    options.before_shutdown = [&runtime, state_slot] {
        if (auto state = state_slot->lock()) stop_waiting_for_the_user(*state);
        runtime.stop();
    };
    auto status = platform::gtk::run_app(std::move(*context), std::move(options));
    if (!status) {
        std::fprintf(stderr, "error while running Quinlet Player: %s\n", status.error().c_str());
        return 101;
    }
    return *status;
}

int player_main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return run_player_app(std::move(arguments));
}

}  // namespace quinlet::player
