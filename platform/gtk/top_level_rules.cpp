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

constexpr const char* filter_identifier = "top-level-documents";
// WebKit's kWKErrorCodeFrameLoadBlockedByContentBlocker.
constexpr int blocked_by_content_filter = 104;

// A literal for the filter's regular expressions (WebKit's subset: no braces or alternation, but
// every special character may be escaped).
std::string literal_pattern(std::string_view text) {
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
    rules.push_back(top_frame_documents_rule(".*", "block"));
    rules.push_back(
        top_frame_documents_rule("^" + literal_pattern(shell::settings_origin()) + "/", "ignore-previous-rules"));
    if (admitted)
        rules.push_back(top_frame_documents_rule("^" + literal_pattern(*admitted) + "/", "ignore-previous-rules"));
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

struct TopLevelRules::State {
    GObjectRef<WebKitUserContentManager> manager;
    GObjectRef<WebKitUserContentFilterStore> store;
    bool installed = false;
    std::optional<std::string> installed_admits;
    bool compiling = false;
    std::optional<std::string> compiling_admits;
    std::optional<std::string> wanted;
    std::vector<GObjectRef<WebKitPolicyDecision>> waiting;
};

namespace {

using StateRef = std::shared_ptr<TopLevelRules::State>;

void compile(const StateRef& state);

void compiled(GObject* source, GAsyncResult* result, gpointer state_ptr) {
    const std::unique_ptr<StateRef> held(static_cast<StateRef*>(state_ptr));
    auto& state = **held;
    ErrorRef error;
    const GlibRef<WebKitUserContentFilter, webkit_user_content_filter_unref> filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error.ptr));
    state.compiling = false;
    state.installed = true;
    state.installed_admits = state.compiling_admits;
    if (filter.ptr) {
        // Under the same identifier it replaces the filter before it: no load meets no rules.
        webkit_user_content_manager_add_filter(state.manager.ptr, filter.ptr);
    } else {
        // Not expected (the source is ours): the response checks are left to refuse a foreign
        // document, after its request.
        text::write_log_line(std::string("the window's navigation rules could not be compiled: ") +
                             (error.ptr ? error.ptr->message : "no filter"));
    }
    if (state.wanted != state.compiling_admits) {
        compile(*held);
        return;
    }
    for (auto& decision : std::exchange(state.waiting, {})) webkit_policy_decision_use(decision.ptr);
}

void compile(const StateRef& state) {
    state->compiling = true;
    state->compiling_admits = state->wanted;
    const std::string source = top_level_rules_source(state->wanted);
    const GlibRef<GBytes, g_bytes_unref> bytes(g_bytes_new(source.data(), source.size()));
    webkit_user_content_filter_store_save(state->store.ptr, filter_identifier, bytes.ptr, nullptr, &compiled,
                                          new StateRef(state));
}

}  // namespace

TopLevelRules::TopLevelRules() : state_(std::make_shared<State>()) {}
TopLevelRules::~TopLevelRules() = default;

void TopLevelRules::attach(WebKitUserContentManager* manager, const std::filesystem::path& store_folder) {
    state_->manager = GObjectRef<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
    state_->store =
        GObjectRef<WebKitUserContentFilterStore>(webkit_user_content_filter_store_new(store_folder.c_str()));
    compile(state_);
}

bool TopLevelRules::attached() const { return state_->store.ptr != nullptr; }

std::optional<std::string> TopLevelRules::admitted() const { return state_->wanted; }

bool TopLevelRules::hold_until_admitted(std::optional<std::string> admitted, WebKitPolicyDecision* decision) {
    auto& state = *state_;
    if (!state.compiling && state.installed && state.installed_admits == admitted) return false;
    state.waiting.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    state.wanted = std::move(admitted);
    if (!state.compiling) compile(state_);
    return true;
}

}  // namespace quinlet::platform::gtk
