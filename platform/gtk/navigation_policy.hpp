#pragma once
// Which navigations a web view lets through, as its window's spec says: new windows, top-level
// navigations (the engine's rules refuse a foreign top-level document before its request is sent,
// top_level_rules.hpp) and the main resource's response.
#include <webkit2/webkit2.h>

namespace quinlet::platform::gtk {

// The view's "decide-policy" handler; `webview` is its GtkWebview.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer webview);

}  // namespace quinlet::platform::gtk
