/*
 * Receives each named call a page makes through the bridge, admits the caller, and routes the call
 * through one constant table of {name, argument rule, handler}. make_player_bridge_call_body wraps
 * dispatch_bridge_call in a spawned task that answers the responder whatever happens.
 * dispatch_bridge_call checks the window and origin, finds the row by name, checks the arguments
 * by that row's rule, then awaits the handler. Rows that take a record go through with_record,
 * which parses the single argument before the handler sees it. A compile-time check keeps the
 * table's names and the shared name list one-to-one.
 */
#include "player/bridge/bridge_call.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "player/ai/running_ai_requests.hpp"
#include "player/bridge/bridge_handler_names.hpp"
#include "player/bridge/scope_probe.hpp"
#include "player/bridge/scoped_handlers.hpp"
#include "player/bridge/screenshot.hpp"
#include "player/connection/navigation.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_config.hpp"
#include "text/log_line.hpp"
#include "text/try.hpp"

namespace quinlet::player {

namespace {

constexpr std::string_view pages_prefix = "/pages/";

// Only the program's own code, the same for every page: the assistant's part loader asks for
// a part that its script does not carry. The part's text is evaluated into the calling page the
// way the assistant script is, so that no page policy refuses it; the text hands the part to the
// loader itself and does nothing in a page that awaits none.
BridgeAnswer get_assistant_part(const BridgeContext& context, const std::vector<model::JsonValue>& args) {
    // Only one string, the part name, is accepted; any other shape is refused before the map is
    // searched.
    if (args.size() != 1 || !args.front().is_string())
        return BridgeAnswer(std::unexpect, "Assistant part expects one part name.");
    const auto& parts = context.services->assistant_parts;
    // The lookup uses the argument's string as it is; a name with no entry in assistant_parts gets
    // the unknown-part text.
    const auto found = parts.find(args.front().get_ref<const std::string&>());
    if (found == parts.end()) return BridgeAnswer(std::unexpect, "Unknown assistant part.");
    // Handed over before the answer: scripts and answers reach the page in that order.
    if (auto handed = context.webview->eval(std::string(found->second)); !handed)
        return BridgeAnswer(std::unexpect, "Assistant part could not be handed to the page: " + handed.error());
    // The answer is null because the part itself reaches the page through the eval above, not
    // through the reply.
    return model::JsonValue(nullptr);
}

// What the assistant could not show because the page's policy refused it, by name: one line on
// standard error in the Player's own words (no text of the page reaches it), once per page load.
constexpr std::pair<std::string_view, std::string_view> assistant_refusals[] = {
    {"documentImages", "the page's security policy refused images of a manual document in the assistant's reader"},
};

// The page only chooses a name; the line written is the fixed sentence from assistant_refusals.
// For example, "documentImages" writes its sentence on the first call and nothing on later calls,
// while an unlisted name is refused.
BridgeAnswer report_assistant_refusal(PlayerState& state, const std::vector<model::JsonValue>& args) {
    if (args.size() != 1 || !args.front().is_string())
        return BridgeAnswer(std::unexpect, "Assistant refusal report expects one name.");
    const auto& name = args.front().get_ref<const std::string&>();
    const auto* found = std::ranges::find(assistant_refusals, std::string_view(name),
                                          &std::pair<std::string_view, std::string_view>::first);
    if (found == std::end(assistant_refusals)) return BridgeAnswer(std::unexpect, "Unknown assistant refusal.");
    bool first = false;
    {
        // Only the set insertion runs under the lock; the log line is written after the lock is
        // released.
        std::lock_guard lock(state.reported_refusals_lock);
        // emplace reports true only when the name was not yet in the set, so each name produces at
        // most one line while it stays there.
        first = state.reported_refusals.emplace(found->first).second;
    }
    if (first) text::write_log_line(found->second);
    return model::JsonValue(nullptr);
}

BridgeAnswer get_runtime_identity(const PlayerState& state) {
    return model::RuntimeIdentity::to_json(config_snapshot(state).runtime_identity);
}

// Built from a snapshot of the settings, so the page receives only the fields that
// build_player_bridge_config copies.
BridgeAnswer get_ai_config(const PlayerState& state) {
    return build_player_bridge_config(config_snapshot(state)).to_json();
}

// args is a non-const reference so the diagnostic string can be moved out rather than copied;
// run_open_settings passes the vector it owns.
platform::Task<BridgeAnswer> open_settings(const BridgeContext& context, std::vector<model::JsonValue>& args) {
    std::optional<std::string> diagnostic;
    if (!args.empty()) {
        // Accepted input is no arguments, or one string of at most max_diagnostic_bytes (8192)
        // bytes; an 8193-byte string or a number is refused with the limit stated in the text.
        const bool accepted = args.size() == 1 && args.front().is_string() &&
                              args.front().get_ref<const std::string&>().size() <= max_diagnostic_bytes;
        if (!accepted)
            co_return BridgeAnswer(std::unexpect, "Player settings expects an optional diagnostic string (max " +
                                                      std::to_string(max_diagnostic_bytes) + " bytes).");
        diagnostic = std::move(args.front().get_ref<std::string&>());
    }
    // Every running AI request is cancelled before the status switches to the settings view.
    co_await cancel_all_ai_requests(context.state->running_ai_requests);
    set_ui_status(*context.state, PlayerView::Settings, std::move(diagnostic));

    // Back to the settings UI a moment later, so the page receives its answer first.
    if (auto* runtime = context.services->runtime)
        platform::spawn_task(*runtime, open_settings_after_delay(context.webview, context.state));
    co_return model::JsonValue(nullptr);
}

using Arguments = std::vector<model::JsonValue>;

// The handlers as the table runs them: the caller admitted, the arguments checked by the rule.
template <class Record, auto handle>
platform::Task<BridgeAnswer> with_record(const BridgeContext& context, Arguments args) {
    // args.front() is reached only with one argument: every row using with_record has the
    // one_record rule, and check_arguments has already required exactly one value.
    auto record = Record::from_value(std::move(args.front()));
    if (!record) co_return BridgeAnswer(std::unexpect, "Invalid Player bridge argument: " + record.error());
    co_return co_await handle(context, std::move(*record));
}

// These wrappers give each handler the table's single signature (context and owned arguments,
// returning a task). The ones that take nothing ignore the vector, which check_arguments has
// already found empty.
platform::Task<BridgeAnswer> run_get_ai_config(const BridgeContext& context, Arguments) {
    co_return get_ai_config(*context.state);
}

platform::Task<BridgeAnswer> run_get_runtime_identity(const BridgeContext& context, Arguments) {
    co_return get_runtime_identity(*context.state);
}

platform::Task<BridgeAnswer> run_capture(const BridgeContext& context, Arguments) {
    co_return co_await capture_screenshot(context.webview, context.services->timeouts.screenshot);
}

platform::Task<BridgeAnswer> run_open_settings(const BridgeContext& context, Arguments args) {
    co_return co_await open_settings(context, args);
}

platform::Task<BridgeAnswer> run_assistant_part(const BridgeContext& context, Arguments args) {
    co_return get_assistant_part(context, args);
}

platform::Task<BridgeAnswer> run_report_assistant_refusal(const BridgeContext& context, Arguments args) {
    co_return report_assistant_refusal(*context.state, args);
}

// report_load_failure and report_navigation_error are synchronous; these wrappers only lift their
// answers into a task.
platform::Task<BridgeAnswer> run_report_load_failure(const BridgeContext& context, model::LoadFailureReport report) {
    co_return report_load_failure(context, report);
}

platform::Task<BridgeAnswer> run_report_navigation_error(const BridgeContext& context,
                                                         model::NavigationErrorReport report) {
    co_return report_navigation_error(context, report);
}

namespace names = bridge_handler_names;

// The table is searched by name on every call, so names must be unique, which rows_match_names
// enforces. Each row's rule decides what check_arguments demands before run is called.
constexpr BridgeHandler handler_table[] = {
    {names::manual, ArgumentRule::one_record(), &with_record<model::Command, handle_manual_call>},
    {names::ai_transport, ArgumentRule::one_record(),
     &with_record<model::PlayerAiTransportCommand, handle_ai_transport_call>},
    {names::capture, ArgumentRule::none("Screenshot does not accept arguments."), &run_capture},
    {names::get_ai_config, ArgumentRule::none("Player config bridge does not accept arguments."), &run_get_ai_config},
    {names::get_runtime_identity, ArgumentRule::none("Runtime identity does not accept arguments."),
     &run_get_runtime_identity},
    {names::open_settings, ArgumentRule::own(), &run_open_settings},
    {names::assistant_part, ArgumentRule::own(), &run_assistant_part},
    {names::report_assistant_refusal, ArgumentRule::own(), &run_report_assistant_refusal},
    {names::report_load_failure, ArgumentRule::one_record(),
     &with_record<model::LoadFailureReport, run_report_load_failure>},
    {names::report_navigation_error, ArgumentRule::one_record(),
     &with_record<model::NavigationErrorReport, run_report_navigation_error>},
    {names::report_current_scope, ArgumentRule::one_record(),
     &with_record<model::PlayerScopeReport, deliver_scope_report>},
};

// One row for each name of the web's module, and none besides: the pages call what the table runs.
constexpr bool rows_match_names() {
    // Equal sizes, together with each listed name counted exactly once, mean the table holds no
    // row outside the name list.
    if (std::size(handler_table) != std::size(names::all)) return false;
    for (const auto name : names::all)
        if (std::ranges::count(handler_table, name, &BridgeHandler::name) != 1) return false;
    return true;
}
// An edit that drops, duplicates or adds a row fails the build rather than failing a page's call
// at runtime.
static_assert(rows_match_names(), "handler_table must hold one row for each name in web/shared/bridge-handlers.ts");

// Own rows pass untouched here, because their handlers read the vector themselves: open_settings,
// get_assistant_part and report_assistant_refusal each check count and type.
std::expected<void, std::string> check_arguments(const ArgumentRule& rule, const Arguments& args) {
    switch (rule.kind) {
        case ArgumentRule::Kind::None:
            if (!args.empty()) return std::unexpected(std::string(rule.rejection));
            return {};
        case ArgumentRule::Kind::OneRecord:
            // An empty vector and a vector of two values both get the shared exactly-one text.
            if (args.size() != 1) return std::unexpected(std::string(exactly_one_argument_text));
            return {};
        case ArgumentRule::Kind::Own: return {};
    }
    // Reached only for a kind value outside the enumerators, which is treated as no constraint.
    return {};
}

}  // namespace

// Per its declaration, a URL that cannot be read yields the shell's text; a URL that does not
// parse yields the runtime-error text with the parser's reason.
std::expected<platform::Url, std::string> current_page_url(const platform::shell::Webview& webview) {
    const auto text = QUINLET_TRY(webview.current_url());
    auto url = platform::url_parse(text);
    if (!url) return std::unexpected("runtime error: the current URL is not valid: " + url.error().reason);
    return std::move(*url);
}

std::expected<void, std::string> check_bridge_origin(const platform::shell::Webview& webview,
                                                     const PlayerState& state) {
    const auto url = QUINLET_TRY(current_page_url(webview));
    // The caller must be the main window and must be on an allowed origin. Either failure gives
    // the same mismatch text, so the caller cannot tell which check failed.
    if (webview.label() != context::main_window_label || !is_origin_allowed(state, url))
        return std::unexpected(std::string(bridge_origin_mismatch_text));
    return {};
}

// With the origin matching: "/" is true and "/pages/home" is true. "/pages/" leaves rest empty and
// is false, and "/pages/a/b" has a slash in rest and is false. Any path is false on another origin
// or when no origin is stored.
bool is_running_app_page(const std::optional<std::string>& runtime_origin, const platform::Url& url) {
    if (!runtime_origin || *runtime_origin != url.origin()) return false;
    const std::string path = url.path();
    if (path == "/") return true;
    if (!path.starts_with(pages_prefix)) return false;
    const std::string_view rest = std::string_view(path).substr(pages_prefix.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos;
}

model::PlayerBridgeConfig build_player_bridge_config(const model::PlayerConfig& config) {
    model::PlayerBridgeConfig out;
    out.language = config.language;
    out.theme = config.theme;
    // AI fields are copied only when an AI section exists and is enabled; otherwise out.ai keeps
    // its default. Only the listed fields are copied, so nothing else from the AI settings reaches
    // the page.
    if (config.ai && config.ai->enabled) {
        const auto& ai = *config.ai;
        out.ai = model::PlayerBridgeAiConfig{
            .provider = ai.provider,
            .api = ai.api,
            .model = ai.model.id,
            .reasoning = ai.model.reasoning,
            .input = ai.model.input,
            .context_window = ai.model.context_window,
            .max_tokens = ai.model.max_tokens,
        };
    }
    return out;
}

// Parameters are taken by value so the coroutine frame owns them across its awaits.
platform::Task<BridgeAnswer> dispatch_bridge_call(BridgeContext context, std::string handler_name,
                                                  std::vector<model::JsonValue> args) {
    // Admission comes first, so a caller that is not admitted gets the mismatch text whatever
    // handler name it sends.
    if (auto admitted = check_bridge_origin(*context.webview, *context.state); !admitted)
        co_return BridgeAnswer(std::unexpect, std::move(admitted.error()));
    // This is a linear search for the exact name; an unknown name is echoed back in the rejection.
    const auto handler = std::ranges::find(handler_table, std::string_view(handler_name), &BridgeHandler::name);
    if (handler == std::ranges::end(handler_table))
        co_return BridgeAnswer(std::unexpect, "Unsupported Player bridge handler: " + handler_name);
    if (auto accepted = check_arguments(handler->arguments, args); !accepted)
        co_return BridgeAnswer(std::unexpect, std::move(accepted.error()));
    co_return co_await handler->run(context, std::move(args));
}

std::function<void(std::shared_ptr<PlayerState>, CommandContext, std::string, std::vector<model::JsonValue>,
                   platform::shell::CommandResponder)>
make_player_bridge_call_body(std::shared_ptr<const BridgeServices> services) {
    // The returned function keeps services alive through its capture. Each call builds a fresh
    // BridgeContext and returns at once, leaving the answer to the spawned task.
    return [services](std::shared_ptr<PlayerState> state, CommandContext command, std::string handler_name,
                      std::vector<model::JsonValue> args, platform::shell::CommandResponder responder) {
        BridgeContext context{command.app, std::move(command.webview), std::move(state), services};
        // The coroutine lambda has no captures: everything it uses arrives as parameters, which
        // live in its frame for the whole call rather than in a closure object that is destroyed
        // once this statement ends.
        platform::spawn_task(*services->runtime,
                             [](BridgeContext context, std::string handler_name, std::vector<model::JsonValue> args,
                                platform::shell::CommandResponder responder) -> platform::Task<void> {
                                 // answer stays empty only when the dispatch threw; failure then
                                 // holds the exception's text or "unknown failure".
                                 std::optional<BridgeAnswer> answer;
                                 std::string failure;
                                 try {
                                     answer = co_await dispatch_bridge_call(std::move(context), std::move(handler_name),
                                                                            std::move(args));
                                 } catch (const std::exception& e) {
                                     failure = e.what();
                                 } catch (...) {
                                     failure = "unknown failure";
                                 }
                                 // The page always gets an answer, even when something below threw.
                                 if (!answer)
                                     responder.reject("Player bridge call failed: " + failure);
                                 else if (*answer)
                                     responder.resolve(std::move(**answer));
                                 else
                                     responder.reject(std::move(answer->error()));
                             }(std::move(context), std::move(handler_name), std::move(args), std::move(responder)));
    };
}

}  // namespace quinlet::player
