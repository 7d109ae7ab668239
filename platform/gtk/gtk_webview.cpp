/*
 * GtkWebview's methods can be called from any thread and hand their work to the shell's
 * main-thread queue, so each one checks liveness first and the posted job checks `view()` again
 * when it runs. A mutex guards the liveness flag, the committed URL and the document token,
 * because both the calling threads and the main thread read and write them. The token ties
 * command-bridge messages to one committed document: it is replaced on each commit and cleared
 * when the document's process ends. Snapshots are taken on the main thread and encoded to PNG on a
 * worker thread.
 */
#include "platform/gtk/gtk_webview.hpp"

#include <cairo.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/async/worker_threads.hpp"
#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/bridge_secret.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "text/log_line.hpp"

namespace quinlet::platform::gtk {

namespace {

using platform::ErrorRef;
using platform::GObjectRef;

// Finishes an evaluation started by `evaluate_in_page`; the result value is only released, never
// read. A cancelled evaluation is dropped, and any other error is logged with its message.
void log_failed_script(GObject* source, GAsyncResult* result, gpointer) {
    ErrorRef error;
    GObjectRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.ptr));
    if (!error.ptr || g_error_matches(error.ptr, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    text::write_log_line(std::string("a script the Player handed to the page failed: ") + error.ptr->message);
}

}  // namespace

// The length is passed explicitly, so the view need not end in a NUL. There is no world name,
// source URI or cancellable, and the finish callback gets no user data.
void evaluate_in_page(WebKitWebView* view, std::string_view script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &log_failed_script, nullptr);
}

// Also serves as the liveness check for `eval`, `navigate` and `window_request`: once `mark_gone`
// has run, every call here fails.
std::expected<std::string, std::string> GtkWebview::current_url() const {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::unexpected(std::string("runtime error: the webview is gone"));
    return committed_url_;
}

void GtkWebview::mark_gone() {
    std::lock_guard lock(mutex_);
    alive_ = false;
}

// Each commit draws a new random token, so a message tagged with the previous document's token
// stops matching as soon as this returns.
std::string GtkWebview::commit_document(std::string url) {
    std::lock_guard lock(mutex_);
    committed_url_ = std::move(url);
    document_token_ = random_secret();
    return document_token_;
}

std::string GtkWebview::document_token() const {
    std::lock_guard lock(mutex_);
    return document_token_;
}

// With the token empty, `url_of_document` refuses every token, including an empty one.
void GtkWebview::end_document() {
    std::lock_guard lock(mutex_);
    document_token_.clear();
}

// Only the origins are compared: a fragment or history change on the same origin replaces the
// committed URL, while a URL on another origin leaves it as it is.
void GtkWebview::set_same_document_url(std::string url) {
    std::lock_guard lock(mutex_);
    if (document_origin(url) == document_origin(committed_url_)) committed_url_ = std::move(url);
}

// The empty check comes first, so a cleared token can never be matched by an empty one.
std::optional<std::string> GtkWebview::url_of_document(std::string_view token) const {
    std::lock_guard lock(mutex_);
    if (document_token_.empty() || !equal_secret(token, document_token_)) return std::nullopt;
    return committed_url_;
}

// Sets the URL without drawing a token, so the bridge stays closed to this URL until a document
// commits.
void GtkWebview::set_start_url(std::string url) {
    std::lock_guard lock(mutex_);
    committed_url_ = std::move(url);
}

// `shared_from_this` requires this object to be owned by a `shared_ptr`; the copy keeps it alive
// until the queued job runs.
std::expected<void, std::string> GtkWebview::eval(std::string script) {
    if (!current_url()) return std::unexpected(std::string("runtime error: the webview is gone"));
    auto self = shared_from_this();
    // Always through the queue, so that scripts run in the order handed over, from any thread.
    // Its own completion value is never used: undefined, so that a value the engine cannot hand
    // back (a promise, a function) is not taken for a failure.
    script += "\n;void 0;";
    shell_.main_queue().post([self, script = std::move(script)] {
        if (auto* view = self->view()) evaluate_in_page(view, script);
    });
    return {};
}

std::expected<void, std::string> GtkWebview::navigate(std::string url) {
    if (!current_url()) return std::unexpected(std::string("runtime error: the webview is gone"));
    auto self = shared_from_this();
    shell_.main_queue().post([self, url = std::move(url)] {
        auto* view = self->view();
        if (!view) return;
        // The requested URL shows up as the view's URI at once, while the current document
        // is still alive: it must not pass for that document's URL.
        self->provisional = true;
        self->requested_url = url;
        webkit_web_view_load_uri(view, url.c_str());
    });
    return {};
}

std::expected<void, std::string> GtkWebview::window_request(shell::WindowRequest request) {
    if (!current_url()) return std::unexpected(std::string("runtime error: the window is gone"));
    auto self = shared_from_this();
    shell_.main_queue().post([self, request] {
        if (!self->view()) return;
        // There is no default case: a request value not listed here does nothing.
        switch (request) {
            case shell::WindowRequest::Restore: gtk_window_deiconify(self->window_); break;
            case shell::WindowRequest::Show: gtk_widget_show(GTK_WIDGET(self->window_)); break;
            case shell::WindowRequest::Focus: gtk_window_present(self->window_); break;
        }
    });
    return {};
}

// `done` is called on the main thread when the view is gone or the snapshot fails, and on a worker
// thread after a successful encoding.
void GtkWebview::snapshot_png(std::function<void(shell::PngResult)> done) {
    auto self = shared_from_this();
    shell_.main_queue().post([self, done = std::move(done)]() mutable {
        auto* view = self->view();
        if (!view) {
            done(std::unexpected(std::string("runtime error: the webview is gone")));
            return;
        }
        struct Snapshot {
            std::function<void(shell::PngResult)> done;
            platform::WorkerThreads* workers;
        };
        // Freed by the `unique_ptr` in the completion callback, which WebKit calls exactly once.
        auto* holder = new Snapshot{std::move(done), &self->shell().workers()};
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Taking ownership here frees the holder on every path out of the callback.
                std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
                auto callback = std::make_shared<std::function<void(shell::PngResult)>>(std::move(snapshot->done));
                ErrorRef error;
                // A null surface means failure; the deleter destroys the surface when the last
                // holder lets go of it.
                std::shared_ptr<cairo_surface_t> surface(
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error.ptr),
                    cairo_surface_destroy);
                if (!surface) {
                    // Falls back to a fixed text when WebKit returned no surface and no error.
                    std::string text = error.ptr ? error.ptr->message : "snapshot failed";
                    (*callback)(std::unexpected(text));
                    return;
                }
                // PNG encoding is slow for large views: do it off the main thread.
                snapshot->workers->start([surface, callback]() mutable {
                    // Cairo writes the PNG in chunks, and each chunk is appended to this buffer.
                    std::vector<std::uint8_t> png;
                    auto status = cairo_surface_write_to_png_stream(
                        surface.get(),
                        [](void* closure, const unsigned char* data, unsigned int length) {
                            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
                            out->insert(out->end(), data, data + length);
                            return CAIRO_STATUS_SUCCESS;
                        },
                        &png);
                    // Releases the surface before `done` runs, so its pixels are not held while
                    // the caller works.
                    surface.reset();
                    if (status != CAIRO_STATUS_SUCCESS)
                        (*callback)(std::unexpected(std::string(cairo_status_to_string(status))));
                    else
                        (*callback)(std::move(png));
                });
            },
            holder);
    });
}

}  // namespace quinlet::platform::gtk
