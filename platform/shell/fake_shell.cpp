/*
 * Test doubles for the shell: a main queue that runs posted jobs only when the test asks, webviews
 * that record scripts, navigations and snapshot requests and can be set to fail, and a shell that
 * keeps windows by label and routes command calls through the real PermissionTable and
 * dispatch_command. Answers reach the test only through the queue: a responder posts the result as
 * a job, and call_and_wait drains the queue until the result is set or its guard runs out.
 * load_page runs a window spec's navigation and page-load hooks around the URL change. Each class
 * guards its records with a mutex, since tasks on other threads reach them during a test.
 */
#include "platform/shell/fake_shell.hpp"

#include <chrono>
#include <thread>

#include "platform/shell/settings_origin.hpp"

namespace quinlet::platform::shell {

void FakeMainQueue::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

// Each job is taken under the lock and run outside it, so a job may post more jobs, which this
// same loop then runs; the count includes them.
std::size_t FakeMainQueue::run_all() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return ran;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        ++ran;
    }
}

FakeWebview::FakeWebview(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}

std::string FakeWebview::label() const { return label_; }

std::expected<void, std::string> FakeWebview::eval(std::string script) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        // fail_calls_with refuses every script; fail_eval_with refuses only once fail_eval_after
        // scripts are recorded. Example: with fail_eval_after 2, the first two scripts are
        // recorded and the third is refused. Refused scripts are counted, not recorded.
        auto failure = fail_calls_with;
        if (!failure && evaluations_.size() >= fail_eval_after) failure = fail_eval_with;
        if (failure) {
            ++refused_evaluations_;
            return std::unexpected(*failure);
        }
        evaluations_.push_back(script);
        hook = on_eval;
    }
    // Wakes wait_for_evaluations after the lock has been released.
    evaluated_.notify_all();
    // Outside the lock: the hook may call back into the webview.
    if (hook) hook(script);
    return {};
}

std::expected<void, std::string> FakeWebview::navigate(std::string url) {
    std::lock_guard lock(mutex_);
    if (fail_calls_with) return std::unexpected(*fail_calls_with);
    navigations_.push_back(std::move(url));
    return {};
}

std::expected<std::string, std::string> FakeWebview::current_url() const {
    std::lock_guard lock(mutex_);
    if (fail_calls_with) return std::unexpected(*fail_calls_with);
    return url_;
}

void FakeWebview::snapshot_png(std::function<void(PngResult)> done) {
    PngResult answer;
    {
        std::lock_guard lock(mutex_);
        ++snapshots_;
        // Keep stores done for answer_kept; Drop returns without storing it, so done is never
        // called; Answer calls done with a copy of next_snapshot outside the lock.
        if (snapshot_mode == Snapshot::Keep) kept_.push_back(std::move(done));
        if (snapshot_mode != Snapshot::Answer) return;
        answer = next_snapshot;
    }
    done(std::move(answer));
}

int FakeWebview::snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
}

void FakeWebview::answer_kept(PngResult result) {
    std::vector<std::function<void(PngResult)>> kept;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and called outside it, so a callback may request another
        // snapshot; each kept callback is answered once, with its own copy of result.
        kept.swap(kept_);
    }
    for (auto& done : kept) done(result);
}

void FakeWebview::set_url(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}

std::vector<std::string> FakeWebview::evaluations() const {
    std::lock_guard lock(mutex_);
    return evaluations_;
}

std::size_t FakeWebview::refused_evaluations() const {
    std::lock_guard lock(mutex_);
    return refused_evaluations_;
}

bool FakeWebview::wait_for_evaluations(const std::function<bool(const std::vector<std::string>&)>& done,
                                       std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting and after every wake, so a condition already true
    // returns at once.
    return evaluated_.wait_for(lock, limit, [&] { return done(evaluations_); });
}

std::vector<std::string> FakeWebview::navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
}

FakeShell::FakeShell(Manifests manifests, ResolvedGrants grants, std::filesystem::path root)
    : permissions_(std::move(manifests), std::move(grants)), root_(std::move(root)) {}

void FakeShell::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

std::expected<void, std::string> FakeShell::build_main_window(WindowSpec spec) {
    std::lock_guard lock(mutex_);
    // Labels are unique per shell here; the webview starts at the URL that settings_page_url gives
    // for the spec's start page.
    if (webviews_.contains(spec.label))
        return std::unexpected("a webview with label `" + spec.label + "` already exists");
    auto webview = std::make_shared<FakeWebview>(spec.label, settings_page_url(spec.start_page));
    webviews_[spec.label] = webview;
    specs_[spec.label] = std::move(spec);
    return {};
}

std::shared_ptr<Webview> FakeShell::get_webview_window(const std::string& label) { return webview(label); }

std::shared_ptr<FakeWebview> FakeShell::webview(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second;
}

// Unlike build_main_window, this replaces any webview with the same label and stores no spec, so
// load_page runs no hooks for it.
std::shared_ptr<FakeWebview> FakeShell::open_window(const std::string& label, std::string url) {
    auto webview = std::make_shared<FakeWebview>(label, std::move(url));
    std::lock_guard lock(mutex_);
    webviews_[label] = webview;
    return webview;
}

std::expected<void, std::string> FakeShell::send_window_request(const std::string& label, WindowRequest request) {
    std::lock_guard lock(mutex_);
    // Only the label's existence is checked; the request is recorded and nothing else is done with
    // it.
    if (!webviews_.contains(label)) return std::unexpected("runtime error: window " + label + " not found");
    window_requests_.emplace_back(label, request);
    return {};
}

std::expected<void, std::string> FakeShell::add_runtime_capability(const Capability& capability) {
    std::lock_guard lock(mutex_);
    // A capability is recorded only after the permission table accepted it, so a refused one
    // leaves capabilities_ unchanged.
    if (refuse_capabilities_with) return std::unexpected(*refuse_capabilities_with);
    if (auto added = permissions_.add_capability(capability); !added) return added;
    capabilities_.push_back(capability);
    return {};
}

MainThreadQueue& FakeShell::main_queue() { return queue_; }

std::expected<std::filesystem::path, std::string> FakeShell::app_config_dir() const {
    // An empty root means no directory is known.
    if (root_.empty()) return std::unexpected(std::string("unknown path"));
    return root_ / "config";
}

std::expected<std::filesystem::path, std::string> FakeShell::app_local_data_dir() const {
    if (root_.empty()) return std::unexpected(std::string("unknown path"));
    return root_ / "data";
}

std::optional<CommandResult> FakeShell::call(const std::string& label, const std::string& command,
                                             model::JsonValue args) {
    // A zero guard drains the queue once and never sleeps, so only an answer posted while dispatch
    // runs is seen.
    return call_and_wait(label, command, std::move(args), std::chrono::milliseconds(0));
}

std::optional<CommandResult> FakeShell::call_and_wait(const std::string& label, const std::string& command,
                                                      model::JsonValue args, std::chrono::milliseconds guard) {
    auto view = webview(label);
    if (!view) return std::nullopt;
    // Shared with the posted job, since a handler may answer after this call has already returned.
    auto result = std::make_shared<std::optional<CommandResult>>();
    // Answers travel through the main queue, as they do in the real shell.
    CommandResponder responder([this, result](CommandResult answer) {
        queue_.post([result, answer = std::move(answer)]() mutable { *result = std::move(answer); });
    });
    // A webview whose URL cannot be read calls with an empty URL, and the permission check sees
    // that empty URL.
    Caller caller{label, view->current_url().value_or(std::string())};
    dispatch_command(permissions_, handler_, caller, CommandCall{command, std::move(args), view, responder});
    queue_.run_all();
    const auto until = std::chrono::steady_clock::now() + guard;
    // Polls every 5 ms: answers from other threads arrive as posted jobs, and only run_all carries
    // them into result.
    while (!*result && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        queue_.run_all();
    }
    return *result;
}

bool FakeShell::load_page(const std::string& label, const std::string& url) {
    auto view = webview(label);
    if (!view) return false;
    const auto* spec = window_spec(label);
    // A refusing navigation handler leaves the URL unchanged and fires no load events.
    if (spec && spec->on_navigation && !spec->on_navigation(url)) return false;
    if (spec && spec->on_page_load) spec->on_page_load(*view, {PageLoadKind::Started, url});
    // The URL changes between Started and Finished; the queue is drained afterwards so jobs the
    // hooks posted have run before this returns.
    view->set_url(url);
    if (spec && spec->on_page_load) spec->on_page_load(*view, {PageLoadKind::Finished, url});
    queue_.run_all();
    return true;
}

const WindowSpec* FakeShell::window_spec(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = specs_.find(label);
    // Points into specs_ and stays valid while that entry does; the lock is released before the
    // caller reads it.
    return it == specs_.end() ? nullptr : &it->second;
}

std::vector<Capability> FakeShell::capabilities() const {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

std::vector<std::pair<std::string, WindowRequest>> FakeShell::window_requests() const {
    std::lock_guard lock(mutex_);
    return window_requests_;
}

}  // namespace quinlet::platform::shell
