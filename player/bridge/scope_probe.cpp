/*
 * Asks the running page for its deployment key and waits for the answer, which comes back as a
 * separate bridge call. inspect_deployment_scope stores a one-shot sender under a fresh random id
 * in the state's pending map, evaluates the filled probe script in the page, then waits on the
 * receiver with a timeout. deliver_scope_report runs when the page reports; it removes the entry
 * by id and sends the reply through that sender. The id ties each report to one probe, and an
 * entry leaves the map either with the report or when the probe gives up after a failed eval, a
 * timeout or a thrown wait.
 */
#include "player/bridge/scope_probe.hpp"

#include <array>
#include <exception>
#include <utility>

#include "model/json_writer.hpp"
#include "model/uuid.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/race.hpp"
#include "platform/crypto/random.hpp"

namespace quinlet::player {

namespace {

// These are the placeholders the template contains; each one is replaced by a JSON string literal
// of its value.
constexpr std::string_view validation_id_token = "__QUINLET_SCOPE_VALIDATION_ID__";
constexpr std::string_view handler_name_token = "__QUINLET_SCOPE_HANDLER_NAME__";

platform::Task<void> forget_validation(PlayerState& state, const std::string& id) {
    auto pending = co_await state.pending_scope_validations.lock();
    pending->erase(id);
}

}  // namespace

std::string fill_scope_probe_script(std::string_view probe_template, std::string_view validation_id,
                                    std::string_view handler_name) {
    std::string id_literal;
    model::append_json_string(id_literal, validation_id);
    std::string handler_literal;
    model::append_json_string(handler_literal, handler_name);

    const std::array<std::pair<std::string_view, std::string_view>, 2> fills{{
        {validation_id_token, id_literal},
        {handler_name_token, handler_literal},
    }};
    std::string out;
    // The reservation is only an estimate; appending past it just grows the string.
    out.reserve(probe_template.size() + 2 * id_literal.size() + handler_literal.size());
    std::size_t at = 0;
    // At each position the tokens are tried in order. A match appends the value and skips the
    // whole token, so inserted text is never scanned again. For example,
    // "go(__QUINLET_SCOPE_VALIDATION_ID__)" with the id abc becomes go("abc").
    while (at < probe_template.size()) {
        bool filled = false;
        for (const auto& [token, value] : fills) {
            if (probe_template.substr(at, token.size()) == token) {
                out += value;
                at += token.size();
                filled = true;
                break;
            }
        }
        if (!filled) out += probe_template[at++];
    }
    return out;
}

platform::Task<std::expected<std::string, std::string>> inspect_deployment_scope(const BridgeContext& context) {
    using Out = std::expected<std::string, std::string>;
    PlayerState& state = *context.state;

    auto url = current_page_url(*context.webview);
    if (!url) co_return Out(std::unexpect, std::move(url.error()));
    if (!is_running_app_page(config_snapshot(state).runtime_origin, *url))
        co_return Out(std::unexpect, std::string(not_runtime_page_text));

    const std::string id = model::uuid_text(platform::uuid_v4());
    auto [sender, receiver] = platform::oneshot<ScopeReply>();
    {
        // The sender is stored before the script runs, so a report that arrives before the wait
        // begins still finds its entry.
        auto pending = co_await state.pending_scope_validations.lock();
        pending->insert_or_assign(id, std::move(sender));
    }

    const std::string script =
        fill_scope_probe_script(context.services->scope_probe_template, id, bridge_handler_names::report_current_scope);
    // After a failed eval no report will come, so the entry is removed before returning.
    if (auto handed = context.webview->eval(script); !handed) {
        co_await forget_validation(state, id);
        co_return Out(std::unexpect, "Failed to inspect runtime deployment scope: " + handed.error());
    }

    std::optional<std::expected<ScopeReply, platform::OneshotClosed>> reply;
    bool timed_out = false;
    std::exception_ptr failure;
    try {
        auto waited = co_await platform::run_with_timeout(context.services->timeouts.scope_probe, receiver.receive());
        if (waited)
            reply = std::move(*waited);
        else
            timed_out = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No entry outlives its probe, even when the wait itself failed.
        co_await forget_validation(state, id);
        std::rethrow_exception(failure);
    }
    if (timed_out) {
        co_await forget_validation(state, id);
        co_return Out(std::unexpect, "Runtime deployment scope check timed out.");
    }
    // The reply is examined in layers, each with its own text: a closed channel, then the page's
    // error, then an empty key.
    if (!*reply) co_return Out(std::unexpect, "Runtime deployment scope channel closed.");
    ScopeReply& scope = **reply;
    if (!scope) co_return Out(std::unexpect, scope.error().display());
    // A report without a key arrives here as an empty string and is refused.
    if (scope->empty()) co_return Out(std::unexpect, "Runtime deployment key is empty.");
    co_return Out(std::move(*scope));
}

platform::Task<BridgeAnswer> deliver_scope_report(const BridgeContext& context, model::PlayerScopeReport report) {
    std::optional<platform::OneshotSender<ScopeReply>> sender;
    {
        auto pending = co_await context.state->pending_scope_validations.lock();
        // Taking the sender out under the lock makes each id usable once: a second report with the
        // same id finds nothing and gets the unknown-validation text.
        auto entry = pending->find(report.validation_id);
        if (entry != pending->end()) {
            sender.emplace(std::move(entry->second));
            pending->erase(entry);
        }
    }
    if (!sender) co_return BridgeAnswer(std::unexpect, std::string(unknown_scope_validation_text));
    // Whatever made the page's probe fail (unreachable, refused, not JSON), pages and the assistant read
    // the one bridge text; the page keeps its own words after it.
    ScopeReply reply = report.error ? ScopeReply(std::unexpect, PlayerError::bridge(std::move(*report.error)))
                                    : ScopeReply(report.current_key.value_or(std::string()));
    // A probe that stopped listening is no failure of the report.
    (void)sender->send(std::move(reply));
    co_return model::JsonValue(nullptr);
}

}  // namespace quinlet::player
