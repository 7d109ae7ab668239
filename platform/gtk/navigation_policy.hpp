#pragma once
// Which navigations a web view lets through, as its window's spec says: new windows, top-level
// navigations (held until the engine tells a top-level one from a frame's) and the main
// resource's response.
#include <webkit2/webkit2.h>

namespace quinlet::shell::gtk {

// The view's "decide-policy" handler; `webview` is its GtkWebview.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer webview);

}  // namespace quinlet::shell::gtk
