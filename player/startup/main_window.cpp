#include "player/startup/player_entry_points.hpp"

#include <utility>

#include "model/settings_results.hpp"
#include "player/ai/model_discovery.hpp"
#include "player/connection/main_window.hpp"
#include "player/connection/navigation.hpp"
#include "player/connection/runtime_connection.hpp"
#include "player/discovery/discovery.hpp"

namespace quinlet::player {

void discover_runtimes_command(const std::shared_ptr<PlayerState>& state, CommandContext,
                               platform::shell::CommandResponder responder) {
    discovery::DiscoveryOptions options{
        .window = state->timeouts.discovery_listen,
        .wait_step = state->timeouts.discovery_poll,
        .shutdown_wait = state->timeouts.discovery_shutdown,
        .thread_join = state->timeouts.discovery_thread_join,
    };
    auto task = [](platform::Runtime* runtime, discovery::DiscoveryOptions options,
                   platform::shell::CommandResponder responder) -> platform::Task<void> {
        auto search = [options] { return discovery::discover_runtimes(options); };
        auto found = co_await platform::spawn_blocking_task(*runtime, std::move(search));
        if (!found) co_return responder.reject(found.error().message);
        if (!*found) co_return responder.reject(std::move(found->error()));
        responder.resolve_text(model::DiscoveredRuntime::list_to_json_text(**found));
    };
    platform::spawn_task(*state->runtime, task(state->runtime, std::move(options), std::move(responder)));
}

namespace {

void discover_models_command(std::shared_ptr<PlayerState> state, CommandContext, model::DiscoverModelsRequest request,
                             platform::shell::CommandResponder responder) {
    ModelDiscoveryServices services{
        .client = state->http_client,
        .stored_model_config = [state] { return config_snapshot(*state).ai; },
        .read_stored_key = [state] { return read_stored_api_key(api_key_store_handle(*state)); },
        .head_timeout = state->timeouts.model_discovery_head,
        .body_timeout = state->timeouts.model_discovery_body,
    };
    auto task = [](ModelDiscoveryServices services, model::DiscoverModelsRequest request,
                   platform::shell::CommandResponder responder) -> platform::Task<void> {
        auto models = co_await discover_player_models(std::move(services), std::move(request));
        if (models)
            responder.resolve_text(std::move(*models));
        else
            responder.reject(std::move(models.error()));
    };
    platform::spawn_task(*state->runtime, task(std::move(services), std::move(request), std::move(responder)));
}

}  // namespace

std::shared_ptr<const BridgeServices> make_bridge_services(
    const std::shared_ptr<PlayerState>& state, std::string_view scope_probe_template,
    std::map<std::string, std::string_view, std::less<>> assistant_parts) {
    auto services = std::make_shared<BridgeServices>();
    services->assistant_parts = std::move(assistant_parts);
    services->runtime = state->runtime;
    services->timeouts = state->timeouts;
    services->scope_probe_template = std::string(scope_probe_template);
    return services;
}

AsyncCommandBodies player_command_bodies(const std::shared_ptr<PlayerState>& state,
                                         std::shared_ptr<const BridgeServices> bridge) {
    AsyncCommandBodies bodies;
    bodies.player_bridge_call = make_player_bridge_call_body(std::move(bridge));
    bodies.connect_runtime = &connect_runtime_command;
    bodies.discover_runtimes = [state](CommandContext context, platform::shell::CommandResponder responder) {
        discover_runtimes_command(state, std::move(context), std::move(responder));
    };
    bodies.discover_player_models = &discover_models_command;
    return bodies;
}

platform::shell::WindowSpec main_window_spec(platform::shell::Shell& app, const std::shared_ptr<PlayerState>& state,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             std::string_view page_bridge_script, std::string_view assistant_script) {
    auto spec = main_window_navigation_spec(app, state, assistant_script);
    spec.initialization_script = std::string(page_bridge_script);
    // The page cannot see its own HTTP status here: report it as the page would.
    spec.on_main_resource_error = [&app, state, bridge](platform::shell::Webview& webview, int status,
                                                        const std::string& url) {
        if (status < 400 || status > 65535 || !is_runtime_page(*state, url)) return;
        BridgeContext context{&app, app.get_webview_window(webview.label()), state, bridge};
        if (!context.webview) return;
        (void)report_navigation_error(context, model::NavigationErrorReport{static_cast<std::uint16_t>(status), url});
    };
    return spec;
}

}  // namespace quinlet::player
