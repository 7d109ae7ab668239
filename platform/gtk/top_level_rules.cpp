/*
 * Builds a content-filter source that blocks top-frame documents except the settings UI and one
 * admitted origin, and keeps a window's content manager on the filter for the origin last asked
 * for. Navigation decisions that need another filter are held while the store compiles one. Only
 * one compile runs at a time, and a request during a compile only changes the wanted origin, which
 * the finished compile then compiles next. When the compiled origin matches the wanted one, all
 * held decisions are settled together. The state sits behind a shared pointer that each pending
 * compile also holds.
 */
#include "platform/gtk/top_level_rules.hpp"

#include <utility>
#include <vector>

#include "model/json_value.hpp"
#include "platform/glib/glib_ref.hpp"
#include "platform/shell/settings_origin.hpp"
#include "text/log_line.hpp"

namespace quinlet::platform::gtk {

using platform::ErrorRef;
using platform::GlibRef;
using platform::GObjectRef;

namespace {

// Saving under this one identifier each time makes each compiled filter replace the previous one
// in the store and in the manager.
constexpr const char* filter_identifier = "top-level-documents";
// WebKit's kWKErrorCodeFrameLoadBlockedByContentBlocker.
constexpr int blocked_by_content_filter = 104;

// A literal for the filter's regular expressions (WebKit's subset: no braces or alternation, but
// every special character may be escaped).
std::string literal_pattern(std::string_view text) {
    // Backslashes each regex-special character: for instance "a.b:8443" becomes "a\.b:8443", so
    // the dot matches only a dot.
    std::string pattern;
    for (char c : text) {
        if (std::string_view(".*+?^$[](){}|\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

model::JsonValue top_frame_documents_rule(std::string pattern, const char* action) {
    model::JsonValue trigger = model::JsonValue::object();
    trigger["url-filter"] = std::move(pattern);
    trigger["resource-type"] = model::JsonValue::array({"document"});
    trigger["load-context"] = model::JsonValue::array({"top-frame"});
    model::JsonValue rule = model::JsonValue::object();
    rule["trigger"] = std::move(trigger);
    rule["action"] = model::JsonValue::object({{"type", action}});
    return rule;
}

}  // namespace

std::string top_level_rules_source(std::optional<std::string_view> admitted) {
    model::JsonValue rules = model::JsonValue::array();
    // Order matters: the catch-all block comes first, and each later "ignore-previous-rules" rule
    // lifts it for the URLs it matches.
    rules.push_back(top_frame_documents_rule(".*", "block"));
    rules.push_back(
        top_frame_documents_rule("^" + literal_pattern(shell::settings_origin()) + "/", "ignore-previous-rules"));
    if (admitted) {
        // The origin's blob: documents are its own. A user name and password stand between "//" and
        // the host; they hold no '/', '?', '#' or '@' of their own (WebKit escapes those), so the
        // host that follows is the one admitted.
        auto scheme_end = admitted->find("://");
        std::string pattern = scheme_end == std::string_view::npos
                                  ? "^" + literal_pattern(*admitted) + "/"
                                  : "^(blob:)?" + literal_pattern(admitted->substr(0, scheme_end + 3)) +
                                        "([^/?#@]*@)?" + literal_pattern(admitted->substr(scheme_end + 3)) + "/";
        rules.push_back(top_frame_documents_rule(std::move(pattern), "ignore-previous-rules"));
    }
    return rules.dump();
}

std::string document_origin(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    auto end = url.find_first_of("/?#", scheme_end + 3);
    auto authority = url.substr(scheme_end + 3, end == std::string_view::npos ? end : end - scheme_end - 3);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
}

bool refused_by_rules(const GError* error) {
    return error && error->domain == WEBKIT_POLICY_ERROR && error->code == blocked_by_content_filter;
}

// Each pending compile callback shares this, so the state is still live if the callback runs after
// the owner is gone. installed_admits describes the manager's filter, compiling_admits the one
// being compiled, and wanted the origin last asked for.
struct TopLevelRules::State {
    struct Waiting {
        GObjectRef<WebKitPolicyDecision> decision;
        bool settings;  // a settings-UI URL, which every filter and no filter admits
    };
    GObjectRef<WebKitUserContentManager> manager;
    GObjectRef<WebKitUserContentFilterStore> store;
    bool installed = false;
    std::optional<std::string> installed_admits;
    bool compiling = false;
    std::optional<std::string> compiling_admits;
    std::optional<std::string> wanted;
    // Why the last compile failed; until one succeeds, only the settings UI is let through.
    std::optional<std::string> failure;
    FailureHandler on_failure;
    std::vector<Waiting> waiting;
};

namespace {

using StateRef = std::shared_ptr<TopLevelRules::State>;

void compile(const StateRef& state);

// Without a filter for what they wait for, the rules cannot refuse a foreign document before its
// request: fail closed here, and tell why.
void settle(TopLevelRules::State& state) {
    bool refused = false;
    for (auto& waiting : std::exchange(state.waiting, {})) {
        if (!state.failure || waiting.settings) {
            webkit_policy_decision_use(waiting.decision.ptr);
        } else {
            webkit_policy_decision_ignore(waiting.decision.ptr);
            refused = true;
        }
    }
    if (refused && state.on_failure) state.on_failure(*state.failure);
}

void compiled(GObject* source, GAsyncResult* result, gpointer state_ptr) {
    // Takes back the StateRef that compile allocated for the callback, freeing it on every return.
    const std::unique_ptr<StateRef> held(static_cast<StateRef*>(state_ptr));
    auto& state = **held;
    ErrorRef error;
    const GlibRef<WebKitUserContentFilter, webkit_user_content_filter_unref> filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error.ptr));
    state.compiling = false;
    if (filter.ptr) {
        state.failure.reset();
        state.installed = true;
        state.installed_admits = state.compiling_admits;
        // Under the same identifier it replaces the filter before it: no load meets no rules.
        webkit_user_content_manager_add_filter(state.manager.ptr, filter.ptr);
    } else {
        state.failure = error.ptr ? error.ptr->message : "no filter";
        text::write_log_line("the window's navigation rules could not be compiled: " + *state.failure);
    }
    // A hold that arrived during this compile changed wanted, so the waiters keep waiting. For
    // example, if A is compiling when a hold asks for B, A is installed, then B is compiled, and
    // both waiters are settled after B.
    if (state.wanted != state.compiling_admits) {
        compile(*held);
        return;
    }
    settle(state);
}

void compile(const StateRef& state) {
    state->compiling = true;
    // Records what this compile admits, so later changes to wanted can be told apart from it.
    state->compiling_admits = state->wanted;
    const std::string source = top_level_rules_source(state->wanted);
    const GlibRef<GBytes, g_bytes_unref> bytes(g_bytes_new(source.data(), source.size()));
    webkit_user_content_filter_store_save(state->store.ptr, filter_identifier, bytes.ptr, nullptr, &compiled,
                                          new StateRef(state));
}

}  // namespace

TopLevelRules::TopLevelRules() : state_(std::make_shared<State>()) {}
TopLevelRules::~TopLevelRules() = default;

// When a folder is given, the first compile uses wanted while it is still empty, so the first
// filter admits only the settings UI.
void TopLevelRules::attach(WebKitUserContentManager* manager,
                           const std::expected<std::filesystem::path, std::string>& store_folder,
                           FailureHandler on_failure) {
    state_->manager = GObjectRef<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
    state_->on_failure = std::move(on_failure);
    // Without a folder there is never a store, so hold_until_admitted refuses each non-settings
    // navigation at once.
    if (!store_folder) {
        state_->failure = "no folder for them: " + store_folder.error();
        text::write_log_line("the window's navigation rules cannot be stored: " + store_folder.error());
        return;
    }
    state_->store =
        GObjectRef<WebKitUserContentFilterStore>(webkit_user_content_filter_store_new(store_folder->c_str()));
    compile(state_);
}

bool TopLevelRules::attached() const { return state_->manager.ptr != nullptr; }

// Returns the wanted origin rather than the installed one, so callers compare against where
// pending compiles are heading.
std::optional<std::string> TopLevelRules::admitted() const { return state_->wanted; }

bool TopLevelRules::hold_until_admitted(std::optional<std::string> admitted, WebKitPolicyDecision* decision,
                                        const std::string& url) {
    auto& state = *state_;
    const bool settings = shell::is_settings_ui_url(url);
    // The manager's filter already admits this origin and nothing is compiling, so the engine may
    // decide at once.
    if (!state.compiling && state.installed && !state.failure && state.installed_admits == admitted) return false;
    // The settings UI loads under any filter and under none; after a failure it does not retry.
    if (!state.compiling && state.failure && settings) return false;
    if (!state.store.ptr) {
        if (settings) return false;
        webkit_policy_decision_ignore(decision);
        if (state.on_failure) state.on_failure(*state.failure);
        return true;
    }
    // The reference keeps the decision alive past the signal handler until settle uses or ignores
    // it.
    state.waiting.push_back(
        {GObjectRef<WebKitPolicyDecision>(WEBKIT_POLICY_DECISION(g_object_ref(decision))), settings});
    // Held decisions follow the newest origin: an earlier waiter is used once this filter is
    // installed, and that filter then judges its load.
    state.wanted = std::move(admitted);
    // One compile under way will itself start the next one from compiled.
    if (!state.compiling) compile(state_);
    return true;
}

}  // namespace quinlet::platform::gtk
