#pragma once
// The shell on GTK: its windows and their web views, the page-load signals, and the command
// bridge from the top document's script to the program's handlers. The application's run (start-up,
// second starts, shutdown) is in gtk_app.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/json_value.hpp"
#include "platform/async/worker_threads.hpp"
#include "platform/glib/glib_ref.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/main_thread_queue.hpp"
#include "platform/gtk/webview_rendering.hpp"
#include "platform/shell/acl.hpp"

namespace quinlet::platform::gtk {

using ScriptReplyRef = platform::GlibRef<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

class GtkShell : public shell::Shell {
public:
    GtkShell(shell::AppContext context, RunOptions options);

    std::expected<void, std::string> build_main_window(shell::WindowSpec spec) override;
    std::shared_ptr<shell::Webview> get_webview_window(const std::string& label) override;
    std::expected<void, std::string> send_window_request(const std::string& label,
                                                         shell::WindowRequest request) override;
    std::expected<void, std::string> add_runtime_capability(const shell::Capability& capability) override {
        return permissions_.add_capability(capability);
    }
    shell::MainThreadQueue& main_queue() override { return queue_; }
    platform::WorkerThreads& workers() { return workers_; }
    std::expected<std::filesystem::path, std::string> app_config_dir() const override {
        return shell::xdg_config_dir(context_.config.identifier);
    }
    std::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
        return shell::xdg_data_dir(context_.config.identifier);
    }

    // Runs the application until its last window closes; answers the exit status.
    int run();
    void forget(const std::string& label) {
        std::lock_guard lock(mutex_);
        webviews_.erase(label);
    }

private:
    static void on_startup(GApplication* app, gpointer self);
    static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer webview);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer webview);
    static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                         gpointer webview);
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer webview);
    static void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer webview);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer webview);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer webview);

    void startup();
    void ensure_web_context();
    std::expected<std::filesystem::path, std::string> make_rules_folder() const;
    static void tell_load_started(GtkWebview& view, const std::string& url);
    static WebviewRendering choose_rendering();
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

    shell::AppContext context_;
    RunOptions options_;
    shell::PermissionTable permissions_;
    std::string secret_;
    GtkMainQueue queue_;
    platform::WorkerThreads workers_;
    platform::GObjectRef<GtkApplication> app_;
    platform::GObjectRef<WebKitWebContext> web_context_;
    WebviewRendering rendering_ = WebviewRendering::Gpu;
    // Where the windows' navigation rules are compiled: a folder of this run's own, or why there is none.
    std::expected<std::filesystem::path, std::string> rules_folder_ = std::unexpected(std::string("not made yet"));
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkWebview>> webviews_;
    // Each webview's signal handlers hold a raw pointer to its GtkWebview; keep them alive.
    std::vector<std::shared_ptr<GtkWebview>> all_webviews_;
    std::optional<std::string> setup_error_;
    std::vector<HeldMessage> held_messages_;  // main thread only
};

}  // namespace quinlet::platform::gtk
