/*
 * Gives the bridge tests a shared fixture. Each test gets a Player state whose config lives under
 * its own temporary directory, a fake shell with a main window, and a separate page webview at the
 * same origin. It also gets BridgeServices with five-second probe and screenshot limits. Handler
 * calls go through dispatch_bridge_call and are driven to completion on the fixture's runtime with
 * block_on. page_reports scripts the page so that each probe it evaluates is answered by a spawned
 * call to the real report handler. Report answers and intercepted transport starts are gathered
 * under record_mutex for the test thread to read.
 */
#pragma once
// A Player state with a stored VovorarUraz origin, the fake shell, and a page webview (the
// shell's fake) whose probe evaluations and screenshots the test scripts.
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "platform/credentials/api_key_store.hpp"
#include "platform/credentials/credential_record.hpp"
#include "platform/credentials/fake_credential_store.hpp"
#include "platform/shell/fake_shell.hpp"
#include "player/bridge/bridge_call.hpp"
#include "player/bridge/scope_probe.hpp"
#include "player/connection/navigation.hpp"
#include "player/context/player_context.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace quinlet::player::testing {

// The loopback origin stored as the runtime origin; both webviews start at its root, which the
// tests use as the runtime page.
inline constexpr const char* origin = "http://127.0.0.1:8123";
// Two id placeholders and one handler-name placeholder; fill_scope_probe_script turns each into a
// string literal, and probe_id reads the first one back.
inline constexpr const char* probe_template =
    "probe(__QUINLET_SCOPE_VALIDATION_ID__,__QUINLET_SCOPE_VALIDATION_ID__,__QUINLET_SCOPE_HANDLER_NAME__)";

class TempDir : public quinlet::test_support::TempDir {
public:
    TempDir() : quinlet::test_support::TempDir("quinlet-bridge") {}
};

// The validation id of a filled test template.
inline std::string probe_id(const std::string& script) {
    // Skips the 7 characters of `probe("` to reach the first literal and cuts at its closing
    // quote; for `probe("ab","ab","h")` start is 7 and the result is `ab`.
    const auto start = script.find("probe(\"") + 7;
    return script.substr(start, script.find('"', start) - start);
}

using test_support::eventually;

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        // The key store wraps the shared fake credential store, so tests can set or fail raw
        // entries through credentials after the state exists.
        start_state(platform::make_api_key_store(credentials));

        auto made = std::make_shared<BridgeServices>();
        made->runtime = &runtime;
        // These limits are long enough not to expire in ordinary tests; a test shortens
        // scope_probe to force a timeout.
        made->timeouts.scope_probe = std::chrono::milliseconds(5'000);
        made->timeouts.screenshot = std::chrono::milliseconds(5'000);
        made->timeouts.navigation_delay = std::chrono::milliseconds(1);
        made->scope_probe_template = probe_template;
        // Transport starts are only recorded, so tests can inspect what a start handed over;
        // setting this hook to null lets the handler run the real transport task.
        made->start_ai_transport = [this](std::shared_ptr<PlayerState>, AiTransportRequest request) {
            std::lock_guard lock(record_mutex);
            started.push_back(std::move(request));
        };
        services = made;
        page->next_snapshot = std::vector<std::uint8_t>{};
    }

    // A fresh state on this key store, with the stored VovorarUraz origin.
    void start_state(ApiKeyStoreSlot slot) {
        // Only the key store and HTTP client are supplied; the config path under dir gives each
        // fixture, and each restart through start_state, a config of its own.
        PlayerServices player_services{
            .open_api_key_store = [slot] { return slot; },
            .build_http_client = [] { return platform::request_client_build(); },
        };
        state = init_player_state(dir.path() / "config" / "player-config.v3.json", player_services).value();
        // The origin is set after init, so a state rebuilt by start_state points at the same
        // runtime.
        set_config([](model::PlayerConfig& c) { c.runtime_origin = origin; });
    }
    void set_config(const std::function<void(model::PlayerConfig&)>& change) {
        // Holds config_lock exclusively while change runs, so edits do not interleave with
        // handlers reading the config on runtime threads.
        std::unique_lock lock(state->config_lock);
        change(state->config);
    }

    BridgeContext context(std::shared_ptr<platform::shell::Webview> webview = nullptr) {
        // Without an explicit webview the call comes from page, not from the main window; shown()
        // tells the two apart.
        return BridgeContext{&shell, webview ? webview : page, state, services};
    }

    BridgeAnswer call(const std::string& handler, std::vector<model::JsonValue> args = {},
                      std::shared_ptr<platform::shell::Webview> webview = nullptr) {
        // Blocks the test thread until the call ends, while a probe inside it is answered by a
        // report task spawned on the same runtime.
        return platform::block_on(runtime, dispatch_bridge_call(context(webview), handler, std::move(args)));
    }

    std::future<BridgeAnswer> call_async(const std::string& handler, std::vector<model::JsonValue> args = {}) {
        // Runs call on its own thread, so the test can send a report by hand or open a gate while
        // the call waits.
        return std::async(std::launch::async,
                          [this, handler, args = std::move(args)]() mutable { return call(handler, std::move(args)); });
    }

    // The page answers every probe with `key` (or with `error`), through the real report handler.
    void page_reports(std::optional<std::string> key, std::optional<std::string> error = std::nullopt,
                      std::function<void()> before = nullptr) {
        // Replaces any earlier handler, so calling page_reports again changes the answer only for
        // probes evaluated afterwards.
        page->on_eval = [this, key, error, before](const std::string& script) {
            if (!script.starts_with("probe(")) return;  // page events of other handlers
            // Runs before the report is sent; tests use it to bump page_load_generation while the
            // probing call is in flight.
            if (before) before();
            // The id from the script is always sent; key and error are added only when given, so a
            // case with neither sends a bare id.
            model::JsonValue report{{"validationId", probe_id(script)}};
            if (key) report["currentKey"] = *key;
            if (error) report["error"] = *error;
            // Spawned rather than awaited, so the evaluation returns to the probing call, which
            // then waits for this report.
            platform::spawn_task(runtime, send_report(this, std::move(report)));
        };
    }

    static platform::Task<void> send_report(BridgeTest* self, model::JsonValue report) {
        std::vector<model::JsonValue> args;
        args.push_back(std::move(report));
        auto answer =
            co_await dispatch_bridge_call(self->context(), "quinletPlayerReportCurrentScope", std::move(args));
        std::lock_guard lock(self->record_mutex);
        self->report_answers.push_back(std::move(answer));
    }

    std::size_t pending_probes() {
        // The pending map is read under the state's async lock on the runtime; 0 after a probe
        // means its entry was removed.
        return platform::block_on(runtime, [](PlayerState& state) -> platform::Task<std::size_t> {
            auto pending = co_await state.pending_scope_validations.lock();
            co_return pending->size();
        }(*state));
    }

    // Counts every script the page evaluated, transport events included; tests treat it as the
    // probe count only where probes are the only evaluations.
    std::size_t probes() const { return page->evaluations().size(); }

    // The returns to the settings UI so far: each navigation there of the caller's webview or of the
    // shell's window "main".
    std::vector<std::string> shown() const {
        std::vector<std::string> shown;
        // Page navigations are listed before those of the main window, and each is labelled by the
        // webview that made it.
        for (const auto& webview : {page, main_window})
            for (auto& url : webview->navigations())
                if (url == settings_root_url()) shown.push_back(webview == page ? "page" : "main window");
        return shown;
    }

    TempDir dir;
    std::shared_ptr<platform::FakeCredentialStore> credentials = std::make_shared<platform::FakeCredentialStore>();
    std::shared_ptr<PlayerState> state;
    // Declared after dir, so dir's path is ready when the shell is built.
    platform::shell::FakeShell shell{{}, {}, dir.path()};
    std::shared_ptr<platform::shell::FakeWebview> main_window =
        shell.open_window(context::main_window_label, std::string(origin) + "/");
    // Same label as the main window but not opened through the shell, so it is a distinct webview.
    std::shared_ptr<platform::shell::FakeWebview> page =
        std::make_shared<platform::shell::FakeWebview>(context::main_window_label, std::string(origin) + "/");
    std::shared_ptr<BridgeServices> services;

    // Guards started and report_answers, which runtime tasks append to while the test thread reads
    // them.
    std::mutex record_mutex;
    std::vector<AiTransportRequest> started;
    std::vector<BridgeAnswer> report_answers;

    // Last member: its threads stop first, while everything the tasks touch still exists.
    platform::Runtime runtime{2, 2};
};

// The error text of an answer, or the value it carried, for comparing with the expected text.
inline std::string error_of(const BridgeAnswer& answer) {
    // A success becomes `<value ...>` with its JSON dump, so one string comparison covers success
    // and error cases; a null result reads `<value null>`.
    return answer ? "<value " + answer->dump() + ">" : answer.error();
}

}  // namespace quinlet::player::testing
