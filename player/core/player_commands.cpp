#include "player/core/player_commands.hpp"

#include <mutex>
#include <utility>

#include "model/json_errors.hpp"
#include "platform/async/async_mutex.hpp"
#include "platform/shell/settings_origin.hpp"
#include "platform/text/try.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "player/core/settings_save.hpp"

namespace quinlet::player {
namespace {

constexpr std::string_view bridge_command = "player_bridge_call";

void answer_text(const shell::CommandResponder& responder, std::expected<void, std::string> done) {
    if (done)
        responder.resolve(nullptr);
    else
        responder.reject(std::move(done.error()));
}

void answer_snapshot(const shell::CommandResponder& responder,
                     std::expected<model::PlayerStateSnapshot, std::string> done) {
    // Written straight from the record: the page gets its member order.
    if (done)
        responder.resolve_text(done->to_json_text());
    else
        responder.reject(std::move(done.error()));
}

// Takes one member of the JSON arguments with the shell's refusal texts.
const model::JsonValue* argument(const model::JsonValue& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

std::string missing_argument(std::string_view command, std::string_view key) {
    return shell::invalid_args_text(key, command, shell::missing_key_text(command, key));
}

std::string wrong_argument(std::string_view command, std::string_view key, const model::JsonValue& value,
                           std::string_view expected) {
    return shell::invalid_args_text(key, command,
                                    model::json_errors::invalid_type(model::json_errors::describe(value), expected));
}

void take_bridge_call(const std::shared_ptr<PlayerState>& state, const AsyncCommandBodies& bodies,
                      CommandContext context, shell::CommandCall& call) {
    const model::JsonValue* name = argument(call.args, "handlerName");
    if (name == nullptr) return call.responder.reject(missing_argument(bridge_command, "handlerName"));
    if (!name->is_string())
        return call.responder.reject(wrong_argument(bridge_command, "handlerName", *name, "a string"));
    const model::JsonValue* args = argument(call.args, "args");
    if (args == nullptr) return call.responder.reject(missing_argument(bridge_command, "args"));
    if (!args->is_array()) return call.responder.reject(wrong_argument(bridge_command, "args", *args, "a sequence"));
    std::vector<model::JsonValue> values(args->begin(), args->end());
    if (!bodies.player_bridge_call) return call.responder.reject("Player bridge is not available yet.");
    bodies.player_bridge_call(state, std::move(context), name->get<std::string>(), std::move(values), call.responder);
}

void connect_stub(const CommandContext& context, const shell::CommandResponder& responder) {
    model::RuntimeConnectionError error{.detail = "Runtime connection is not available yet."};
    if (auto allowed = require_settings_ui(*context.webview); !allowed) error.detail = std::move(allowed.error());
    responder.reject(error.to_json());
}

void unavailable_stub(const CommandContext& context, const shell::CommandResponder& responder,
                      std::string_view command) {
    if (auto allowed = require_settings_ui(*context.webview); !allowed) return responder.reject(allowed.error());
    responder.reject(std::string(command) + " is not available yet.");
}

platform::Task<void> settings_save_task(std::shared_ptr<PlayerState> state, model::SavePlayerSettingsRequest request,
                                        shell::CommandResponder responder) {
    auto turn = co_await state->settings_saves.lock();
    auto job = [state, request = std::move(request)] { return save_settings_section(*state, request); };
    auto saved = co_await platform::spawn_blocking_task(*state->runtime, std::move(job));
    if (!saved) co_return responder.reject(std::move(saved.error().message));
    if (!*saved) co_return responder.reject(saved->error().display());
    responder.resolve_text((*saved)->to_json_text());
}

}  // namespace

std::expected<void, std::string> require_settings_ui(const shell::Webview& webview) {
    const auto url = QUINLET_TRY(webview.current_url());
    if (webview.label() == "main" && shell::is_settings_ui_url(url)) return {};
    return std::unexpected(std::string(settings_ui_only_text));
}

std::expected<model::PlayerStateSnapshot, std::string> load_player_state(PlayerState& state,
                                                                         const CommandContext& context) {
    QUINLET_TRY(require_settings_ui(*context.webview));
    return state_snapshot(state);
}

void save_player_settings(const std::shared_ptr<PlayerState>& state, const CommandContext& context,
                          model::SavePlayerSettingsRequest request, shell::CommandResponder responder) {
    if (auto allowed = require_settings_ui(*context.webview); !allowed) return responder.reject(allowed.error());
    platform::spawn_task(*state->runtime, settings_save_task(state, std::move(request), std::move(responder)));
}

std::expected<void, std::string> forget_runtime_identity(PlayerState& state, const CommandContext& context) {
    QUINLET_TRY(require_settings_ui(*context.webview));
    if (auto cleared = clear_runtime_identity(state); !cleared) return std::unexpected(cleared.error().display());
    return {};
}

std::expected<void, std::string> cancel_runtime_connection(PlayerState& state, const CommandContext& context) {
    QUINLET_TRY(require_settings_ui(*context.webview));
    std::lock_guard lock(state.connection_lock);
    state.connection_token.cancel();
    return {};
}

bool player_invoke_handler(const std::shared_ptr<PlayerState>& state, shell::Shell* app,
                           const AsyncCommandBodies& bodies, shell::CommandCall& call) {
    const std::string& name = call.command;
    CommandContext context{app, call.webview};
    const shell::CommandResponder& responder = call.responder;

    if (name == "load_player_state") {
        answer_snapshot(responder, load_player_state(*state, context));
    } else if (name == "save_player_settings") {
        // The argument is read before the guard: a bad one is reported to any caller.
        auto request = model::SavePlayerSettingsRequest::from_command_arg(call.args);
        if (!request)
            responder.reject(std::move(request.error()));
        else
            save_player_settings(state, context, std::move(*request), responder);
    } else if (name == "forget_runtime_identity") {
        answer_text(responder, forget_runtime_identity(*state, context));
    } else if (name == "cancel_runtime_connection") {
        answer_text(responder, cancel_runtime_connection(*state, context));
    } else if (name == "connect_runtime" || name == "retry_runtime") {
        if (bodies.connect_runtime)
            bodies.connect_runtime(state, std::move(context), responder);
        else
            connect_stub(context, responder);
    } else if (name == "discover_runtimes") {
        if (bodies.discover_runtimes)
            bodies.discover_runtimes(std::move(context), responder);
        else
            unavailable_stub(context, responder, name);
    } else if (name == "discover_player_models") {
        auto request = model::DiscoverModelsRequest::from_command_arg(call.args);
        if (!request)
            responder.reject(std::move(request.error()));
        else if (bodies.discover_player_models)
            bodies.discover_player_models(state, std::move(context), std::move(*request), responder);
        else
            unavailable_stub(context, responder, name);
    } else if (name == bridge_command) {
        take_bridge_call(state, bodies, std::move(context), call);
    } else {
        return false;
    }
    return true;
}

shell::CommandHandler make_player_command_handler(std::shared_ptr<PlayerState> state, shell::Shell* app,
                                                  AsyncCommandBodies bodies) {
    return [state = std::move(state), app, bodies = std::move(bodies)](shell::CommandCall& call) {
        return player_invoke_handler(state, app, bodies, call);
    };
}

}  // namespace quinlet::player
