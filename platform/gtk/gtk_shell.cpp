#include "platform/gtk/gtk_shell.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/bridge_secret.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/js_values.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/storage_quota.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/ipc_script.hpp"
#include "platform/shell/settings_origin.hpp"
#include "text/log_line.hpp"

namespace quinlet::platform::gtk {

namespace {

using platform::ErrorRef;
using platform::GlibRef;
using platform::GObjectRef;

// Answers a script message with JSON text. It goes back as the text of a rejection, never as a JS
// value: a value is made in a JS engine of this process and serialised there, and a string made
// and serialised so was later freed twice, when that engine swept it or went away and an equal
// string was serialised again (WebKit's allocator ended the Player with "deallocation did fail").
// The page's IPC script reads the answer from the rejection.
void return_text(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

std::string_view termination_words(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the Player";
    }
    return "ended";
}

shell::WebProcessEnd termination_kind(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return shell::WebProcessEnd::ExceededMemoryLimit;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return shell::WebProcessEnd::TerminatedByApi;
        default: return shell::WebProcessEnd::Crashed;
    }
}

// The failures that the engine itself does not turn into its error page: a load replaced by
// another or stopped, one refused by the navigation policy, one handed to a plug-in.
bool is_load_interruption(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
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

}  // namespace

GtkShell::GtkShell(shell::AppContext context, RunOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      permissions_(context_.manifests, context_.resolved_grants),
      secret_(random_secret()) {}

std::shared_ptr<shell::Webview> GtkShell::get_webview_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second;
}

std::expected<void, std::string> GtkShell::send_window_request(const std::string& label, shell::WindowRequest request) {
    std::shared_ptr<GtkWebview> webview;
    {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        if (it != webviews_.end()) webview = it->second;
    }
    if (!webview) return std::unexpected("runtime error: window " + label + " not found");
    return webview->window_request(request);
}

GtkShell::IncomingMessage GtkShell::read_message(JSCValue* message) const {
    IncomingMessage read;
    // Frames can reach the handler too; only the top document's user script knows the secret.
    read.has_secret = equal_secret(js_string_property(message, "secret"), secret_);
    if (!read.has_secret) return read;
    read.token = js_string_property(message, "token");
    read.command = js_string_property(message, "command");
    if (jsc_value_is_object(message)) {
        GObjectRef<JSCValue> raw(jsc_value_object_get_property(message, "args"));
        read.args = js_value_to_json(raw.ptr);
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
        text::write_log_line("refused a bridge message of a page that is no longer shown");
        webkit_script_message_reply_return_error_message(reply, "runtime error: the sending page is no longer shown");
        return;
    }
    if (!message.args) {
        return_text(reply, "{\"ok\":false,\"error\":" + shell::json_text(message.args.error()) + "}");
        return;
    }
    auto pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply));
    shell::CommandResponder responder([this, pending](shell::CommandResult result) {
        queue_.post([pending, result = std::move(result)] {
            return_text(pending->reply.ptr, shell::reply_envelope_text(result));
        });
    });
    auto self = std::static_pointer_cast<shell::Webview>(webview.shared_from_this());
    shell::Caller caller{webview.label(), std::move(*caller_url)};
    shell::CommandHandler handler = [this](shell::CommandCall& call) {
        return options_.command_handler && options_.command_handler(*this, call);
    };
    shell::dispatch_command(
        permissions_, handler, caller,
        shell::CommandCall{std::move(message.command), std::move(*message.args), self, std::move(responder)});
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

// The handler hears of a start with the address of the load that started. For a load the page
// started, the view's URI still names the page being left until commit (WebKitGTK 2.50), and
// "load-changed" comes before the main resource is known: the start is told when the main resource
// starts, or by the next event of the load, whichever is first.
void GtkShell::tell_load_started(GtkWebview& view, const std::string& url) {
    if (!std::exchange(view.start_untold, false)) return;
    if (view.spec.on_page_load) view.spec.on_page_load(view, {shell::PageLoadKind::Started, url});
}

void GtkShell::on_resource_load_started(WebKitWebView* web_view, WebKitWebResource* resource, WebKitURIRequest* request,
                                        gpointer webview) {
    if (resource != webkit_web_view_get_main_resource(web_view)) return;
    const char* uri = webkit_uri_request_get_uri(request);
    tell_load_started(*static_cast<GtkWebview*>(webview), uri ? uri : "");
}

void GtkShell::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    const char* uri = webkit_web_view_get_uri(web_view);
    std::string url = uri ? uri : "";
    if (event != WEBKIT_LOAD_STARTED) tell_load_started(*view, url);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            view->provisional = true;
            view->committed_load = false;
            view->requested_url.reset();
            view->start_untold = true;
            break;
        case WEBKIT_LOAD_COMMITTED: {
            view->provisional = false;
            view->committed_load = true;
            // A foreign document with no request or response for the rules to judge
            // (about:blank): nothing was fetched for it, and it goes now.
            if (view->spec.is_foreign && view->spec.on_navigation && view->spec.is_foreign(url))
                view->spec.on_navigation(url);
            auto bind = shell::ipc_bind_script(view->commit_document(url));
            evaluate_in_page(web_view, bind);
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
            auto bind = shell::ipc_bind_script(view->document_token());
            evaluate_in_page(web_view, bind);
            if (view->spec.on_page_load)
                view->spec.on_page_load(*view, {shell::PageLoadKind::Finished, url, view->committed_load});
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

// A load the program asks for is first handed to the page's process (WebKitGTK 2.50): a page that
// never yields would hold it, and the window, for good. Once the engine finds that process
// unresponsive with such a load still waiting, the load goes on in a fresh view and the old
// process is ended; no page end is reported, as the page was being left.
void GtkShell::on_responsiveness_changed(WebKitWebView* web_view, GParamSpec*, gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    if (webkit_web_view_get_is_web_process_responsive(web_view) || !view->requested_url) return;
    const std::string url = *std::exchange(view->requested_url, std::nullopt);
    text::write_log_line("the page of window " + view->label() + " does not answer: " + url + " loads in a fresh view");
    view->end_document();
    view->shell().renew_view(*view);
    webkit_web_view_terminate_web_process(web_view);
    if (auto* fresh = view->view()) {
        view->provisional = true;
        view->requested_url = url;
        webkit_web_view_load_uri(fresh, url.c_str());
    }
}

void GtkShell::on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                         gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    const char* uri = webkit_web_view_get_uri(web_view);
    tell_load_started(*view, uri ? uri : "");
    view->end_document();
    view->provisional = false;
    view->requested_url.reset();
    text::write_log_line("the web process of window " + view->label() +
                         " ended: " + std::string(termination_words(reason)));
    view->shell().renew_view(*view);
    if (view->spec.on_web_process_end) view->spec.on_web_process_end(*view, termination_kind(reason));
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                  gpointer webview) {
    auto* view = static_cast<GtkWebview*>(webview);
    tell_load_started(*view, failing_uri ? failing_uri : "");
    // The top frame's rules refused the document before its request left: the window's handler
    // hears of it as of any refused navigation, and the engine's error page for it is not shown.
    if (refused_by_rules(error) && view->spec.on_navigation) {
        const std::string url = failing_uri ? failing_uri : "";
        if (view->spec.on_navigation(url))
            text::write_log_line("a top-level load refused by rules that are being replaced: " + url);
        return TRUE;
    }
    if (!error || is_load_interruption(error)) return FALSE;
    return view->spec.on_load_failed && view->spec.on_load_failed(*view, failing_uri ? failing_uri : "", error->message)
               ? TRUE
               : FALSE;
}

void GtkShell::ensure_web_context() {
    if (web_context_.ptr) return;
    std::string data_dir, cache_dir;
    if (auto dir = app_local_data_dir()) {
        data_dir = (*dir / "webview").string();
        cache_dir = (*dir / "webview-cache").string();
    }
    rules_folder_ = make_rules_folder();
    const GObjectRef<WebKitWebsiteDataManager> data_manager(
        data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new(
                               "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
                               "origin-storage-ratio", origin_storage_ratio(volume_size(data_dir)), nullptr));
    web_context_ = GObjectRef<WebKitWebContext>(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.ptr, nullptr)));
    rendering_ = choose_rendering();
    register_asset_scheme(web_context_.ptr, context_);
    watch_downloads(web_context_.ptr);
}

// A folder of this run's own in the user's runtime folder (memory, private to the user), else in
// the temporary folder: a full home or a file left where an earlier run kept its rules cannot
// stop them, and no run reads another's.
std::expected<std::filesystem::path, std::string> GtkShell::make_rules_folder() const {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path base = runtime && g_path_is_absolute(runtime) ? runtime : g_get_tmp_dir();
    const auto parent = base / context_.config.identifier;
    if (g_mkdir_with_parents(parent.c_str(), 0700) != 0) {
        const int error = errno;
        return std::unexpected(parent.string() + ": " + g_strerror(error));
    }
    std::string name = (parent / "navigation-rules-XXXXXX").string();
    if (!g_mkdtemp(name.data())) {
        const int error = errno;
        return std::unexpected(parent.string() + ": " + g_strerror(error));
    }
    return std::filesystem::path(name);
}

// Once, before the first web process starts: the user's word, else what the GL devices say.
WebviewRendering GtkShell::choose_rendering() {
    std::optional<std::string_view> user;
    if (const char* value = std::getenv(webview_rendering_variable)) user = value;
    const bool told = user == "gpu" || user == "cpu";
    auto rendering = choose_webview_rendering(user, told ? GlDevices::HardwareOrUnknown : probe_gl_devices());
    if (!told && rendering == WebviewRendering::Cpu)
        text::write_log_line(std::string("the system's GL is software only: web pages paint on the processor (") +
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
    g_signal_connect(view, "decide-policy", G_CALLBACK(&decide_policy), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), raw);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(&GtkShell::on_resource_load_started), raw);
    g_signal_connect(view, "notify::uri", G_CALLBACK(&GtkShell::on_uri_changed), raw);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(&GtkShell::on_responsiveness_changed), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), raw);
    g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), raw);
    g_signal_connect(view, "context-menu", G_CALLBACK(&drop_download_items), raw);
    mark_download_view(view, webview);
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

std::expected<void, std::string> GtkShell::build_main_window(shell::WindowSpec spec) {
    {
        std::lock_guard lock(mutex_);
        if (webviews_.contains(spec.label))
            return std::unexpected("a webview with label `" + spec.label + "` already exists");
    }
    ensure_web_context();
    const GObjectRef<WebKitUserContentManager> content_manager(webkit_user_content_manager_new());
    auto* manager = content_manager.ptr;
    std::string handler(shell::ipc_handler_name);
    // The IPC object first, then the page's own initialisation script; both top frame only. The script for
    // every frame carries neither.
    auto add_script = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
        const GlibRef<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
            source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager, script.ptr);
    };
    add_script(shell::ipc_user_script(context_.ipc_script_template, secret_), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    if (!spec.initialization_script.empty())
        add_script(spec.initialization_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    if (!spec.every_frame_script.empty()) add_script(spec.every_frame_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

    auto* window = GTK_WINDOW(gtk_application_window_new(app_.ptr));
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, 1200, 800);

    auto webview = std::make_shared<GtkWebview>(*this, spec.label, nullptr, window);
    auto start_url = shell::settings_page_url(spec.start_page);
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
    if (webview->spec.is_foreign) {
        webview->rules.attach(manager, rules_folder_, [raw](const std::string& why) {
            if (raw->spec.on_rules_failed) raw->spec.on_rules_failed(why);
        });
    }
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

}  // namespace quinlet::platform::gtk
