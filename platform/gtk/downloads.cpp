/*
 * Limits what pages may save to the user's disk. `watch_downloads` connects `download_started`,
 * which finds the GtkWebview stored on the web view by `mark_download_view`. It refuses a download
 * whose URL is not the runtime's, or one that starts while that view already has one open. An
 * accepted download sets the view's `download_open` flag and gets three handlers.
 * `decide_destination` checks the address the response finally came from and asks the user where
 * to save, while `download_finished` and `download_failed` clear the flag. `drop_download_items`
 * removes the download entries from the context menu.
 */
#include "platform/gtk/downloads.hpp"

#include <filesystem>
#include <string>

#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/shell/settings_origin.hpp"
#include "text/log_line.hpp"

namespace quinlet::platform::gtk {

namespace {

using platform::GObjectRef;
using platform::StringRef;

// `mark_download_view` stores the GtkWebview on the WebKitWebView under this key, and
// `download_started` reads it back.
constexpr const char* webview_key = "quinlet-webview";

// Counts a URL as the runtime's only when it is http, https or blob, the view has an `is_foreign`
// test that calls it not foreign, and it is not a settings UI URL; with no `is_foreign` set,
// nothing counts.
bool is_runtime_url(const GtkWebview& view, const std::string& url) {
    const bool fetched = url.starts_with("http://") || url.starts_with("https://") || url.starts_with("blob:");
    return fetched && view.spec.is_foreign && !view.spec.is_foreign(url) && !shell::is_settings_ui_url(url);
}

// Frees the view for its next download and drops every handler connected with this view as data,
// so no later signal of this download reaches it.
void download_ended(WebKitDownload* download, gpointer webview) {
    static_cast<GtkWebview*>(webview)->download_open = false;
    g_signal_handlers_disconnect_by_data(download, webview);
}

// A cancel reported as the user's is not logged; either way the view is released.
void download_failed(WebKitDownload* download, GError* error, gpointer webview) {
    if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        text::write_log_line(std::string("a download failed: ") + error->message);
    download_ended(download, webview);
}

void download_finished(WebKitDownload* download, gpointer webview) {
    if (const char* destination = webkit_download_get_destination(download))
        text::write_log_line(std::string("saved a file of the page where the user chose: ") + destination);
    download_ended(download, webview);
}

// The server's name for the file, without any folder in it.
std::string suggested_name(const char* suggested) {
    // Keeps only the last component: "../notes/a.txt" gives "a.txt", while null, "", "/" and ".."
    // give "download".
    const std::string name = std::filesystem::path(suggested ? suggested : "").filename().string();
    return name.empty() || name == "." || name == ".." ? "download" : name;
}

std::string download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // With no download folder configured, the dialog opens in the home folder.
    return folder ? folder : g_get_home_dir();
}

// Asks where to save; the download waits until the user answers, and a cancel writes nothing.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    // The file comes from where its request was redirected: that too must be the runtime.
    auto* response = webkit_download_get_response(download);
    const char* from = response ? webkit_uri_response_get_uri(response) : nullptr;
    // A missing response counts as refused; the logged address is cut to 2048 characters.
    if (!from || !is_runtime_url(*view, from)) {
        text::write_log_line("refused a download redirected away from the runtime: " +
                             std::string(from ? from : "").substr(0, 2048));
        webkit_download_cancel(download);
        // TRUE stops the engine from choosing a destination itself.
        return TRUE;
    }
    auto* dialog = gtk_file_chooser_dialog_new("Save the page's file", view->window(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, suggested_name(suggested).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The handler owns the reference taken by `g_object_ref(download)` below and gives it back on
    // return; the destination is set only when the user accepts, so any other answer cancels the
    // download.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         const GObjectRef<WebKitDownload> download(WEBKIT_DOWNLOAD(data));
                         const StringRef path(response == GTK_RESPONSE_ACCEPT
                                                  ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                                  : nullptr);
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                         if (!path.ptr) {
                             webkit_download_cancel(download.ptr);
                             return;
                         }
                         // The dialog asked before it let the user pick a file that is there.
                         webkit_download_set_allow_overwrite(download.ptr, g_file_test(path.ptr, G_FILE_TEST_EXISTS));
                         webkit_download_set_destination(download.ptr, path.ptr);
                     }),
                     g_object_ref(download));
    gtk_widget_show(dialog);
    // The download stays paused until the dialog's handler sets a destination or cancels.
    return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* web_view = webkit_download_get_web_view(download);
    // A web view that was never marked gives no GtkWebview, and its downloads are refused.
    auto* view = web_view ? static_cast<GtkWebview*>(g_object_get_data(G_OBJECT(web_view), webview_key)) : nullptr;
    const std::string url = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!view || !is_runtime_url(*view, url) || view->download_open) {
        webkit_download_cancel(download);
        text::write_log_line(std::string("refused a download ") +
                             (view && view->download_open ? "while another is open: " : "not of the runtime: ") +
                             url.substr(0, 2048));
        return;
    }
    // Set before the handlers are connected; only `download_ended`, on finish or failure, clears
    // it again.
    view->download_open = true;
    g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_destination), view);
    g_signal_connect(download, "finished", G_CALLBACK(&download_finished), view);
    g_signal_connect(download, "failed", G_CALLBACK(&download_failed), view);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
    // No user data: each download finds its view through the web view it came from.
    g_signal_connect(context, "download-started", G_CALLBACK(&download_started), nullptr);
}

void mark_download_view(WebKitWebView* view, GtkWebview& webview) {
    g_object_set_data(G_OBJECT(view), webview_key, &webview);
}

bool is_attachment(WebKitURIResponse* response) {
    auto* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    // Case-insensitive test of the first ten characters: "Attachment; filename=a.txt" is true,
    // while "inline" or a missing header is false.
    return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

gboolean drop_download_items(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    for (GList* item = webkit_context_menu_get_items(menu); item;) {
        // The next link is saved first, because removing the entry can free the current one.
        GList* next = item->next;
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: webkit_context_menu_remove(menu, entry); break;
            default: break;
        }
        item = next;
    }
    // FALSE lets the menu show with the entries that remain.
    return FALSE;
}

}  // namespace quinlet::platform::gtk
