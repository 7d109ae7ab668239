#include "platform/gtk/navigation_policy.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/shell/settings_origin.hpp"
#include "text/log_line.hpp"

namespace quinlet::platform::gtk {

namespace {

std::string requested_url(WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// The origin the top frame's rules must admit for this navigation to go on as the window's
// `is_foreign` decides: the runtime's own when it admits the URL's; none once it no longer admits the
// origin the rules admit; otherwise what they admit already.
std::optional<std::string> origin_to_admit(const GtkWebview& view, const std::string& url) {
    auto admitted = view.rules.admitted();
    if (shell::is_settings_ui_url(url)) return admitted;
    // A blob: document is its origin's, which the rules admit with it: it changes nothing they
    // admit. A data: or about: document is no origin's to admit.
    std::string_view target = url;
    if (target.starts_with("blob:")) target.remove_prefix(5);
    if (!target.starts_with("http://") && !target.starts_with("https://")) return admitted;
    auto origin = document_origin(target);
    if (!view.spec.is_foreign(url)) return origin;
    if (admitted == origin) return std::nullopt;
    return admitted;
}

}  // namespace

gboolean decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        std::string url = requested_url(decision);
        if (!view->spec.on_new_window || !view->spec.on_new_window(url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // Which frame navigates is not told here: the top frame's rules refuse a foreign document
    // when it is the top frame's. A redirect of the top-level load is known to be one (the view's
    // address already shows its target, WebKitGTK 2.50) and is refused here, so that the report
    // names where it went rather than the address that redirected.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (!view->spec.on_navigation || !view->spec.is_foreign || !view->rules.attached()) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string url = requested_url(decision);
        const char* view_url = webkit_web_view_get_uri(web_view);
        if (webkit_navigation_action_is_redirect(action) && view_url && url == view_url && view->spec.is_foreign(url)) {
            view->spec.on_navigation(url);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return view->rules.hold_until_admitted(origin_to_admit(*view, url), decision, url) ? TRUE : FALSE;
    }
    // The main frame's main resource: the settings flag is taken here, and a foreign document the
    // rules do not see (data:, blob:) is refused before it commits.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            // A frame's attachment would be saved: no frame writes on the user's disk.
            if (!is_attachment(webkit_response_policy_decision_get_response(response))) return FALSE;
            const std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            text::write_log_line("refused a frame's download: " + url.substr(0, 2048));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (view->spec.on_navigation && !view->spec.on_navigation(url)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace quinlet::platform::gtk
