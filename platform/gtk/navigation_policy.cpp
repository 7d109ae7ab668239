#include "platform/gtk/navigation_policy.hpp"

#include <algorithm>
#include <utility>

#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/gtk_webview.hpp"

namespace quinlet::platform::gtk {

using platform::ErrorRef;
using platform::GObjectRef;
using platform::StringRef;

// A navigation action to a foreign URL, waiting to learn whether it is top-level.
struct HeldNavigation {
    std::weak_ptr<GtkWebview> webview;
    GObjectRef<WebKitPolicyDecision> decision;
    std::string url;
    WebKitNavigationType type;
    guint limit_source = 0;
    bool decided = false;
};

namespace {

constexpr const char* navigation_world = "quinlet-navigation";
constexpr const char* announcement_handler = "quinletNavigation";
// An event the page dispatched itself is not the engine's word. A frame's link or form counts
// however it was activated (a script's click or submit() navigates too); a click the page
// cancelled is taken back once its dispatch is over.
constexpr const char* announcement_script = R"(
(() => {
  const post = (kind, id, url) =>
    window.webkit.messageHandlers.quinletNavigation.postMessage({ kind, id, url });
  const prefix = Math.random().toString(36).slice(2);
  let count = 0;
  const nextId = () => prefix + "-" + ++count;
  if (window === window.top) {
    if (typeof navigation === "object")
      navigation.addEventListener("navigate", (event) => {
        if (!event.isTrusted || event.destination.sameDocument) return;
        const id = nextId();
        post("top", id, event.destination.url);
        event.signal.addEventListener("abort", () => post("withdraw", id, ""));
      });
    return;
  }
  const aimsAtTop = (target) => {
    const name = (target || document.querySelector("base[target]")?.target || "").toLowerCase();
    return name === "_top" || (name === "_parent" && window.parent === window.top);
  };
  addEventListener("click", (event) => {
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    const link = event.composedPath().find(
      (node) => (node.localName === "a" || node.localName === "area") && typeof node.href === "string");
    if (!link || !link.href || !aimsAtTop(link.target)) return;
    const id = nextId();
    post("frame", id, link.href);
    setTimeout(() => { if (event.defaultPrevented) post("withdraw", id, ""); }, 0);
  }, true);
  let submitter = null;
  addEventListener("submit", (event) => { submitter = event.submitter; }, true);
  addEventListener("formdata", (event) => {
    const form = event.target;
    const by = submitter && submitter.form === form ? submitter : null;
    submitter = null;
    if (!aimsAtTop((by && by.getAttribute("formtarget")) || form.target)) return;
    const method = ((by && by.hasAttribute("formmethod") ? by.formMethod : form.method) || "get").toLowerCase();
    if (method === "dialog") return;
    const action = new URL(by && by.hasAttribute("formaction") ? by.formAction : form.action);
    if (method === "get") {
      const fields = [...event.formData].map(([name, value]) => [name, typeof value === "string" ? value : value.name]);
      action.search = "";
      action.hash = "";
      post("frame", nextId(), action.href + "?" + new URLSearchParams(fields));
    } else {
      post("frame", nextId(), action.href);
    }
  }, true);
})();
)";

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

using HeldRef = std::shared_ptr<HeldNavigation>;

// Top-level: the window's handler judges it (a foreign URL is refused and reported). Otherwise
// the later checks decide: the main resource's response, and the commit of a document without one.
void decide(const HeldRef& held, bool top_level) {
    if (held->decided) return;
    held->decided = true;
    if (held->limit_source != 0) g_source_remove(std::exchange(held->limit_source, 0));
    auto webview = held->webview.lock();
    if (!webview || !webview->view()) {
        webkit_policy_decision_ignore(held->decision.ptr);  // the view it was for is gone
        return;
    }
    std::erase_if(webview->navigation.held, [&](const auto& weak) {
        auto other = weak.lock();
        return !other || other == held;
    });
    if (!top_level || webview->spec.on_navigation(held->url))
        webkit_policy_decision_use(held->decision.ptr);
    else
        webkit_policy_decision_ignore(held->decision.ptr);
}

// The page has run what it was doing when the action came: everything its top document announced
// until then has arrived.
void page_yielded(GObject* source, GAsyncResult* result, gpointer held_ptr) {
    const std::unique_ptr<HeldRef> held(static_cast<HeldRef*>(held_ptr));
    ErrorRef error;
    const GObjectRef<JSCValue> ignored(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.ptr));
    auto webview = (*held)->webview.lock();
    const bool top_level = webview && webview->navigation.take_announced((*held)->url, (*held)->type);
    decide(*held, top_level);
    if (webview) webview->navigation.forget_top_document_announcements();
}

// A page that never yields gets its decision all the same.
gboolean limit_reached(gpointer held_ptr) {
    const HeldRef& held = *static_cast<HeldRef*>(held_ptr);
    held->limit_source = 0;
    decide(held, false);
    return G_SOURCE_REMOVE;
}

std::string string_property(JSCValue* object, const char* name) {
    const GObjectRef<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!jsc_value_is_string(value.ptr)) return {};
    const StringRef text(jsc_value_to_string(value.ptr));
    return text.ptr;
}

bool is_link_or_form(WebKitNavigationType type) {
    return type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
           type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

bool can_be(const Announcement& announcement, std::string_view url, WebKitNavigationType type) {
    return announcement.url == without_fragment(url) &&
           (announcement.by == AnnouncedBy::TopDocument || is_link_or_form(type));
}

void on_announced(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer webview_ptr) {
    auto& webview = *static_cast<GtkWebview*>(webview_ptr);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_object(value)) return;
    const std::string kind = string_property(value, "kind");
    std::string id = string_property(value, "id");
    if (kind == "withdraw") {
        webview.navigation.withdraw(id);
        return;
    }
    if (kind != "top" && kind != "frame") return;
    // A held action that this matches is decided when the page yields: by then the page may have
    // cancelled the navigation, and the action it holds is another's (a frame to the same address).
    webview.navigation.announce({std::move(id), std::string(without_fragment(string_property(value, "url"))),
                                 kind == "top" ? AnnouncedBy::TopDocument : AnnouncedBy::Frame});
}

}  // namespace

void NavigationWatch::announce(Announcement announcement) {
    if (announcement.by == AnnouncedBy::Frame)
        std::erase_if(announced, [](const Announcement& other) { return other.by == AnnouncedBy::Frame; });
    announced.push_back(std::move(announcement));
}

void NavigationWatch::withdraw(std::string_view id) {
    std::erase_if(announced, [&](const Announcement& announcement) { return announcement.id == id; });
}

bool NavigationWatch::take_announced(std::string_view url, WebKitNavigationType type) {
    auto found =
        std::ranges::find_if(announced, [&](const auto& announcement) { return can_be(announcement, url, type); });
    if (found == announced.end()) return false;
    announced.erase(found);
    return true;
}

void NavigationWatch::forget_top_document_announcements() {
    std::erase_if(announced,
                  [](const Announcement& announcement) { return announcement.by == AnnouncedBy::TopDocument; });
}

void enable_navigation_events(WebKitSettings* settings) {
    auto* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        auto* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI")
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

bool watch_announced_navigations(WebKitUserContentManager* manager, GtkWebview& webview) {
    const platform::GlibRef<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
        announcement_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        navigation_world, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.ptr);
    const std::string signal = std::string("script-message-received::") + announcement_handler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&on_announced), &webview);
    return webkit_user_content_manager_register_script_message_handler_in_world(manager, announcement_handler,
                                                                                navigation_world);
}

void forget_announced_navigations(GtkWebview& webview) { webview.navigation.announced.clear(); }

gboolean decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!view->spec.on_new_window || !view->spec.on_new_window(url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // A foreign navigation is judged here when it is top-level: announced by the top document, or
    // a redirect of the top-level load (whose target the view's address already shows, WebKitGTK
    // 2.50). Any other waits until the page yields (its announcement may still come) or for the
    // limit; then, not top-level as far as anyone told, it goes on to the later checks.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (!view->spec.on_navigation || !view->spec.is_foreign) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!view->spec.is_foreign(url)) return FALSE;
        const char* view_url = webkit_web_view_get_uri(web_view);
        const bool top_level_redirect = webkit_navigation_action_is_redirect(action) && view_url && url == view_url;
        const WebKitNavigationType navigation_type = webkit_navigation_action_get_navigation_type(action);
        if (top_level_redirect || view->navigation.take_announced(url, navigation_type)) {
            if (view->spec.on_navigation(url))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        auto held = std::make_shared<HeldNavigation>(HeldNavigation{
            view->weak_from_this(), GObjectRef<WebKitPolicyDecision>(WEBKIT_POLICY_DECISION(g_object_ref(decision))),
            std::move(url), navigation_type});
        view->navigation.held.push_back(held);
        held->limit_source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(view->spec.held_navigation_limit.count()), &limit_reached,
            new HeldRef(held), [](gpointer held_ptr) { delete static_cast<HeldRef*>(held_ptr); });
        // In our world, so that the page cannot answer for the engine.
        webkit_web_view_evaluate_javascript(web_view, "0", -1, navigation_world, nullptr, nullptr, &page_yielded,
                                            new HeldRef(held));
        return TRUE;
    }
    // The main frame's main resource: the settings flag is taken here, and a foreign one that no
    // one told was top-level is refused before it commits.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (view->spec.on_navigation && !view->spec.on_navigation(url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace quinlet::platform::gtk
