/*
 * Builds the bodies of the settings commands that run on the Player's asynchronous runtime. Each
 * discovery body here first copies what it needs out of the shared PlayerState on the calling
 * thread: the timeouts, the runtime pointer, the HTTP client and accessors for the stored
 * configuration and key. It then spawns a coroutine on state->runtime that owns the
 * CommandResponder and settles it once, with either resolve or reject. player_command_bodies
 * collects these bodies, the bridge call body and the connect body into the AsyncCommandBodies for
 * the command handler. The state's runtime must be set before any of these bodies runs, because
 * every spawn dereferences it.
 */
#include "player/startup/player_command_bodies.hpp"

#include <utility>

#include "model/settings_results.hpp"
#include "player/ai/model_discovery.hpp"
#include "player/connection/runtime_connection.hpp"
#include "player/discovery/discovery.hpp"

namespace quinlet::player {

// The timeouts are copied into options now because the search runs later; only the runtime pointer
// and the responder travel with it besides.
void discover_runtimes_command(const std::shared_ptr<PlayerState>& state, CommandContext,
                               platform::shell::CommandResponder responder) {
    discovery::DiscoveryOptions options{
        .window = state->timeouts.discovery_listen,
        .wait_step = state->timeouts.discovery_poll,
        .shutdown_wait = state->timeouts.discovery_shutdown,
        .thread_join = state->timeouts.discovery_thread_join,
    };
    // The coroutine takes its inputs as parameters rather than captures, so they live in its own
    // frame and not in a lambda object that ends when this function returns.
    auto task = [](platform::Runtime* runtime, discovery::DiscoveryOptions options,
                   platform::shell::CommandResponder responder) -> platform::Task<void> {
        auto search = [options] { return discovery::discover_runtimes(options); };
        // The search blocks, so it runs through spawn_blocking_task and this coroutine resumes
        // with its result.
        auto found = co_await platform::spawn_blocking_task(*runtime, std::move(search));
        // There are two layers of failure: the outer one is the blocking task itself failing and
        // the inner one is the search's own error. Either one rejects the call with its text.
        if (!found) co_return responder.reject(found.error().message);
        if (!*found) co_return responder.reject(std::move(found->error()));
        responder.resolve_text(model::DiscoveredRuntime::list_to_json_text(**found));
    };
    platform::spawn_task(*state->runtime, task(state->runtime, std::move(options), std::move(responder)));
}

namespace {

// The state is taken by value so that the callbacks below can share ownership, and the state stays
// alive as long as services does.
void discover_models_command(std::shared_ptr<PlayerState> state, CommandContext, model::DiscoverModelsRequest request,
                             platform::shell::CommandResponder responder) {
    // The configuration and the key are reached through callbacks rather than read up front, so
    // discover_player_models reads them only if and when it needs them.
    ModelDiscoveryServices services{
        .client = state->http_client,
        .stored_model_config = [state] { return config_snapshot(*state).ai; },
        .read_stored_key = [state] { return read_stored_api_key_waiting(api_key_store_handle(*state)); },
        .head_timeout = state->timeouts.model_discovery_head,
        .body_timeout = state->timeouts.model_discovery_body,
        .runtime = state->runtime,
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

AsyncCommandBodies player_command_bodies(const std::shared_ptr<PlayerState>& state,
                                         std::shared_ptr<const BridgeServices> bridge) {
    AsyncCommandBodies bodies;
    bodies.player_bridge_call = make_player_bridge_call_body(std::move(bridge));
    bodies.connect_runtime = &connect_runtime_command;
    // The discover_runtimes slot passes no state, so this lambda supplies it by capture. The
    // discover_player_models slot passes the state itself, so a plain function pointer fits there.
    bodies.discover_runtimes = [state](CommandContext context, platform::shell::CommandResponder responder) {
        discover_runtimes_command(state, std::move(context), std::move(responder));
    };
    bodies.discover_player_models = &discover_models_command;
    return bodies;
}

}  // namespace quinlet::player
