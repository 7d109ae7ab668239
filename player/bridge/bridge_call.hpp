#pragma once
// The page bridge: admission of the caller, then the handler looked up by name in one table
// of {name, argument rule, handler}.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/bridge_records.hpp"
#include "model/config_records.hpp"
#include "model/json_value.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/timeouts.hpp"
#include "platform/shell/shell.hpp"
#include "platform/url/url.hpp"
#include "player/ai/ai_transport_task.hpp"
#include "player/core/player_commands.hpp"
#include "player/core/player_state.hpp"
#include "player/manual/manual_worker.hpp"

namespace quinlet::player {

inline constexpr std::string_view bridge_origin_mismatch_text =
    "Player bridge origin does not match the configured VovorarUraz.";
inline constexpr std::string_view exactly_one_argument_text = "Player bridge handler requires exactly one argument.";
inline constexpr std::size_t max_diagnostic_bytes = 8192;

// What the bridge needs beyond PlayerState. One per program, shared by every call.
struct BridgeServices {
    platform::Runtime* runtime = nullptr;
    platform::Timeouts timeouts;
    // The probe script with its two placeholders (the embedded "scope-probe.js").
    std::string scope_probe_template;
    // The one manual worker of the program: one manual operation at a time.
    std::shared_ptr<ManualWorker> manual_worker = std::make_shared<ManualWorker>();
    // Starts one model request as a detached task; left empty, run_ai_transport_request runs
    // on `runtime`.
    std::function<void(std::shared_ptr<PlayerState>, AiTransportRequest)> start_ai_transport;
    // The assistant's parts by name (module texts the program carries, the same for every page).
    std::map<std::string, std::string_view, std::less<>> assistant_parts;
};

// One bridge call's caller and surroundings.
struct BridgeContext {
    platform::shell::Shell* app = nullptr;
    std::shared_ptr<platform::shell::Webview> webview;
    std::shared_ptr<PlayerState> state;
    std::shared_ptr<const BridgeServices> services;
};

// A JSON value resolves the page's call; a text rejects it.
using BridgeAnswer = std::expected<model::JsonValue, std::string>;

// What a handler accepts, checked before it runs.
struct ArgumentRule {
    enum class Kind { None, OneRecord, Own };
    Kind kind;
    // The answer when a handler that takes none is given arguments.
    std::string_view rejection;

    static constexpr ArgumentRule none(std::string_view rejection) { return {Kind::None, rejection}; }
    // Exactly one argument, read as the handler's record.
    static constexpr ArgumentRule one_record() { return {Kind::OneRecord, {}}; }
    // The handler reads its arguments itself.
    static constexpr ArgumentRule own() { return {Kind::Own, {}}; }
};

struct BridgeHandler {
    std::string_view name;
    ArgumentRule arguments;
    platform::Task<BridgeAnswer> (*run)(const BridgeContext& context, std::vector<model::JsonValue> args);
};

// Admits the caller, then runs the named handler.
platform::Task<BridgeAnswer> dispatch_bridge_call(BridgeContext context, std::string handler_name,
                                                  std::vector<model::JsonValue> args);

// The body of `player_bridge_call` for the command handler's table: runs the dispatch as a
// task and answers the responder with the value or the error text.
std::function<void(std::shared_ptr<PlayerState>, CommandContext, std::string, std::vector<model::JsonValue>,
                   platform::shell::CommandResponder)>
make_player_bridge_call_body(std::shared_ptr<const BridgeServices> services);

// The calling webview's committed URL, parsed; the shell's text when it cannot be read.
std::expected<platform::Url, std::string> current_page_url(const platform::shell::Webview& webview);

// Window "main" on the stored VovorarUraz origin; the granted origins play no part.
std::expected<void, std::string> check_bridge_origin(const platform::shell::Webview& webview, const PlayerState& state);

// The root page, or "/pages/" and one more non-empty segment, on the stored origin.
bool is_running_app_page(const std::optional<std::string>& runtime_origin, const platform::Url& url);

// The page's view of the settings: never the endpoint, never the key.
model::PlayerBridgeConfig build_player_bridge_config(const model::PlayerConfig& config);

// The two page reports. Synchronous, so the shell's own report of an HTTP error page can use
// the navigation-error path from the main thread.
BridgeAnswer report_load_failure(const BridgeContext& context, const model::LoadFailureReport& report);
BridgeAnswer report_navigation_error(const BridgeContext& context, const model::NavigationErrorReport& report);

}  // namespace quinlet::player
