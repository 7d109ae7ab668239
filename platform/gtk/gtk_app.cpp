#include "platform/gtk/gtk_app.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/worker_threads.hpp"
#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/storage_quota.hpp"
#include "platform/gtk/webview_rendering.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/ipc_script.hpp"
#include "platform/shell/settings_origin.hpp"
#include "platform/text/log_line.hpp"
#include "platform/text/text.hpp"

namespace quinlet::shell::gtk {

namespace {

constexpr int max_json_depth = 128;

using platform::ErrorRef;
using platform::GlibRef;
using platform::GObjectRef;
using platform::StringRef;
using platform::StrvRef;
using ScriptReplyRef = GlibRef<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

std::string random_secret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without a secret no frame could be told from the top document; refuse to go on.
        std::fputs("unable to draw the bridge secret from the system random source\n", stderr);
        std::abort();
    }
    return platform::lower_hex(bytes);
}

bool equal_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// "scheme://authority" of a URL as WebKit writes it; a URL without an authority stands for itself.
std::string_view origin_part(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return url;
    auto end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, end);
}

std::string take_string(char* text) {
    const StringRef owned(text);
    return text ? text : "";
}

// A JSC value that JSON.parse produced on the page side, as a JSON value. Depth is bounded.
std::expected<model::JsonValue, std::string> to_json(JSCValue* value, int depth) {
    if (depth > max_json_depth) return std::unexpected(std::string("arguments nest too deeply"));
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return model::JsonValue(nullptr);
    if (jsc_value_is_boolean(value)) return model::JsonValue(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) <= 9007199254740991.0) {
            if (number >= 0) return model::JsonValue(static_cast<std::uint64_t>(number));
            return model::JsonValue(static_cast<std::int64_t>(number));
        }
        if (!std::isfinite(number)) return model::JsonValue(nullptr);
        return model::JsonValue(number);
    }
    if (jsc_value_is_string(value)) {
        // As bytes: a text may hold U+0000, which a C string would cut off.
        GlibRef<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.ptr, &size));
        return model::JsonValue(std::string(data ? data : "", size));
    }
    if (jsc_value_is_array(value)) {
        model::JsonValue out = model::JsonValue::array();
        GObjectRef<JSCValue> length(jsc_value_object_get_property(value, "length"));
        auto count = static_cast<guint>(jsc_value_to_int32(length.ptr));
        for (guint i = 0; i < count; ++i) {
            GObjectRef<JSCValue> item(jsc_value_object_get_property_at_index(value, i));
            auto converted = to_json(item.ptr, depth + 1);
            if (!converted) return converted;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    if (jsc_value_is_object(value)) {
        // Gathered first and sorted once: one by one, a page's many keys in its own
        // order would each shift the sorted members.
        model::JsonValue::object_t::Container members;
        const StrvRef names(jsc_value_object_enumerate_properties(value));
        for (gchar** name = names.ptr; name && *name; ++name) {
            GObjectRef<JSCValue> item(jsc_value_object_get_property(value, *name));
            auto converted = to_json(item.ptr, depth + 1);
            if (!converted) return converted;
            members.emplace_back(*name, std::move(*converted));
        }
        model::JsonValue out = model::JsonValue::object();
        out.get_ref<model::JsonValue::object_t&>().assign_members(std::move(members));
        return out;
    }
    return model::JsonValue(nullptr);
}

std::string string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return {};
    GObjectRef<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value.ptr || !jsc_value_is_string(value.ptr)) return {};
    return take_string(jsc_value_to_string(value.ptr));
}

std::string mime_type_for(std::string_view path) {
    auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

// Answers a script message with JSON text. It goes back as the text of a rejection, never as a JS
// value: a value is made in a JS engine of this process and serialised there, and a string made
// and serialised so was later freed twice, when that engine swept it or went away and an equal
// string was serialised again (WebKit's allocator ended the Player with "deallocation did fail").
// The page's IPC script reads the answer from the rejection.
void return_text(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// A script handed to a page that threw or could not run (a script that the page replaced or
// that ran in a page being torn down is no news).
void log_failed_script(GObject* source, GAsyncResult* result, gpointer) {
    ErrorRef error;
    GObjectRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.ptr));
    if (!error.ptr || g_error_matches(error.ptr, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    platform::write_log_line(std::string("a script the Player handed to the page failed: ") + error.ptr->message);
}

std::string_view termination_words(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the Player";
    }
    return "ended";
}

WebProcessEnd termination_kind(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::ExceededMemoryLimit;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return WebProcessEnd::TerminatedByApi;
        default: return WebProcessEnd::Crashed;
    }
}

// The failures that the engine itself does not turn into its error page: a load replaced by
// another or stopped, one refused by the navigation policy, one handed to a plug-in.
bool is_load_interruption(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

class GtkMainQueue : public MainThreadQueue {
public:
    void post(std::function<void()> job) override {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            schedule = jobs_.empty();
            jobs_.push_back(std::move(job));
        }
        // At the priority the engine dispatches its own messages at: at idle priority the jobs would wait
        // for as long as a page kept the shell busy with messages (answers, a navigation to the settings).
        if (schedule) g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkMainQueue::drain, this, nullptr);
    }

private:
    static gboolean drain(gpointer self_ptr) {
        auto* self = static_cast<GtkMainQueue*>(self_ptr);
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(self->mutex_);
                if (self->jobs_.empty()) return G_SOURCE_REMOVE;
                job = std::move(self->jobs_.front());
                self->jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

class GtkShell;

class GtkWebview : public Webview, public std::enable_shared_from_this<GtkWebview> {
public:
    GtkWebview(GtkShell& shell, std::string label, WebKitWebView* view, GtkWindow* window)
        : shell_(shell), label_(std::move(label)), view_(view), window_(window) {}

    std::string label() const override { return label_; }
    GtkShell& shell() const { return shell_; }
    std::expected<void, std::string> eval(std::string script) override;
    std::expected<void, std::string> navigate(std::string url) override;
    std::expected<std::string, std::string> current_url() const override {
        std::lock_guard lock(mutex_);
        if (!alive_) return std::unexpected(std::string("runtime error: the webview is gone"));
        return committed_url_;
    }
    void snapshot_png(std::function<void(PngResult)> done) override;

    std::expected<void, std::string> window_request(WindowRequest request);

    // Main thread only.
    WebKitWebView* view() const { return alive_ ? view_ : nullptr; }
    GtkWindow* window() const { return window_; }
    void set_view(WebKitWebView* view) { view_ = view; }
    void mark_gone() {
        std::lock_guard lock(mutex_);
        alive_ = false;
    }
    // A new document committed: it gets a fresh token, and every message still in flight
    // from its predecessor carries a token that no longer matches.
    std::string commit_document(std::string url) {
        std::lock_guard lock(mutex_);
        committed_url_ = std::move(url);
        document_token_ = random_secret();
        return document_token_;
    }
    std::string document_token() const {
        std::lock_guard lock(mutex_);
        return document_token_;
    }
    // The document's process ended: nothing it sent is answered any more.
    void end_document() {
        std::lock_guard lock(mutex_);
        document_token_.clear();
    }
    // A same-document change (history API, fragment) of the committed document keeps its
    // origin; a URL of another origin is a load that has not committed yet.
    void set_same_document_url(std::string url) {
        std::lock_guard lock(mutex_);
        if (origin_part(url) == origin_part(committed_url_)) committed_url_ = std::move(url);
    }
    // The committed URL, when `token` is the current document's.
    std::optional<std::string> url_of_document(std::string_view token) const {
        std::lock_guard lock(mutex_);
        if (document_token_.empty() || !equal_secret(token, document_token_)) return std::nullopt;
        return committed_url_;
    }
    void set_start_url(std::string url) {
        std::lock_guard lock(mutex_);
        committed_url_ = std::move(url);
    }
    bool provisional = false;
    WindowSpec spec;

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

// A navigation action to a foreign URL, waiting to learn whether it is top-level.
struct HeldNavigation {
    std::weak_ptr<GtkWebview> webview;
    GObjectRef<WebKitPolicyDecision> decision;
    std::string url;
};
constexpr const char* frame_count_world = "quinlet-frame-count";

class GtkShell : public Shell {
public:
    GtkShell(AppContext context, RunOptions options)
        : context_(std::move(context)),
          options_(std::move(options)),
          permissions_(context_.manifests, context_.resolved_grants),
          secret_(random_secret()) {}

    std::expected<void, std::string> build_main_window(WindowSpec spec) override;
    std::shared_ptr<Webview> get_webview_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        return it == webviews_.end() ? nullptr : it->second;
    }
    std::expected<void, std::string> send_window_request(const std::string& label, WindowRequest request) override {
        std::shared_ptr<GtkWebview> webview;
        {
            std::lock_guard lock(mutex_);
            auto it = webviews_.find(label);
            if (it != webviews_.end()) webview = it->second;
        }
        if (!webview) return std::unexpected("runtime error: window " + label + " not found");
        return webview->window_request(request);
    }
    std::expected<void, std::string> add_runtime_capability(const Capability& capability) override {
        return permissions_.add_capability(capability);
    }
    MainThreadQueue& main_queue() override { return queue_; }
    platform::WorkerThreads& workers() { return workers_; }
    std::expected<std::filesystem::path, std::string> app_config_dir() const override {
        return xdg_config_dir(context_.config.identifier);
    }
    std::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
        return xdg_data_dir(context_.config.identifier);
    }

    int run();
    void forget(const std::string& label) {
        std::lock_guard lock(mutex_);
        webviews_.erase(label);
    }

private:
    static void on_startup(GApplication* app, gpointer self);
    static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer webview);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer webview);
    static void decide_held_navigation(GObject* source, GAsyncResult* result, gpointer held);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer webview);
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer webview);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer webview);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer webview);

    void startup();
    void ensure_web_context();
    static WebviewRendering choose_rendering();
    void serve(WebKitURISchemeRequest* request);
    // What a script message says, read while WebKit's context for it is sure to be alive; the
    // rest only when it carries the secret.
    struct IncomingMessage {
        bool has_secret = false;
        std::string token;
        std::string command;
        std::expected<model::JsonValue, std::string> args = model::JsonValue::object();
    };
    IncomingMessage read_message(JSCValue* message) const;
    void handle_message(GtkWebview& webview, IncomingMessage message, WebKitScriptMessageReply* reply);
    WebKitWebView* new_view(WebKitUserContentManager* manager, GtkWebview& webview);
    void renew_view(GtkWebview& webview);
    void release_held_messages(GtkWebview& webview);

    struct HeldMessage {
        GtkWebview* webview;
        IncomingMessage message;
        ScriptReplyRef reply;
    };

    AppContext context_;
    RunOptions options_;
    PermissionTable permissions_;
    std::string secret_;
    GtkMainQueue queue_;
    platform::WorkerThreads workers_;
    GObjectRef<GtkApplication> app_;
    GObjectRef<WebKitWebContext> web_context_;
    WebviewRendering rendering_ = WebviewRendering::Gpu;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkWebview>> webviews_;
    // Each webview's signal handlers hold a raw pointer to its GtkWebview; keep them alive.
    std::vector<std::shared_ptr<GtkWebview>> all_webviews_;
    std::optional<std::string> setup_error_;
    std::vector<HeldMessage> held_messages_;  // main thread only
};

std::expected<void, std::string> GtkWebview::eval(std::string script) {
    if (!current_url()) return std::unexpected(std::string("runtime error: the webview is gone"));
    auto self = shared_from_this();
    // Always through the queue, so that scripts run in the order handed over, from any thread.
    // Its own completion value is never used: undefined, so that a value the engine cannot hand
    // back (a promise, a function) is not taken for a failure.
    script += "\n;void 0;";
    shell_.main_queue().post([self, script = std::move(script)] {
        if (auto* view = self->view())
            webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, &log_failed_script, nullptr);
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
        webkit_web_view_load_uri(view, url.c_str());
    });
    return {};
}

std::expected<void, std::string> GtkWebview::window_request(WindowRequest request) {
    if (!current_url()) return std::unexpected(std::string("runtime error: the window is gone"));
    auto self = shared_from_this();
    shell_.main_queue().post([self, request] {
        if (!self->view()) return;
        switch (request) {
            case WindowRequest::Restore: gtk_window_deiconify(self->window_); break;
            case WindowRequest::Show: gtk_widget_show(GTK_WIDGET(self->window_)); break;
            case WindowRequest::Focus: gtk_window_present(self->window_); break;
        }
    });
    return {};
}

void GtkWebview::snapshot_png(std::function<void(PngResult)> done) {
    auto self = shared_from_this();
    shell_.main_queue().post([self, done = std::move(done)]() mutable {
        auto* view = self->view();
        if (!view) {
            done(std::unexpected(std::string("runtime error: the webview is gone")));
            return;
        }
        struct Snapshot {
            std::function<void(PngResult)> done;
            platform::WorkerThreads* workers;
        };
        auto* holder = new Snapshot{std::move(done), &self->shell().workers()};
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
                auto callback = std::make_shared<std::function<void(PngResult)>>(std::move(snapshot->done));
                ErrorRef error;
                std::shared_ptr<cairo_surface_t> surface(
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error.ptr),
                    cairo_surface_destroy);
                if (!surface) {
                    std::string text = error.ptr ? error.ptr->message : "snapshot failed";
                    (*callback)(std::unexpected(text));
                    return;
                }
                // PNG encoding is slow for large views: do it off the main thread.
                snapshot->workers->start([surface, callback]() mutable {
                    std::vector<std::uint8_t> png;
                    auto status = cairo_surface_write_to_png_stream(
                        surface.get(),
                        [](void* closure, const unsigned char* data, unsigned int length) {
                            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
                            out->insert(out->end(), data, data + length);
                            return CAIRO_STATUS_SUCCESS;
                        },
                        &png);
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

// The reply of one script message; dropped without an answer it still releases the reply
// on the main thread.
struct PendingReply {
    ScriptReplyRef reply;
    explicit PendingReply(WebKitScriptMessageReply* taken) : reply(taken) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        g_idle_add(
            [](gpointer data) {
                delete static_cast<ScriptReplyRef*>(data);
                return G_SOURCE_REMOVE;
            },
            new ScriptReplyRef(std::move(reply)));
    }
};

GtkShell::IncomingMessage GtkShell::read_message(JSCValue* message) const {
    IncomingMessage read;
    // Frames can reach the handler too; only the top document's user script knows the secret.
    read.has_secret = equal_secret(string_property(message, "secret"), secret_);
    if (!read.has_secret) return read;
    read.token = string_property(message, "token");
    read.command = string_property(message, "command");
    if (jsc_value_is_object(message)) {
        GObjectRef<JSCValue> raw(jsc_value_object_get_property(message, "args"));
        read.args = to_json(raw.ptr, 0);
    }
    return read;
}

void GtkShell::handle_message(GtkWebview& webview, IncomingMessage message, WebKitScriptMessageReply* reply) {
    if (!message.has_secret) {
        webkit_script_message_reply_return_error_message(reply, "");
        return;
    }
    // Bound to the document that sent it: one that is no longer shown is refused, whatever it asks.
    auto caller_url = webview.url_of_document(message.token);
    if (!caller_url) {
        platform::write_log_line("refused a bridge message of a page that is no longer shown");
        webkit_script_message_reply_return_error_message(reply, "runtime error: the sending page is no longer shown");
        return;
    }
    if (!message.args) {
        return_text(reply, "{\"ok\":false,\"error\":" + json_text(message.args.error()) + "}");
        return;
    }
    auto pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply));
    CommandResponder responder([this, pending](CommandResult result) {
        queue_.post(
            [pending, result = std::move(result)] { return_text(pending->reply.ptr, reply_envelope_text(result)); });
    });
    auto self = std::static_pointer_cast<Webview>(webview.shared_from_this());
    Caller caller{webview.label(), std::move(*caller_url)};
    CommandHandler handler = [this](CommandCall& call) {
        return options_.command_handler && options_.command_handler(*this, call);
    };
    dispatch_command(permissions_, handler, caller,
                     CommandCall{std::move(message.command), std::move(*message.args), self, std::move(responder)});
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    auto& shell = view->shell();
    auto read = shell.read_message(message);
    if (shell.options_.hold_until_next_commit && shell.options_.hold_until_next_commit(read.command)) {
        shell.held_messages_.push_back(
            HeldMessage{view, std::move(read), ScriptReplyRef(webkit_script_message_reply_ref(reply))});
        return TRUE;
    }
    shell.handle_message(*view, std::move(read), reply);
    return TRUE;
}

void GtkShell::release_held_messages(GtkWebview& webview) {
    std::vector<HeldMessage> held;
    for (auto it = held_messages_.begin(); it != held_messages_.end();) {
        if (it->webview == &webview) {
            held.push_back(std::move(*it));
            it = held_messages_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& message : held) handle_message(webview, std::move(message.message), message.reply.ptr);
}

gboolean GtkShell::on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer webview) {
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
                                            &GtkShell::decide_held_navigation, held);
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

void GtkShell::decide_held_navigation(GObject* source, GAsyncResult* result, gpointer held_ptr) {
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

void GtkShell::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    const char* uri = webkit_web_view_get_uri(web_view);
    std::string url = uri ? uri : "";
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            view->provisional = true;
            if (view->spec.on_page_load) view->spec.on_page_load(*view, {PageLoadKind::Started, url});
            break;
        case WEBKIT_LOAD_COMMITTED: {
            view->provisional = false;
            // A foreign document with no response to judge (about:blank) whose action sub-frames
            // left undecided: nothing was fetched for it, and it goes now.
            if (view->spec.is_foreign && view->spec.on_navigation && view->spec.is_foreign(url))
                view->spec.on_navigation(url);
            auto bind = ipc_bind_script(view->commit_document(url));
            webkit_web_view_evaluate_javascript(web_view, bind.data(), static_cast<gssize>(bind.size()), nullptr,
                                                nullptr, nullptr, &log_failed_script, nullptr);
            view->shell().release_held_messages(*view);
            // The page cannot see its own HTTP status here; report it natively.
            auto* resource = webkit_web_view_get_main_resource(web_view);
            auto* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
            guint status = response ? webkit_uri_response_get_status_code(response) : 0;
            if (status >= 400 && view->spec.on_main_resource_error)
                view->spec.on_main_resource_error(*view, static_cast<int>(status), url);
            break;
        }
        case WEBKIT_LOAD_FINISHED: {
            view->provisional = false;
            // Once more, in case the document was not ready for the token at commit.
            auto bind = ipc_bind_script(view->document_token());
            webkit_web_view_evaluate_javascript(web_view, bind.data(), static_cast<gssize>(bind.size()), nullptr,
                                                nullptr, nullptr, &log_failed_script, nullptr);
            if (view->spec.on_page_load) view->spec.on_page_load(*view, {PageLoadKind::Finished, url});
            break;
        }
        default: break;
    }
}

void GtkShell::on_uri_changed(WebKitWebView* web_view, GParamSpec*, gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    // Between commit and the next load, URI changes are same-document (history API).
    if (view->provisional) return;
    if (const char* uri = webkit_web_view_get_uri(web_view)) view->set_same_document_url(uri);
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    view->end_document();
    view->provisional = false;
    platform::write_log_line("the web process of window " + view->label() +
                             " ended: " + std::string(termination_words(reason)));
    view->shell().renew_view(*view);
    if (view->spec.on_web_process_end) view->spec.on_web_process_end(*view, termination_kind(reason));
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                  gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    if (!error || is_load_interruption(error)) return FALSE;
    return view->spec.on_load_failed && view->spec.on_load_failed(*view, failing_uri ? failing_uri : "", error->message)
               ? TRUE
               : FALSE;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve(request);
}

void finish_not_found(WebKitURISchemeRequest* request, const char* text) {
    const ErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
    webkit_uri_scheme_request_finish_error(request, error.ptr);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_settings_ui_url(uri)) {
        finish_not_found(request, "unknown host");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    auto path = resolve_asset_path(context_.assets, raw_path ? raw_path : "");
    auto bytes = context_.assets.get(path);
    if (!bytes) {
        finish_not_found(request, "asset not found");
        return;
    }
    auto size = bytes->size();
    auto* data = new std::vector<std::uint8_t>(std::move(*bytes));
    const GlibRef<GBytes, g_bytes_unref> gbytes(g_bytes_new_with_free_func(
        data->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data));
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes.ptr));
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.ptr, static_cast<gint64>(size)));
    auto mime = mime_type_for(path);
    webkit_uri_scheme_response_set_content_type(response.ptr, mime.c_str());
    webkit_uri_scheme_response_set_status(response.ptr, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page loads its module script and style sheet in CORS mode; allow our own origin only.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", settings_origin().c_str());
    if (mime == "text/html") {
        auto policy = csp_with_hashes(context_.config.content_security_policy, context_.assets.csp_hashes(path));
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.ptr, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.ptr);
}

void GtkShell::ensure_web_context() {
    if (web_context_.ptr) return;
    std::string data_dir, cache_dir;
    if (auto dir = app_local_data_dir()) {
        data_dir = (*dir / "webview").string();
        cache_dir = (*dir / "webview-cache").string();
    }
    const GObjectRef<WebKitWebsiteDataManager> data_manager(
        data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new(
                               "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
                               "origin-storage-ratio", origin_storage_ratio(volume_size(data_dir)), nullptr));
    web_context_ = GObjectRef<WebKitWebContext>(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.ptr, nullptr)));
    rendering_ = choose_rendering();
    std::string scheme(settings_scheme);
    webkit_web_context_register_uri_scheme(web_context_.ptr, scheme.c_str(), &GtkShell::on_scheme_request, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_.ptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Once, before the first web process starts: the user's word, else what the GL devices say.
WebviewRendering GtkShell::choose_rendering() {
    std::optional<std::string_view> user;
    if (const char* value = std::getenv(webview_rendering_variable)) user = value;
    const bool told = user == "gpu" || user == "cpu";
    auto rendering = choose_webview_rendering(user, told ? GlDevices::HardwareOrUnknown : probe_gl_devices());
    if (!told && rendering == WebviewRendering::Cpu)
        platform::write_log_line(std::string("the system's GL is software only: web pages paint on the processor (") +
                                 webview_rendering_variable + "=gpu keeps WebKit's GL path)");
    return rendering;
}

WebKitWebView* GtkShell::new_view(WebKitUserContentManager* manager, GtkWebview& webview) {
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.ptr, "user-content-manager", manager, nullptr));
    // A page kept for back/forward keeps its pending IndexedDB opens, and every later open of that
    // database waits behind them for good (WebKitGTK 2.50): the next page's conversations with it.
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (rendering_ == WebviewRendering::Cpu)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* raw = &webview;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), raw);
    g_signal_connect(view, "notify::uri", G_CALLBACK(&GtkShell::on_uri_changed), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), raw);
    g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), raw);
    return view;
}

// A view whose web process ended can go on showing frames of the dead process in place of those
// of the next one (WebKitGTK 2.50, software rendering): the page reloaded and worked, but the
// window kept an old picture of it. A fresh view on the same context and scripts starts clean.
void GtkShell::renew_view(GtkWebview& webview) {
    auto* old = webview.view();
    if (!old) return;
    auto* view = new_view(webkit_web_view_get_user_content_manager(old), webview);
    // The old view is inside its own signal: it goes once that is over.
    g_object_ref(old);
    g_signal_handlers_disconnect_by_data(old, &webview);
    gtk_container_remove(GTK_CONTAINER(webview.window()), GTK_WIDGET(old));
    g_idle_add(
        [](gpointer data) {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        old);
    webview.set_view(view);
    gtk_container_add(GTK_CONTAINER(webview.window()), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

std::expected<void, std::string> GtkShell::build_main_window(WindowSpec spec) {
    {
        std::lock_guard lock(mutex_);
        if (webviews_.contains(spec.label))
            return std::unexpected("a webview with label `" + spec.label + "` already exists");
    }
    ensure_web_context();
    const GObjectRef<WebKitUserContentManager> content_manager(webkit_user_content_manager_new());
    auto* manager = content_manager.ptr;
    std::string handler(ipc_handler_name);
    // The IPC object first, then the page's own initialisation script; both top frame only.
    auto add_script = [&](const std::string& source) {
        const GlibRef<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager, script.ptr);
    };
    add_script(ipc_user_script(context_.ipc_script_template, secret_));
    if (!spec.initialization_script.empty()) add_script(spec.initialization_script);

    auto* window = GTK_WINDOW(gtk_application_window_new(app_.ptr));
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, 1200, 800);

    auto webview = std::make_shared<GtkWebview>(*this, spec.label, nullptr, window);
    auto start_url = settings_page_url(spec.start_page);
    webview->spec = std::move(spec);
    webview->set_start_url("about:blank");
    {
        std::lock_guard lock(mutex_);
        webviews_[webview->label()] = webview;
        all_webviews_.push_back(webview);
    }
    auto* raw = webview.get();
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), raw);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr))
        return std::unexpected(std::string("unable to register the command bridge"));
    auto* view = new_view(manager, *webview);
    webview->set_view(view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkWebview*>(data);
                         self->mark_gone();
                         self->shell().forget(self->label());
                     }),
                     raw);
    gtk_widget_show_all(GTK_WIDGET(window));
    webkit_web_view_load_uri(view, start_url.c_str());
    return {};
}

void GtkShell::startup() {
    // The window icon of every window: the context's 16 x 16 RGBA image.
    const GlibRef<GBytes, g_bytes_unref> icon_bytes(
        g_bytes_new(context_.default_window_icon.data(), context_.default_window_icon.size()));
    const GObjectRef<GdkPixbuf> icon(
        gdk_pixbuf_new_from_bytes(icon_bytes.ptr, GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size, icon_size * 4));
    gtk_window_set_default_icon(icon.ptr);

    for (auto& plugin : options_.plugins) {
        if (!plugin.setup) continue;
        if (auto done = plugin.setup(*this); !done) {
            setup_error_ = done.error();
            return;
        }
    }
    if (options_.setup) {
        if (auto done = options_.setup(*this); !done) setup_error_ = done.error();
    }
}

void GtkShell::on_startup(GApplication*, gpointer self) { static_cast<GtkShell*>(self)->startup(); }

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (!g_application_command_line_get_is_remote(command_line)) return 0;  // our own start
    gint argc = 0;
    const StrvRef argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> arguments(argv.ptr, argv.ptr + argc);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    std::string folder = cwd ? cwd : "";
    if (self->options_.on_second_instance) self->options_.on_second_instance(*self, std::move(arguments), folder);
    return 0;
}

int GtkShell::run() {
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    // Without a session bus there is nobody to hand over to: run on our own.
    ErrorRef bus_error;
    const GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error.ptr));
    if (!bus.ptr) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app_ = GObjectRef<GtkApplication>(gtk_application_new(context_.config.identifier.c_str(), flags));
    g_signal_connect(app_.ptr, "startup", G_CALLBACK(&GtkShell::on_startup), this);
    g_signal_connect(app_.ptr, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);

    std::vector<char*> argv;
    for (auto& argument : options_.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The whole list goes to the primary instance on a second start. With no options of its
    // own and command-line handling on, GApplication leaves unknown options alone.
    int status = g_application_run(G_APPLICATION(app_.ptr), static_cast<int>(options_.arguments.size()), argv.data());
    // Encodings still running hand their result to tasks: they end before the tasks do.
    workers_.join_all();
    if (options_.before_shutdown) options_.before_shutdown();
    app_.reset();
    if (setup_error_) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", setup_error_->c_str());
        return 101;
    }
    return status;
}

}  // namespace

std::expected<int, std::string> run_app(AppContext context, RunOptions options) {
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr))
        return std::unexpected(std::string("failed to initialize GTK: cannot open the display"));
    GtkShell shell(std::move(context), std::move(options));
    return shell.run();
}

void stop_app() {
    g_idle_add(
        [](gpointer) {
            if (auto* app = g_application_get_default()) g_application_quit(app);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace quinlet::shell::gtk
