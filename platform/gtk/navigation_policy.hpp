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
// for every frame). Scripts of ours, in a world of their own that the page cannot reach, say it:
// the top document posts the destination of each of its navigations from the engine's "navigate"
// event, which comes before the action, and takes it back when the navigation is aborted (the
// page cancelled it, another replaced it); every other frame posts where a link or a form of its
// own aimed at the top window goes, since the engine tells the top document nothing of those.
// Main thread only.
enum class AnnouncedBy { TopDocument, Frame };

struct Announcement {
    std::string id;
    std::string url;  // without its fragment
    AnnouncedBy by;
};

struct NavigationWatch {
    // Announced navigations whose action has not come yet. At most one of a frame's: a link or a
    // form the engine then refused (a sandbox without the right, a modifier that opened a window)
    // leaves its announcement until the next one, or the next top document.
    std::vector<Announcement> announced;
    // Foreign navigation actions waiting for the page to yield or for their time limit.
    std::vector<std::weak_ptr<HeldNavigation>> held;

    void announce(Announcement announcement);
    void withdraw(std::string_view id);
    // True once for an announced destination that an action of this type can be: a frame's
    // announcement is of a link clicked or a form submitted.
    bool take_announced(std::string_view url, WebKitNavigationType type);
    // The page yielded after a navigation action: the top document announced every navigation
    // of its own that was to come by then; one not matched never had its action.
    void forget_top_document_announcements();
};
// Turns on the engine's navigation events for the view's pages (off by default in WebKitGTK 2.50;
// pages of the other engines we run on have them anyway).
void enable_navigation_events(WebKitSettings* settings);
// Installs the announcing scripts (top document and every frame) in the window's content manager.
bool watch_announced_navigations(WebKitUserContentManager* manager, GtkWebview& webview);
// A new top document: what the last one announced is over.
void forget_announced_navigations(GtkWebview& webview);

// The view's "decide-policy" handler; `webview` is its GtkWebview.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer webview);

}  // namespace quinlet::platform::gtk
