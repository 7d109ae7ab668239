#include "platform/gtk/navigation_policy.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/gtk_webview.hpp"

namespace quinlet::shell::gtk {

namespace {

using platform::ErrorRef;
using platform::GObjectRef;

// A navigation action to a foreign URL, waiting to learn whether it is top-level.
struct HeldNavigation {
    std::weak_ptr<GtkWebview> webview;
    GObjectRef<WebKitPolicyDecision> decision;
    std::string url;
};
constexpr const char* frame_count_world = "quinlet-frame-count";

void decide_held_navigation(GObject* source, GAsyncResult* result, gpointer held_ptr) {
    const std::unique_ptr<HeldNavigation> held(static_cast<HeldNavigation*>(held_ptr));
    ErrorRef error;
    const GObjectRef<JSCValue> frames(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.ptr));
    auto webview = held->webview.lock();
    if (!webview || webview->view() != WEBKIT_WEB_VIEW(source)) {
        webkit_policy_decision_ignore(held->decision.ptr);  // the view it was for is gone
        return;
    }
    const bool top_level = frames.ptr && jsc_value_is_number(frames.ptr) && jsc_value_to_int32(frames.ptr) == 0;
    if (!top_level || webview->spec.on_navigation(held->url))
        webkit_policy_decision_use(held->decision.ptr);
    else
        webkit_policy_decision_ignore(held->decision.ptr);
}

}  // namespace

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
    // A navigation action does not say which frame navigates (WebKitGTK 2.50). One to a foreign
    // URL waits until the top-level document says whether it has sub-frames: with none, the
    // navigation is top-level and judged before anything loads.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (!view->spec.on_navigation || !view->spec.is_foreign) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!view->spec.is_foreign(url)) return FALSE;
        auto* held = new HeldNavigation{
            view->weak_from_this(), GObjectRef<WebKitPolicyDecision>(WEBKIT_POLICY_DECISION(g_object_ref(decision))),
            std::move(url)};
        // In a world of its own, so that the page cannot answer for the engine.
        webkit_web_view_evaluate_javascript(web_view, "window.length", -1, frame_count_world, nullptr, nullptr,
                                            &decide_held_navigation, held);
        return TRUE;
    }
    // The main frame's main resource: the settings flag is taken here, and a foreign one whose
    // action sub-frames left undecided is refused before it commits.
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

}  // namespace quinlet::shell::gtk
