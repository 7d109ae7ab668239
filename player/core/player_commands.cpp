/*
 * Dispatches the Player's shell commands through one table. player_invoke_handler finds the row by
 * name, parses the arguments when the row has a reader, checks the caller when the row asks for
 * the settings UI, and runs the row's body with an Invocation that bundles state, bodies, caller
 * and call. Synchronous commands answer at once through answer_text. The state load and the
 * settings save run as tasks on the state's runtime and do their blocking key and file work on the
 * blocking pool. own_commands builds its list from the same table, so a new row is both dispatched
 * and listed.
 */
#include "player/core/player_commands.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "model/json_errors.hpp"
#include "platform/async/async_mutex.hpp"
#include "platform/shell/settings_origin.hpp"
#include "player/ai/model_discovery.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_config.hpp"
#include "player/core/player_state.hpp"
#include "player/core/settings_save.hpp"
#include "text/try.hpp"

namespace quinlet::player {
namespace {

constexpr std::string_view bridge_command = "player_bridge_call";

// Success resolves the call with null, so the page receives no value; a failure rejects with the
// error text unchanged.
void answer_text(const platform::shell::CommandResponder& responder, std::expected<void, std::string> done) {
    if (done)
        responder.resolve(nullptr);
    else
        responder.reject(std::move(done.error()));
}

// Takes one member of the JSON arguments with the shell's refusal texts.
const model::JsonValue* argument(const model::JsonValue& args, std::string_view key) {
    // Arguments that are not an object, such as an array or null, read as every key missing, so
    // the caller answers with the missing-argument text rather than a type error.
    if (!args.is_object()) return nullptr;
    const auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

std::string missing_argument(std::string_view command, std::string_view key) {
    return platform::shell::invalid_args_text(key, command, platform::shell::missing_key_text(command, key));
}

// The detail sets a description of the value actually received against the expected kind: a number
// sent as handlerName is reported against "a string".
std::string wrong_argument(std::string_view command, std::string_view key, const model::JsonValue& value,
                           std::string_view expected) {
    return platform::shell::invalid_args_text(
        key, command, model::json_errors::invalid_type(model::json_errors::describe(value), expected));
}

void take_bridge_call(const std::shared_ptr<PlayerState>& state, const AsyncCommandBodies& bodies,
                      CommandContext context, platform::shell::CommandCall& call) {
    // The checks run in a fixed order and the first failure answers: handlerName missing,
    // handlerName not a string, args missing, args not an array, and only then a missing bridge
    // body. A call with both keys wrong is told about handlerName alone.
    const model::JsonValue* name = argument(call.args, "handlerName");
    if (name == nullptr) return call.responder.reject(missing_argument(bridge_command, "handlerName"));
    if (!name->is_string())
        return call.responder.reject(wrong_argument(bridge_command, "handlerName", *name, "a string"));
    const model::JsonValue* args = argument(call.args, "args");
    if (args == nullptr) return call.responder.reject(missing_argument(bridge_command, "args"));
    if (!args->is_array()) return call.responder.reject(wrong_argument(bridge_command, "args", *args, "a sequence"));
    std::vector<model::JsonValue> values(args->begin(), args->end());
    if (!bodies.player_bridge_call) return call.responder.reject("Player bridge is not available yet.");
    // Its table row admits any page, so no settings-UI check has run; the body receives the
    // context holding the calling webview.
    bodies.player_bridge_call(state, std::move(context), name->get<std::string>(), std::move(values), call.responder);
}

platform::Task<void> settings_save_task(std::shared_ptr<PlayerState> state, model::SavePlayerSettingsRequest request,
                                        platform::shell::CommandResponder responder) {
    // The turn stays held until the coroutine ends, across both awaits. A second save queued
    // meanwhile therefore starts only after this one has answered.
    auto turn = co_await state->settings_saves.lock();
    // The job copies the shared state pointer, so the state lives at least as long as the blocking
    // work.
    auto job = [state, request = std::move(request)] { return save_settings_section(*state, request); };
    auto saved = co_await platform::spawn_blocking_task(*state->runtime, std::move(job));
    // There are two layers of failure. The outer one is the pool failing to run the job and
    // answers with its message. The inner one is the save's own error and answers with its display
    // text.
    if (!saved) co_return responder.reject(std::move(saved.error().message));
    if (!*saved) co_return responder.reject(saved->error().display());
    responder.resolve_text((*saved)->to_json_text());
}

platform::Task<void> load_state_task(std::shared_ptr<PlayerState> state, platform::shell::CommandResponder responder) {
    // The waiting read may block until the user deals with a keyring unlock prompt, so it runs on
    // the blocking pool and not on the runtime.
    auto read = [state] { return read_stored_api_key_waiting(api_key_store_handle(*state)); };
    auto key = co_await platform::spawn_blocking_task(*state->runtime, std::move(read));
    // Only a failure of the pool itself rejects. A key read that failed still answers a snapshot,
    // which carries the storage error for the page.
    if (!key) co_return responder.reject(std::move(key.error().message));
    // Written straight from the record: the page gets its member order.
    responder.resolve_text(state_snapshot(*state, *key).to_json_text());
}

}  // namespace

std::expected<void, std::string> require_settings_ui(const platform::shell::Webview& webview) {
    // An unreadable URL returns early with the shell's error text, before the window label is
    // checked.
    const auto url = QUINLET_TRY(webview.current_url());
    // Both the label and the URL must match. Window main showing another page is refused, as is a
    // settings URL in any other window.
    if (webview.label() == context::main_window_label && platform::shell::is_settings_ui_url(url)) return {};
    return std::unexpected(std::string(settings_ui_only_text));
}

void load_player_state(const std::shared_ptr<PlayerState>& state, platform::shell::CommandResponder responder) {
    // Returns at once; the task holds its own copy of the state pointer and answers later through
    // the responder.
    platform::spawn_task(*state->runtime, load_state_task(state, std::move(responder)));
}

void save_player_settings(const std::shared_ptr<PlayerState>& state, model::SavePlayerSettingsRequest request,
                          platform::shell::CommandResponder responder) {
    platform::spawn_task(*state->runtime, settings_save_task(state, std::move(request), std::move(responder)));
}

std::expected<void, std::string> forget_runtime_identity(PlayerState& state) {
    // The PlayerError becomes its display text, the form the page receives.
    if (auto cleared = clear_runtime_identity(state); !cleared) return std::unexpected(cleared.error().display());
    return {};
}

std::expected<void, std::string> cancel_runtime_connection(PlayerState& state) {
    // The command answers success whether or not an attempt is under way.
    std::lock_guard lock(state.connection_lock);
    state.connection_token.cancel();
    return {};
}

namespace {

// A command's request, read from its arguments before the guard.
using CommandRequest = std::variant<std::monostate, model::SavePlayerSettingsRequest, model::DiscoverModelsRequest>;

// Holds references to the handler's arguments, so it is valid only during one
// player_invoke_handler call. The bodies that outlive it receive the context moved out of it.
struct Invocation {
    const std::shared_ptr<PlayerState>& state;
    const AsyncCommandBodies& bodies;
    CommandContext context;
    platform::shell::CommandCall& call;
};

using Caller = context::CommandCaller;

struct PlayerCommand {
    std::string_view name;
    // Who may call it; the bridge call admits its caller itself.
    Caller caller;
    void (*run)(Invocation& invocation, CommandRequest request);
    // Reads the arguments first, so that a bad one is answered to any caller; null: none.
    std::expected<CommandRequest, std::string> (*read)(const model::JsonValue& args) = nullptr;
    // The refusal as this command answers it; null: the text.
    model::JsonValue (*refusal)(std::string text) = nullptr;
};

// Adapts a request type's from_command_arg to the table's reader signature by wrapping the parsed
// request in the CommandRequest variant; a parse error's text becomes the rejection.
template <class Request>
std::expected<CommandRequest, std::string> read_request(const model::JsonValue& args) {
    auto request = Request::from_command_arg(args);
    if (!request) return std::unexpected(std::move(request.error()));
    return CommandRequest(std::move(*request));
}

// Connection commands answer refusals as a RuntimeConnectionError object, with the refusal text as
// its detail, instead of as a plain string.
model::JsonValue connection_refusal(std::string text) {
    return model::RuntimeConnectionError{.detail = std::move(text)}.to_json();
}

// For example, a discover_runtimes call with no body is rejected with "discover_runtimes is not
// available yet."
void unavailable(Invocation& invocation) {
    invocation.call.responder.reject(invocation.call.command + " is not available yet.");
}

void run_load_player_state(Invocation& invocation, CommandRequest) {
    load_player_state(invocation.state, invocation.call.responder);
}

// std::get relies on the table pairing this command with its reader. Without the reader the
// variant would hold monostate and std::get would throw.
void run_save_player_settings(Invocation& invocation, CommandRequest request) {
    save_player_settings(invocation.state, std::get<model::SavePlayerSettingsRequest>(std::move(request)),
                         invocation.call.responder);
}

void run_forget_runtime_identity(Invocation& invocation, CommandRequest) {
    answer_text(invocation.call.responder, forget_runtime_identity(*invocation.state));
}

void run_cancel_runtime_connection(Invocation& invocation, CommandRequest) {
    answer_text(invocation.call.responder, cancel_runtime_connection(*invocation.state));
}

void run_connect_runtime(Invocation& invocation, CommandRequest) {
    // connect_runtime and retry_runtime both come here; the body is given no command name, so it
    // cannot tell which of the two was called.
    if (!invocation.bodies.connect_runtime)
        return invocation.call.responder.reject(connection_refusal("Runtime connection is not available yet."));
    invocation.bodies.connect_runtime(invocation.state, std::move(invocation.context), invocation.call.responder);
}

void run_discover_runtimes(Invocation& invocation, CommandRequest) {
    if (!invocation.bodies.discover_runtimes) return unavailable(invocation);
    invocation.bodies.discover_runtimes(std::move(invocation.context), invocation.call.responder);
}

void run_discover_player_models(Invocation& invocation, CommandRequest request) {
    if (!invocation.bodies.discover_player_models) return unavailable(invocation);
    invocation.bodies.discover_player_models(invocation.state, std::move(invocation.context),
                                             std::get<model::DiscoverModelsRequest>(std::move(request)),
                                             invocation.call.responder);
}

void run_bridge_call(Invocation& invocation, CommandRequest) {
    take_bridge_call(invocation.state, invocation.bodies, std::move(invocation.context), invocation.call);
}

// Row order is the order own_commands reports. A row's reader, when present, must produce the type
// its run function takes from the variant; rows without a reader pass monostate.
constexpr PlayerCommand command_table[] = {
    {"load_player_state", Caller::SettingsUi, &run_load_player_state},
    {"save_player_settings", Caller::SettingsUi, &run_save_player_settings,
     &read_request<model::SavePlayerSettingsRequest>},
    {"forget_runtime_identity", Caller::SettingsUi, &run_forget_runtime_identity},
    {"cancel_runtime_connection", Caller::SettingsUi, &run_cancel_runtime_connection},
    {"connect_runtime", Caller::SettingsUi, &run_connect_runtime, nullptr, &connection_refusal},
    {"retry_runtime", Caller::SettingsUi, &run_connect_runtime, nullptr, &connection_refusal},
    {"discover_runtimes", Caller::SettingsUi, &run_discover_runtimes},
    {"discover_player_models", Caller::SettingsUi, &run_discover_player_models,
     &read_request<model::DiscoverModelsRequest>},
    {bridge_command, Caller::AnyPage, &run_bridge_call},
};

}  // namespace

std::span<const context::OwnCommand> own_commands() {
    // A function-local static, initialised once even across threads and kept for the program's
    // life, so the returned span stays valid; it holds one entry per table row, nine in all.
    static const std::vector<context::OwnCommand> commands = [] {
        std::vector<context::OwnCommand> out;
        for (const auto& command : command_table) out.push_back({command.name, command.caller});
        return out;
    }();
    return commands;
}

bool player_invoke_handler(const std::shared_ptr<PlayerState>& state, platform::shell::Shell* app,
                           const AsyncCommandBodies& bodies, platform::shell::CommandCall& call) {
    // The name must match a table name exactly, character for character.
    const auto command = std::ranges::find(command_table, std::string_view(call.command), &PlayerCommand::name);
    if (command == std::ranges::end(command_table)) return false;
    CommandRequest request;
    // Arguments are read before the caller check. For example, save_player_settings from an
    // ordinary page is rejected with the parse error if its arguments are bad, and with the
    // settings-UI refusal if they are valid.
    if (command->read) {
        auto read = command->read(call.args);
        if (!read) {
            call.responder.reject(std::move(read.error()));
            // Once the name has matched, every path returns true, refusals included, so the shell
            // never treats the command as unknown.
            return true;
        }
        request = std::move(*read);
    }
    if (command->caller == Caller::SettingsUi) {
        if (auto allowed = require_settings_ui(*call.webview); !allowed) {
            auto text = std::move(allowed.error());
            // A row without a refusal function sends the text as a JSON string; connect_runtime
            // and retry_runtime wrap it in their connection error.
            call.responder.reject(command->refusal ? command->refusal(std::move(text)) : model::JsonValue(text));
            return true;
        }
    }
    // The context gets its own copy of the webview pointer, so an asynchronous body can keep it
    // after this call returns.
    Invocation invocation{state, bodies, CommandContext{app, call.webview}, call};
    command->run(invocation, std::move(request));
    return true;
}

platform::shell::CommandHandler make_player_command_handler(std::shared_ptr<PlayerState> state,
                                                            platform::shell::Shell* app, AsyncCommandBodies bodies) {
    // The closure owns the state pointer and the bodies, so the state lives as long as the shell
    // keeps the handler.
    return [state = std::move(state), app, bodies = std::move(bodies)](platform::shell::CommandCall& call) {
        return player_invoke_handler(state, app, bodies, call);
    };
}

}  // namespace quinlet::player
