#pragma once
// A shell for unit tests: records navigations, evaluations and capabilities, and drives
// page loads and command calls through the real permission table.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/command.hpp"
#include "platform/shell/shell.hpp"

namespace quinlet::platform::shell {

class FakeMainQueue : public MainThreadQueue {
public:
    void post(std::function<void()> job) override;
    // Runs jobs (including those they post) until the queue is empty; answers how many ran.
    std::size_t run_all();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

class FakeWebview : public Webview {
public:
    // How snapshot_png answers: at once with next_snapshot, later through answer_kept (as a
    // late webview would), or never.
    enum class Snapshot { Answer, Keep, Drop };

    explicit FakeWebview(std::string label, std::string url);

    std::string label() const override;
    std::expected<void, std::string> eval(std::string script) override;
    std::expected<void, std::string> navigate(std::string url) override;
    std::expected<std::string, std::string> current_url() const override;
    void snapshot_png(std::function<void(PngResult)> done) override;

    void set_url(std::string url);
    std::vector<std::string> evaluations() const;
    // Scripts that eval refused.
    std::size_t refused_evaluations() const;
    // Waits until `done` holds for the scripts evaluated so far (a script's evaluation may come
    // from another thread); answers false when `limit` passed first.
    bool wait_for_evaluations(const std::function<bool(const std::vector<std::string>&)>& done,
                              std::chrono::milliseconds limit) const;
    std::vector<std::string> navigations() const;
    int snapshots() const;
    // Answers the snapshot callbacks kept so far.
    void answer_kept(PngResult result);

    // What the next snapshot and script calls answer.
    PngResult next_snapshot = std::unexpected(std::string("no snapshot configured"));
    Snapshot snapshot_mode = Snapshot::Answer;
    std::optional<std::string> fail_calls_with;
    // Fails eval alone (the URL still reads), once `fail_eval_after` scripts were evaluated: a
    // webview that goes while a page is being written to.
    std::optional<std::string> fail_eval_with;
    std::size_t fail_eval_after = 0;
    // Called with each script evaluated, after it is recorded (as the page would run it).
    std::function<void(const std::string&)> on_eval;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable evaluated_;
    std::string label_;
    std::string url_;
    std::vector<std::string> evaluations_;
    std::size_t refused_evaluations_ = 0;
    std::vector<std::string> navigations_;
    std::vector<std::function<void(PngResult)>> kept_;
    int snapshots_ = 0;
};

class FakeShell : public Shell {
public:
    FakeShell(Manifests manifests, ResolvedGrants grants, std::filesystem::path root = {});

    void set_command_handler(CommandHandler handler);

    std::expected<void, std::string> build_main_window(WindowSpec spec) override;
    std::shared_ptr<Webview> get_webview_window(const std::string& label) override;
    std::expected<void, std::string> send_window_request(const std::string& label, WindowRequest request) override;
    std::expected<void, std::string> add_runtime_capability(const Capability& capability) override;
    MainThreadQueue& main_queue() override;
    std::expected<std::filesystem::path, std::string> app_config_dir() const override;
    std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;

    // Test drivers.
    std::shared_ptr<FakeWebview> webview(const std::string& label);
    // A window that the test opens itself (e.g. one labelled other than "main").
    std::shared_ptr<FakeWebview> open_window(const std::string& label, std::string url);
    // Calls a command from the page that `label` currently shows and runs the main queue;
    // answers the result, or nothing when the call was not answered (yet).
    std::optional<CommandResult> call(const std::string& label, const std::string& command,
                                      model::JsonValue args = model::JsonValue::object());
    // The same for a command answered by a task: runs the main queue until the answer came, or
    // nothing after `guard`.
    std::optional<CommandResult> call_and_wait(const std::string& label, const std::string& command,
                                               model::JsonValue args = model::JsonValue::object(),
                                               std::chrono::milliseconds guard = std::chrono::seconds(60));
    // A top-level navigation: the navigation handler decides; an allowed one commits and
    // fires started and finished. Answers whether it loaded.
    bool load_page(const std::string& label, const std::string& url);
    const WindowSpec* window_spec(const std::string& label) const;

    std::vector<Capability> capabilities() const;
    std::vector<std::pair<std::string, WindowRequest>> window_requests() const;
    PermissionTable& permissions() { return permissions_; }
    // When set, add_runtime_capability refuses with this text.
    std::optional<std::string> refuse_capabilities_with;

private:
    // Tasks on other threads look windows up and add capabilities while a test runs.
    mutable std::mutex mutex_;
    PermissionTable permissions_;
    std::filesystem::path root_;
    FakeMainQueue queue_;
    CommandHandler handler_;
    std::map<std::string, WindowSpec> specs_;
    std::map<std::string, std::shared_ptr<FakeWebview>> webviews_;
    std::vector<Capability> capabilities_;
    std::vector<std::pair<std::string, WindowRequest>> window_requests_;
};

}  // namespace quinlet::platform::shell
