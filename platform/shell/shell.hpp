#pragma once
// What the Player core sees of the desktop shell: the window and its webview, the main-thread
// job queue, shared state, run-time capabilities and the per-user folders. No GTK here.
#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/shell/acl.hpp"

namespace quinlet::platform::shell {

// FIFO queue into the main loop: jobs run on the main thread in the order posted.
class MainThreadQueue {
public:
    virtual ~MainThreadQueue() = default;
    virtual void post(std::function<void()> job) = 0;
};

enum class PageLoadKind { Started, Finished };

struct PageLoadEvent {
    PageLoadKind kind = PageLoadKind::Started;
    std::string url;
    // Finished: whether the load put up a document of its own. One answered 204, refused or
    // replaced ends on the document that was there.
    bool committed = true;
};

using PngResult = std::expected<std::vector<std::uint8_t>, std::string>;

class Webview {
public:
    virtual ~Webview() = default;
    virtual std::string label() const = 0;
    // Hands a script over without waiting for it; scripts run in the order handed over.
    virtual std::expected<void, std::string> eval(std::string script) = 0;
    virtual std::expected<void, std::string> navigate(std::string url) = 0;
    // The committed URL of the top-level document (a provisional load does not change it).
    virtual std::expected<std::string, std::string> current_url() const = 0;
    // A PNG picture of the visible area; `done` may run on any thread.
    virtual void snapshot_png(std::function<void(PngResult)> done) = 0;
};

enum class WindowRequest { Restore, Show, Focus };

// Navigation handlers answer whether the target may load.
using NavigationHandler = std::function<bool(const std::string& url)>;
// True for a URL that the navigation handler refuses, answered without side effects: the shell
// refuses a top-level document there before its request is sent, and leaves frames alone.
using ForeignUrlTest = std::function<bool(const std::string& url)>;
using NewWindowHandler = std::function<bool(const std::string& url)>;
using PageLoadHandler = std::function<void(Webview& webview, const PageLoadEvent& event)>;
// The HTTP status of the top-level document's main resource at commit, when it is >= 400.
using MainResourceErrorHandler = std::function<void(Webview& webview, int status, const std::string& url)>;

// Why the process that ran a webview's page ended.
enum class WebProcessEnd { Crashed, ExceededMemoryLimit, TerminatedByApi };
// The page is gone from the screen until the webview loads again.
using WebProcessEndHandler = std::function<void(Webview& webview, WebProcessEnd reason)>;
// A top-level load that failed where the engine would show its own error page instead (a
// load replaced by another or refused by the navigation handler is no failure): the URL and the
// engine's words. Answers whether it took the failure; if not, the engine's page is shown.
using LoadFailedHandler = std::function<bool(Webview& webview, const std::string& url, const std::string& error)>;
// The shell's rules for top-level documents could not be compiled or stored, so it refused a
// navigation that needed them: the engine's or the system's words.
using RulesFailedHandler = std::function<void(const std::string& why)>;

struct WindowSpec {
    std::string label;
    std::string start_page;  // application page, e.g. "index.html"
    std::string title;
    std::string initialization_script;  // top-level documents only
    std::string every_frame_script;     // every frame's documents (the top one's too), before their scripts
    NavigationHandler on_navigation;    // top-level navigations only
    ForeignUrlTest is_foreign;
    NewWindowHandler on_new_window;
    PageLoadHandler on_page_load;
    MainResourceErrorHandler on_main_resource_error;
    WebProcessEndHandler on_web_process_end;
    LoadFailedHandler on_load_failed;
    RulesFailedHandler on_rules_failed;
};

// Type-keyed registry of shared state (one value per type).
class StateRegistry {
public:
    // Answers true when no value of that type was registered before.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

class Shell {
public:
    virtual ~Shell() = default;

    virtual std::expected<void, std::string> build_main_window(WindowSpec spec) = 0;
    virtual std::shared_ptr<Webview> get_webview_window(const std::string& label) = 0;
    virtual std::expected<void, std::string> send_window_request(const std::string& label, WindowRequest request) = 0;
    virtual std::expected<void, std::string> add_runtime_capability(const Capability& capability) = 0;
    virtual MainThreadQueue& main_queue() = 0;
    virtual std::expected<std::filesystem::path, std::string> app_config_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> app_local_data_dir() const = 0;

    template <class T>
    bool manage_state(std::shared_ptr<T> value) {
        return states_.manage(std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return states_.get<T>();
    }

    // Convenience wrappers over the webview of a window.
    std::expected<void, std::string> eval_in_webview(const std::string& label, std::string script);
    std::expected<void, std::string> navigate_webview(const std::string& label, std::string url);
    std::expected<std::string, std::string> webview_current_url(const std::string& label);

private:
    StateRegistry states_;
};

// $XDG_CONFIG_HOME (else $HOME/.config) and $XDG_DATA_HOME (else $HOME/.local/share), joined
// with the identifier. Relative XDG values are ignored, as the XDG rules say.
std::expected<std::filesystem::path, std::string> xdg_config_dir(const std::string& identifier);
std::expected<std::filesystem::path, std::string> xdg_data_dir(const std::string& identifier);

}  // namespace quinlet::platform::shell
