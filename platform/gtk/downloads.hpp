#pragma once
// What a page may save on the user's disk: only a file of the runtime's own origin, one at a time,
// and only where the user says in a save dialog; a frame's attachment is refused before it is
// fetched any further, and the context menu offers no download.
#include <webkit2/webkit2.h>

namespace quinlet::platform::gtk {

class GtkWebview;

// Connects the context's "download-started"; each view must be marked with `mark_download_view`.
void watch_downloads(WebKitWebContext* context);
void mark_download_view(WebKitWebView* view, GtkWebview& webview);

// A response that the engine would save rather than show (an attachment).
bool is_attachment(WebKitURIResponse* response);

// The view's "context-menu" handler: the download items go.
gboolean drop_download_items(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                             gpointer webview);

}  // namespace quinlet::platform::gtk
