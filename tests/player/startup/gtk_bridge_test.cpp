// The real GTK + WebKitGTK shell under Xvfb with the program's context (its commands' permissions
// and IPC script) over test pages: the settings page served from the custom scheme
// with its policy, the command bridge with its answers, a cross-origin frame that must get
// nothing, script order, snapshots, page loads and the main resource's HTTP status.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "bridge_web_table.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/webview_rendering.hpp"
#include "platform/shell/command.hpp"
#include "player/context/player_context.hpp"
#include "player/core/player_commands.hpp"
#include "tests/support/port_process.hpp"

namespace quinlet::player {
namespace {

using namespace platform::gtk;
namespace shell = platform::shell;

// The folder served on loopback by a helper process, which prints its port.
test_support::PortProcess serve_folder(const std::string& folder) {
    return test_support::PortProcess({"/usr/bin/python3", std::string(QUINLET_TEST_DIR) + "/serve_dir.py", folder},
                                     "serve_dir.py");
}

// The test pages' assets with the program's own IPC script.
player::context::AppContext bridge_context() {
    auto context = player::context::create_app_context(player::context::bridge_asset_table(), player::own_commands());
    context.ipc_script_template = std::string(player::context::embedded_asset_table_texts().ipc_script_template);
    return context;
}

// Runs the application; one that has not ended within `limit` gets `on_timeout`, then is stopped.
std::expected<int, std::string> run_app_within(player::context::AppContext context, RunOptions options,
                                               std::chrono::seconds limit, const std::function<void()>& on_timeout) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            on_timeout();
            stop_app();
        }
    });
    auto status = run_app(std::move(context), std::move(options));
    done = true;
    watchdog.join();
    return status;
}

// The main window of the replaced-document tests: a page of `runtime_origin` may call the bridge.
std::expected<void, std::string> build_runtime_bridge_window(shell::Shell& app, const std::string& runtime_origin) {
    shell::WindowSpec spec;
    spec.label = "main";
    spec.start_page = "index.html";
    spec.title = "Quinlet Player";
    spec.on_navigation = [](const std::string&) { return true; };
    spec.on_new_window = [](const std::string&) { return false; };
    if (auto added = app.add_runtime_capability(
            {"runtime-bridge-test", {"main"}, {runtime_origin + "/*"}, {"allow-player-bridge-call"}});
        !added)
        return added;
    return app.build_main_window(std::move(spec));
}

// Runs the shell until a page of www/, reached from the start page's report, makes the bridge call
// `last`; answers that call's arguments, or what went wrong. Every other bridge call goes to
// `answer`, which answers it.
std::expected<model::JsonValue, std::string> run_page_until(
    const std::string& page, const std::string& last,
    std::function<void(shell::CommandCall&)> answer = [](shell::CommandCall& call) {
        call.responder.resolve(nullptr);
    }) {
    auto server = serve_folder(std::string(QUINLET_TEST_DIR) + "/www");
    if (server.port() <= 0) return std::unexpected("the page server did not start");
    const std::string runtime_origin = "http://127.0.0.1:" + std::to_string(server.port());
    struct Seen {
        std::mutex mutex;
        std::optional<model::JsonValue> args;
    };
    auto seen = std::make_shared<Seen>();

    RunOptions options;
    options.arguments = {"gtk_bridge_test"};
    options.setup = [&](shell::Shell& app) { return build_runtime_bridge_window(app, runtime_origin); };
    options.command_handler = [&, seen](shell::Shell& app, shell::CommandCall& call) {
        if (call.command == "report") {
            call.responder.resolve(nullptr);
            (void)app.navigate_webview("main", runtime_origin + "/" + page);
        } else if (call.command == "player_bridge_call" && call.args.value("handlerName", "") == last) {
            {
                std::lock_guard lock(seen->mutex);
                seen->args = call.args.value("args", model::JsonValue::array());
            }
            call.responder.resolve(nullptr);
            stop_app();
        } else {
            answer(call);
        }
        return true;
    };

    auto status = run_app_within(bridge_context(), std::move(options), std::chrono::seconds(300), [] {});
    if (!status) return std::unexpected(status.error());
    std::lock_guard lock(seen->mutex);
    if (!seen->args) return std::unexpected("no \"" + last + "\" call within 300 s");
    return *seen->args;
}

struct Observed {
    std::mutex mutex;
    model::JsonValue settings_report;
    model::JsonValue runtime_report;
    std::vector<std::string> bridge_callers;  // handlerName @ caller URL
    std::string order;
    std::vector<std::string> loads;
    int http_error_status = 0;
    std::string http_error_url;
    shell::PngResult snapshot = std::unexpected(std::string("no snapshot"));
    bool timed_out = false;
};

TEST(GtkShell, BridgeServesOnlyTheTopDocument) {
    auto server = serve_folder(std::string(QUINLET_TEST_DIR) + "/www");
    auto frame_server = serve_folder(std::string(QUINLET_TEST_DIR) + "/www");
    ASSERT_GT(server.port(), 0);
    ASSERT_GT(frame_server.port(), 0);
    const std::string runtime_origin = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string top_url = runtime_origin + "/top.html?frame=" + std::to_string(frame_server.port());

    auto observed = std::make_shared<Observed>();
    auto context = bridge_context();

    RunOptions options;
    options.arguments = {"gtk_bridge_test"};
    options.setup = [&](shell::Shell& app) -> std::expected<void, std::string> {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.start_page = "index.html";
        spec.title = "Quinlet Player";
        spec.initialization_script = "window.__initRan = true; window.__ipcAtInit = typeof window.__quinletIpc;";
        spec.every_frame_script = "window.__everyFrame = (window.__everyFrame || 0) + 1;";
        spec.on_navigation = [](const std::string&) { return true; };
        spec.on_new_window = [](const std::string&) { return false; };
        spec.on_page_load = [observed](shell::Webview&, const shell::PageLoadEvent& event) {
            std::lock_guard lock(observed->mutex);
            observed->loads.push_back((event.kind == shell::PageLoadKind::Started ? "started " : "finished ") +
                                      event.url);
        };
        spec.on_main_resource_error = [observed](shell::Webview&, int status, const std::string& url) {
            {
                std::lock_guard lock(observed->mutex);
                observed->http_error_status = status;
                observed->http_error_url = url;
            }
            stop_app();
        };
        return app.build_main_window(std::move(spec));
    };
    options.command_handler = [&, observed](shell::Shell& app, shell::CommandCall& call) {
        auto webview = call.webview;
        if (call.command == "load_player_state") {
            call.responder.resolve(call.args);
        } else if (call.command == "connect_runtime") {
            call.responder.reject(
                model::JsonValue{{"detail", "down"}, {"identityChanged", false}, {"retryable", true}});
        } else if (call.command == "discover_runtimes") {
            std::thread([responder = call.responder] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                responder.resolve(model::JsonValue::array({"late"}));
            }).detach();
        } else if (call.command == "player_bridge_call") {
            std::lock_guard lock(observed->mutex);
            observed->bridge_callers.push_back(call.args.value("handlerName", "?") + " @ " +
                                               webview->current_url().value_or("?"));
            call.responder.resolve("bridge ok");
        } else if (call.command == "report" && webview->current_url().value_or("").starts_with("quinlet:")) {
            {
                std::lock_guard lock(observed->mutex);
                observed->settings_report = call.args;
            }
            call.responder.resolve(nullptr);
            webview->snapshot_png([observed, &app, top_url](shell::PngResult png) {
                {
                    std::lock_guard lock(observed->mutex);
                    observed->snapshot = std::move(png);
                }
                // Runtime capability for the top page's origin only, then off to it.
                (void)app.add_runtime_capability({"runtime-bridge-test",
                                                  {"main"},
                                                  {top_url.substr(0, top_url.find("/top.html")) + "/*"},
                                                  {"allow-player-bridge-call"}});
                (void)app.navigate_webview("main", top_url);
            });
        } else if (call.command == "report") {
            {
                std::lock_guard lock(observed->mutex);
                observed->runtime_report = call.args;
            }
            call.responder.resolve(nullptr);
            // Scripts handed over from another thread run in the order handed over.
            std::thread([&app] {
                for (const char* step : {"a", "b", "c"})
                    (void)app.eval_in_webview("main",
                                              std::string("window.__order = (window.__order || '') + '") + step + "';");
                (void)app.eval_in_webview("main", "window.__quinletIpc.invoke('order', { v: window.__order });");
            }).detach();
        } else if (call.command == "order") {
            {
                std::lock_guard lock(observed->mutex);
                observed->order = call.args.value("v", "");
            }
            call.responder.resolve(nullptr);
            (void)app.navigate_webview("main",
                                       std::string(top_url.substr(0, top_url.find("/top.html"))) + "/missing.html");
        } else {
            return false;
        }
        return true;
    };

    int shutdown_hooks = 0;
    options.before_shutdown = [&] { ++shutdown_hooks; };

    auto status = run_app_within(std::move(context), std::move(options), std::chrono::seconds(300),
                                 [&] { observed->timed_out = true; });

    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(observed->timed_out);
    EXPECT_EQ(shutdown_hooks, 1);

    // The settings page: served from the custom scheme, its script admitted by the policy.
    const auto& settings = observed->settings_report;
    EXPECT_EQ(settings.value("href", ""), "quinlet://localhost/index.html");
    EXPECT_EQ(settings.value("ipcAtInit", ""), "object");
    model::JsonValue echoed = {
        {"n", 1},   {"big", 9007199254740991ULL}, {"neg", -2},
        {"f", 2.5}, {"s", "\xC3\xA9\x00x"},       {"list", {true, nullptr, {{"a", model::JsonValue::array()}}}}};
    echoed["s"] = std::string("\xC3\xA9\0x", 4);
    EXPECT_EQ(settings["echo"], (model::JsonValue{{"ok", echoed}}));
    EXPECT_EQ(settings["bridge"], (model::JsonValue{{"err", "Command player_bridge_call not allowed by ACL"}}));
    EXPECT_EQ(settings["unknown"], (model::JsonValue{{"err", "Command no_such_command not found"}}));
    EXPECT_EQ(settings["failing"]["err"]["detail"], "down");
    EXPECT_EQ(settings["failing"]["err"]["retryable"], true);
    EXPECT_EQ(settings["later"], (model::JsonValue{{"ok", {"late"}}}));

    // The runtime page: its top document reaches the bridge, the frame inside it does not.
    const auto& runtime = observed->runtime_report;
    EXPECT_EQ(runtime["bridge"], (model::JsonValue{{"ok", "bridge ok"}}));
    EXPECT_EQ(runtime.value("ipcAtInit", ""), "object");
    // The script for every frame ran once before each document's own, a frame made from markup too.
    EXPECT_EQ(runtime.value("everyFrame", 0), 1);
    EXPECT_EQ(runtime.value("markupFrame", ""), "1 undefined undefined");
    const auto& frame = runtime["frame"];
    EXPECT_EQ(frame.value("everyFrame", 0), 1);
    EXPECT_EQ(frame.value("ipc", ""), "undefined");
    EXPECT_EQ(frame.value("init", ""), "undefined");
    EXPECT_EQ(frame.value("parentIpc", ""), "blocked");
    EXPECT_FALSE(frame.value("direct", "").starts_with("resolved:")) << frame.dump();
    EXPECT_EQ(observed->bridge_callers, std::vector<std::string>{"top @ " + top_url});

    EXPECT_EQ(observed->order, "abc");
    EXPECT_EQ(observed->http_error_status, 404);
    EXPECT_EQ(observed->http_error_url, runtime_origin + "/missing.html");

    ASSERT_TRUE(observed->snapshot) << observed->snapshot.error();
    ASSERT_GT(observed->snapshot->size(), 8u);
    EXPECT_EQ(std::string(observed->snapshot->begin(), observed->snapshot->begin() + 4), "\x89PNG");

    std::vector<std::string> want_loads = {"started quinlet://localhost/index.html",
                                           "finished quinlet://localhost/index.html", "started " + top_url,
                                           "finished " + top_url};
    ASSERT_GE(observed->loads.size(), want_loads.size());
    EXPECT_EQ(std::vector<std::string>(observed->loads.begin(), observed->loads.begin() + 4), want_loads);
}

// A page that floods a settings-only command while it is being replaced by the settings page:
// none of its messages may count as the settings page's, however late they arrive. The control:
// its bridge calls keep arriving after it asked to leave, so the flood does cross the return.
TEST(GtkShell, ReplacedDocumentCannotActAsItsSuccessor) {
    auto server = serve_folder(std::string(QUINLET_TEST_DIR) + "/www");
    ASSERT_GT(server.port(), 0);
    const std::string runtime_origin = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string flood_url = runtime_origin + "/flood.html";
    constexpr int cycles = 4;

    struct Seen {
        std::mutex mutex;
        int settings_reports = 0;
        int leaves = 0;
        int flood_after_leave = 0;
        std::vector<std::string> runtime_saves;  // a runtime page's save that got through
        std::vector<std::string> flood_callers;  // a bridge call of the page judged by another URL
        bool timed_out = false;
    };
    auto seen = std::make_shared<Seen>();
    auto context = bridge_context();

    RunOptions options;
    options.arguments = {"gtk_bridge_test"};
    options.setup = [&](shell::Shell& app) { return build_runtime_bridge_window(app, runtime_origin); };
    options.command_handler = [&, seen](shell::Shell& app, shell::CommandCall& call) {
        auto url = call.webview->current_url().value_or("?");
        std::lock_guard lock(seen->mutex);
        if (call.command == "save_player_settings" && call.args.value("doc", "") == "runtime") {
            seen->runtime_saves.push_back(url);
        } else if (call.command == "report") {
            if (++seen->settings_reports > cycles)
                stop_app();
            else
                (void)app.navigate_webview("main", flood_url);
        } else if (call.command == "player_bridge_call" && call.args.value("handlerName", "") == "leave") {
            ++seen->leaves;
            // Back to the settings a little later, as the page's own request does in the program.
            std::thread([&app] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                (void)app.navigate_webview("main", "quinlet://localhost/index.html");
            }).detach();
        } else if (call.command == "player_bridge_call") {
            if (url != flood_url) seen->flood_callers.push_back(url);
            if (seen->leaves > 0 && call.args.value("leaving", false)) ++seen->flood_after_leave;
        }
        call.responder.resolve(nullptr);
        return true;
    };

    auto status = run_app_within(std::move(context), std::move(options), std::chrono::seconds(300),
                                 [&] { seen->timed_out = true; });

    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(seen->timed_out);
    EXPECT_EQ(seen->leaves, cycles);
    EXPECT_GT(seen->flood_after_leave, 0);
    EXPECT_TRUE(seen->runtime_saves.empty())
        << seen->runtime_saves.size() << " got through, first as " << seen->runtime_saves.front();
    EXPECT_TRUE(seen->flood_callers.empty()) << seen->flood_callers.front();
}

// A replaced document's message that arrives only after its successor committed (held here until
// then, as one still in flight from the page being replaced would be): refused, never handled as
// the new document's.
TEST(GtkShell, AMessageOfAReplacedDocumentIsRefusedAfterTheNextCommit) {
    auto server = serve_folder(std::string(QUINLET_TEST_DIR) + "/www");
    ASSERT_GT(server.port(), 0);
    const std::string runtime_origin = "http://127.0.0.1:" + std::to_string(server.port());

    struct Seen {
        std::mutex mutex;
        std::vector<std::string> bridge_calls;  // handlerName @ caller URL
        int held = 0;
        bool timed_out = false;
    };
    auto seen = std::make_shared<Seen>();
    std::atomic<bool> armed{false};
    shell::Shell* shell = nullptr;
    auto context = bridge_context();

    RunOptions options;
    options.arguments = {"gtk_bridge_test"};
    options.setup = [&](shell::Shell& app) -> std::expected<void, std::string> {
        shell = &app;
        return build_runtime_bridge_window(app, runtime_origin);
    };
    // The first page's bridge call is held, and the page replaced while it waits.
    options.hold_until_next_commit = [&, seen](const std::string& command) {
        if (command != "player_bridge_call" || !armed.exchange(false)) return false;
        {
            std::lock_guard lock(seen->mutex);
            ++seen->held;
        }
        (void)shell->navigate_webview("main", runtime_origin + "/late.html?second");
        return true;
    };
    options.command_handler = [&, seen](shell::Shell& app, shell::CommandCall& call) {
        if (call.command == "report") {
            armed = true;
            (void)app.navigate_webview("main", runtime_origin + "/late.html");
        } else if (call.command == "player_bridge_call") {
            std::lock_guard lock(seen->mutex);
            seen->bridge_calls.push_back(call.args.value("handlerName", "?") + " @ " +
                                         call.webview->current_url().value_or("?"));
            stop_app();
        }
        call.responder.resolve(nullptr);
        return true;
    };

    ::testing::internal::CaptureStderr();
    auto status = run_app_within(std::move(context), std::move(options), std::chrono::seconds(300),
                                 [&] { seen->timed_out = true; });
    const std::string logged = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(seen->timed_out);
    EXPECT_EQ(seen->held, 1);
    EXPECT_EQ(seen->bridge_calls, std::vector<std::string>{"second @ " + runtime_origin + "/late.html?second"});
    // The held message did reach the shell again, and was refused there.
    EXPECT_NE(logged.find("quinlet-player: refused a bridge message of a page that is no longer shown\n"),
              std::string::npos)
        << logged;
}

// Bridge calls answered only after WebKit dropped the JS context their message came in (it does
// after some seconds without use), each followed by quick calls whose answer has the same text: the
// Player once ended here with WebKit's allocator reporting a string freed twice.
TEST(GtkShell, AnswersOutliveTheContextTheirMessageCameIn) {
    // Of a size nothing else allocates, so that a block freed twice is still free the second time.
    const std::string late_answer(3001, 'x');
    auto answers = run_page_until("late-answers.html", "done", [late_answer](shell::CommandCall& call) {
        if (call.args.value("handlerName", "") == "slow") {
            // WebKit drops a context after 10 s unused.
            std::thread([responder = call.responder, answer = late_answer] {
                std::this_thread::sleep_for(std::chrono::seconds(12));
                responder.resolve(answer);
            }).detach();
            return;
        }
        call.responder.resolve(late_answer);
    });

    ASSERT_TRUE(answers) << answers.error();
    model::JsonValue expected = model::JsonValue::array();
    for (int round = 0; round < 4; ++round) {
        expected.push_back("slow: 3001");
        expected.push_back("quick: 20 3001");
    }
    EXPECT_EQ(*answers, expected);
}

// A page that leaves while its IndexedDB open is still pending must not hold up the next page's open
// of that database (a page kept for back/forward did, for good: the assistant's conversations with it).
TEST(GtkShell, APageLeavingDuringAnIndexedDbOpenDoesNotHoldUpTheNext) {
    auto outcome = run_page_until("idb-leave.html?0", "done");

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, model::JsonValue::array({"opened 60"}));
}

// Work handed to the main thread (a command's answer, a navigation) runs while the engine never pauses:
// a page that floods the shell with messages kept it waiting for as long as the flood lasted.
TEST(GtkShell, MainThreadJobsRunWhileTheEngineIsNeverIdle) {
    // Always ready, at the priority WebKit dispatches its messages at: a stream of them that never ends.
    GSource* busy = g_idle_source_new();
    g_source_set_priority(busy, G_PRIORITY_HIGH_IDLE);
    g_source_set_callback(
        busy, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    std::atomic<bool> ran{false};

    RunOptions options;
    options.arguments = {"gtk_bridge_test"};
    options.setup = [&](shell::Shell& app) {
        g_source_attach(busy, nullptr);
        app.main_queue().post([&ran, busy] {
            ran = true;
            g_source_destroy(busy);
            stop_app();
        });
        return build_runtime_bridge_window(app, "http://127.0.0.1:9");
    };
    auto status = run_app_within(bridge_context(), std::move(options), std::chrono::seconds(120), [&ran, busy] {
        if (!ran) ADD_FAILURE() << "the posted job waited for the engine to pause";
        g_source_destroy(busy);
    });
    g_source_unref(busy);

    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(ran);
}

// Whether the page's compositor runs on GL: automatic (software GL only, as under Xvfb without a GPU,
// paints on the processor) or as QUINLET_WEBVIEW_RENDERING says.
TEST(GtkShell, PagesPaintWhereTheRenderingChoiceSays) {
    const char* set = std::getenv(webview_rendering_variable);
    const std::string_view user = set != nullptr ? set : "";
    const bool expect_gl = user == "gpu" || (user != "cpu" && probe_gl_devices() == GlDevices::HardwareOrUnknown);

    auto args = run_page_until("rendering.html", "rendering");

    ASSERT_TRUE(args) << args.error();
    model::JsonValue expected = model::JsonValue::array();
    expected.push_back(expect_gl);
    EXPECT_EQ(*args, expected);
}

}  // namespace
}  // namespace quinlet::player
