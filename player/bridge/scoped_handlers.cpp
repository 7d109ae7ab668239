/*
 * Runs the two bridge calls tied to the page's deployment: manual-cache operations and AI
 * transport requests. Both confirm through inspect_deployment_scope that the key the page sends
 * equals the key the running page reports. The manual call remembers that confirmation in the
 * shared manual scope, per origin, key and page-load generation, and hands the work to the
 * program's manual worker on the blocking pool. The AI call registers each started request in the
 * shared registry, so a later cancel with the same id and key can find it.
 */
#include "player/bridge/scoped_handlers.hpp"

#include <filesystem>
#include <utility>

#include "player/ai/model_discovery.hpp"
#include "player/ai/running_ai_requests.hpp"
#include "player/bridge/scope_probe.hpp"
#include "player/manual/manual_cache.hpp"
#include "text/text.hpp"

namespace quinlet::player {

namespace {

constexpr std::size_t max_request_id_bytes = 80;

// Builds a one-member object such as {"accepted": true}, the shape of both AI transport answers.
model::JsonValue one_member(const char* key, bool value) {
    model::JsonValue out = model::JsonValue::object();
    out[key] = value;
    return out;
}

void start_transport(const BridgeContext& context, AiTransportRequest request) {
    const BridgeServices& services = *context.services;
    // When an injected starter is set, it replaces the default spawn entirely.
    if (services.start_ai_transport) {
        services.start_ai_transport(context.state, std::move(request));
        return;
    }
    // The registry lives inside the state; the alias keeps the whole state alive for the task.
    std::shared_ptr<platform::AsyncMutex<RunningAiRequests>> registry(context.state,
                                                                      &context.state->running_ai_requests);
    platform::spawn_task(*services.runtime, run_ai_transport_request(context.state->http_client, std::move(registry),
                                                                     std::move(request), services.timeouts));
}

}  // namespace

// Allows only ASCII letters, digits and '-': "req-42" passes and "req_42" fails. An empty id
// passes here, so callers check emptiness themselves.
bool is_valid_request_id(std::string_view request_id) {
    for (const char c : request_id) {
        const bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

platform::Task<BridgeAnswer> handle_manual_call(const BridgeContext& context, model::Command command) {
    PlayerState& state = *context.state;
    auto url = current_page_url(*context.webview);
    if (!url) co_return BridgeAnswer(std::unexpect, std::move(url.error()));
    if (!is_running_app_page(config_snapshot(state).runtime_origin, *url))
        co_return BridgeAnswer(std::unexpect, "Manual cache is available only on the running app page");

    // The generation is read before the scope check and compared again after the work, so results
    // from a page that reloaded in the meantime are refused.
    const std::uint64_t generation = state.page_load_generation.load();
    const std::optional<std::string> origin = config_snapshot(state).runtime_origin;
    if (!origin) co_return BridgeAnswer(std::unexpect, "No VovorarUraz configured");

    bool reset = false;
    {
        // The manual scope lock is held through the probe below, so concurrent manual calls wait
        // for it rather than probing side by side.
        auto scope = co_await state.manual_scope.lock();
        const bool matches = *scope && (*scope)->runtime_origin == *origin &&
                             (*scope)->deployment_key == command.current_key &&
                             (*scope)->page_load_generation == generation;
        // The remembered scope is reused only when origin, key and generation all match. Any
        // difference forces a new probe and sets reset for the worker.
        if (!matches) {
            reset = true;
            auto key = co_await inspect_deployment_scope(context);
            if (!key) co_return BridgeAnswer(std::unexpect, std::move(key.error()));
            if (*key != command.current_key)
                co_return BridgeAnswer(std::unexpect, "Manual project does not match the running app");
            *scope = ManualScope{*origin, command.current_key, generation};
        }
    }

    if (!context.app) co_return BridgeAnswer(std::unexpect, "runtime error: the application is gone");
    auto data_dir = context.app->app_local_data_dir();
    if (!data_dir) co_return BridgeAnswer(std::unexpect, std::move(data_dir.error()));
    // The manual cache lives in its own folder under the app's local data directory.
    std::filesystem::path manual_root = *data_dir / manual_folder_name;

    // The job captures a plain pointer: g++ 12 copies a callable handed to a coroutine by
    // value bitwise, which breaks captures that own something (a short string, a shared_ptr).
    // `work` lives in this frame until the blocking task has ended.
    struct ManualJob {
        std::shared_ptr<ManualWorker> worker;
        bool reset;
        std::filesystem::path manual_root;
        std::string origin;
        model::Command command;
    };
    auto work = std::make_shared<ManualJob>(
        ManualJob{context.services->manual_worker, reset, std::move(manual_root), *origin, std::move(command)});
    const ManualJob* raw = work.get();
    auto job = [raw] { return raw->worker->run(raw->reset, raw->manual_root, raw->origin, raw->command); };
    // outcome fails only when the blocking task itself fails; the worker's own result is passed on
    // as it is.
    auto outcome = co_await platform::spawn_blocking_task(*context.services->runtime, std::move(job));
    if (!outcome) co_return BridgeAnswer(std::unexpect, std::move(outcome.error().message));

    // Both checks run again after the blocking work, because the page may have reloaded or left an
    // admitted origin while the work ran.
    if (state.page_load_generation.load() != generation)
        co_return BridgeAnswer(std::unexpect, "Runtime page changed during manual access");
    if (auto admitted = check_bridge_origin(*context.webview, state); !admitted)
        co_return BridgeAnswer(std::unexpect, std::move(admitted.error()));
    co_return std::move(*outcome);
}

platform::Task<BridgeAnswer> handle_ai_transport_call(const BridgeContext& context,
                                                      model::PlayerAiTransportCommand command) {
    PlayerState& state = *context.state;
    // The key must contain something other than white space, and the id must be 1 to 80 bytes of
    // letters, digits and '-'. A 100-byte id is refused before any probe runs.
    const bool scope_ok = !text::trim_white_space(command.current_key).empty();
    const bool id_ok = !command.request_id.empty() && command.request_id.size() <= max_request_id_bytes &&
                       is_valid_request_id(command.request_id);
    if (!scope_ok || !id_ok)
        co_return BridgeAnswer(std::unexpect, "Player AI transport scope or request id is invalid.");

    // Both actions, start and cancel, require the page's reported key to match the key in the
    // command.
    auto key = co_await inspect_deployment_scope(context);
    if (!key) co_return BridgeAnswer(std::unexpect, std::move(key.error()));
    if (*key != command.current_key)
        co_return BridgeAnswer(std::unexpect, "Player AI deployment scope does not match the runtime page.");

    if (command.action == "start") {
        auto config = require_ai_config(config_snapshot(state).ai);
        if (!config) co_return BridgeAnswer(std::unexpect, std::move(config.error()));
        auto body = require_start_body(command.body);
        if (!body) co_return BridgeAnswer(std::unexpect, std::move(body.error()));
        // The credential store may block on its bus, or on the user behind an unlock prompt: read
        // it on the pool for blocking work, for as long as the user takes.
        auto read_key = [&state] { return read_stored_api_key_waiting(api_key_store_handle(state)); };
        auto api_key = co_await platform::spawn_blocking_task(*context.services->runtime, std::move(read_key));
        // There are two layers of error: the outer one is the blocking task failing, the inner one
        // is the credential store's own result.
        if (!api_key) co_return BridgeAnswer(std::unexpect, std::move(api_key.error().message));
        if (!*api_key) co_return BridgeAnswer(std::unexpect, api_key->error().display());

        platform::CancellationToken token;
        {
            // Registration happens before the transport starts, so a cancel that arrives at once
            // can find the request by id and key. A refused registration starts nothing.
            auto running = co_await state.running_ai_requests.lock();
            auto registered =
                register_ai_request(*running, RunningAiRequest{command.request_id, command.current_key, token});
            if (!registered) co_return BridgeAnswer(std::unexpect, registered.error().display());
        }
        start_transport(context, AiTransportRequest{
                                     .webview = context.webview,
                                     .request_id = command.request_id,
                                     .config = std::move(*config),
                                     .body = std::move(*body),
                                     .api_key = std::move(**api_key),
                                     .token = std::move(token),
                                 });
        co_return one_member("accepted", true);
    }
    // Whatever cancel_ai_request returns is answered as {"cancelled": value} rather than as an
    // error.
    if (command.action == "cancel") {
        bool cancelled = false;
        {
            auto running = co_await state.running_ai_requests.lock();
            cancelled = cancel_ai_request(*running, command.request_id, command.current_key);
        }
        co_return one_member("cancelled", cancelled);
    }
    // Any action other than "start" or "cancel" is refused, with the action repeated in the text.
    co_return BridgeAnswer(std::unexpect, "Unsupported Player AI transport action: " + command.action);
}

}  // namespace quinlet::player
