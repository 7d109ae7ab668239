#pragma once
// Which navigations a web view lets through, as its window's spec says: new windows, top-level
// navigations (a foreign one refused before anything is fetched when the engine tells that it is
// top-level) and the main resource's response.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::platform::gtk {

class GtkWebview;
struct HeldNavigation;

// A navigation action does not say which frame navigates (WebKitGTK 2.50: its frame name is null
// for every frame). The top document says it itself: a script of ours, in a world of its own that
// the page cannot reach, posts the destination of each navigation of the top document from the
// engine's "navigate" event, which comes before the action. Main thread only.
struct NavigationWatch {
    // Destinations the top document announced, without their fragment, not yet matched.
    std::vector<std::string> announced;
    // Foreign navigation actions waiting for the page to yield or for their time limit.
    std::vector<std::weak_ptr<HeldNavigation>> held;

    // True once for an announced destination.
    bool take_announced(std::string_view url);
};

// Turns on the engine's navigation events for the view's pages (off by default in WebKitGTK 2.50;
// pages of the other engines we run on have them anyway).
void enable_navigation_events(WebKitSettings* settings);
// Installs the top document's announcement in the window's content manager.
bool watch_top_document_navigations(WebKitUserContentManager* manager, GtkWebview& webview);
// A new top document: what the last one announced is over.
void forget_announced_navigations(GtkWebview& webview);

// The view's "decide-policy" handler; `webview` is its GtkWebview.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer webview);

}  // namespace quinlet::platform::gtk
