#pragma once
// The web view of one window: scripts, navigations, window requests and PNG snapshots handed
// to the main thread from any thread, and the document that may use the command bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/top_level_rules.hpp"
#include "platform/shell/shell.hpp"

namespace quinlet::platform::gtk {

class GtkShell;

class GtkWebview : public shell::Webview, public std::enable_shared_from_this<GtkWebview> {
public:
    GtkWebview(GtkShell& shell, std::string label, WebKitWebView* view, GtkWindow* window)
        : shell_(shell), label_(std::move(label)), view_(view), window_(window) {}

    std::string label() const override { return label_; }
    GtkShell& shell() const { return shell_; }
    std::expected<void, std::string> eval(std::string script) override;
    std::expected<void, std::string> navigate(std::string url) override;
    std::expected<std::string, std::string> current_url() const override;
    void snapshot_png(std::function<void(shell::PngResult)> done) override;

    std::expected<void, std::string> window_request(shell::WindowRequest request);

    // Main thread only.
    WebKitWebView* view() const { return alive_ ? view_ : nullptr; }
    GtkWindow* window() const { return window_; }
    void set_view(WebKitWebView* view) { view_ = view; }
    void mark_gone();
    // A new document committed: it gets a fresh token, and every message still in flight
    // from its predecessor carries a token that no longer matches.
    std::string commit_document(std::string url);
    std::string document_token() const;
    // The document's process ended: nothing it sent is answered any more.
    void end_document();
    // A same-document change (history API, fragment) of the committed document keeps its
    // origin; a URL of another origin is a load that has not committed yet.
    void set_same_document_url(std::string url);
    // The committed URL, when `token` is the current document's.
    std::optional<std::string> url_of_document(std::string_view token) const;
    void set_start_url(std::string url);

    bool provisional = false;
    bool committed_load = false;  // the load under way, or the last one, committed a document
    // A load `navigate` asked for that has not started yet. Main thread only.
    std::optional<std::string> requested_url;
    // A download is being asked about or saved; others are refused meanwhile. Main thread only.
    bool download_open = false;
    // The load started and its handler has not heard of it: its address is not known yet. Main
    // thread only.
    bool start_untold = false;
    shell::WindowSpec spec;
    TopLevelRules rules;  // main thread only

private:
    GtkShell& shell_;
    std::string label_;
    WebKitWebView* view_;
    GtkWindow* window_;
    mutable std::mutex mutex_;
    bool alive_ = true;
    std::string committed_url_;
    std::string document_token_;
};

// Runs a script in the view's top document; one that throws or cannot run is logged (one that
// the page replaced or that ran in a page being torn down is no news). Main thread only.
void evaluate_in_page(WebKitWebView* view, std::string_view script);

}  // namespace quinlet::platform::gtk
