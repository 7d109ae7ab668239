// Window "main" and the command handler as start-up builds them: what start-up adds to the
// connection's window, and the asynchronous bodies behind the command guard.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "player/context/player_context.hpp"
#include "player/core/bounded_api_key_store.hpp"
#include "player/startup/bridge_services.hpp"
#include "player/startup/main_window.hpp"
#include "player/startup/player_command_bodies.hpp"
#include "tests/player/connection/connection_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using json = model::JsonValue;

// Opens the shell with the main window spec that start-up builds, so these tests exercise the real
// spec and handlers rather than a hand-made window.
struct StartupFixture : ShellFixture {
    void open_with_origin() {
        // The config file holds only the origin, written as a JSON string.
        write_config(json(origin).dump());
        open({}, [this] {
            return main_window_spec(shell, state, make_bridge_services(state, ""),
                                    {.assistant = test_assistant_script});
        });
        // Each test starts from the settings view, which the error test expects the window to
        // return to.
        set_ui_status(*state, PlayerView::Settings);
    }
};

TEST(MainWindowSpec, CarriesTheProductsTitle) {
    StartupFixture f;
    f.open_with_origin();
    EXPECT_EQ(f.shell.window_spec(context::main_window_label)->title, context::product_name);
}

TEST(MainResourceError, RuntimePageWithAnErrorStatusReturnsToSettings) {
    StartupFixture f;
    f.open_with_origin();
    // The handler is called directly. The webview's current URL is set to the same page first, as
    // the engine would have it during the load.
    const auto& report = f.shell.window_spec(context::main_window_label)->on_main_resource_error;
    f.main->set_url(origin + "/pages/missing");
    // A 404 on a page of the runtime's origin shows the Error view with a message naming the
    // status and URL. It also navigates back to settings_root exactly once.
    report(*f.main, 404, origin + "/pages/missing");
    EXPECT_EQ(f.status(),
              (PlayerUiStatus{PlayerView::Error, "VovorarUraz returned HTTP 404 for " + origin + "/pages/missing"}));
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});

    // Pages of other origins are not the runtime's to report.
    set_ui_status(*f.state, PlayerView::Settings);
    // Both the current URL and the reported URL are of another origin, so the status must stay at
    // Settings.
    f.main->set_url("https://elsewhere.example/");
    report(*f.main, 500, "https://elsewhere.example/");
    EXPECT_EQ(f.status().view, PlayerView::Settings);
}

TEST(SettingsAnswers, SnapshotKeepsTheRecordsMemberOrder) {
    StartupFixture f;
    f.open_with_origin();
    auto handler = make_player_command_handler(f.state, &f.shell, player_command_bodies(f.state, nullptr));
    f.shell.set_command_handler(handler);
    auto result = f.shell.call_and_wait(context::main_window_label, "load_player_state");
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error().dump();
    ASSERT_TRUE((*result)->text.has_value());
    // The snapshot is compared as text against a fixed prefix, so the config members must be
    // serialized in the record's declared order, schemaVersion first.
    EXPECT_TRUE((*result)->text->starts_with(
        R"({"config":{"schemaVersion":3,"runtimeOrigin":"https://device.example:8443","runtimeIdentity":null,)"))
        << *(*result)->text;
    EXPECT_NE((*result)->text->find(R"("view":"settings","error":null})"), std::string::npos);
}

TEST(SettingsAnswers, AsyncBodiesKeepTheGuard) {
    StartupFixture f;
    f.open_with_origin();
    f.shell.set_command_handler(
        make_player_command_handler(f.state, &f.shell, player_command_bodies(f.state, nullptr)));
    // Even with the main webview on the runtime's own origin, these commands are refused, because
    // they belong only to the bundled settings page.
    f.main->set_url(origin + "/");
    const json model_request = {
        {"request", {{"endpoint", "https://models.example/v1"}, {"apiKey", "k"}, {"useStoredApiKey", false}}}};
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"discover_runtimes", json::object()}, {"discover_player_models", model_request}}) {
        SCOPED_TRACE(command);
        auto result = f.shell.call(context::main_window_label, command, args);
        ASSERT_TRUE(result.has_value());
        // call is used, not call_and_wait: the refusal must already be settled, so the guard
        // answers before any asynchronous body runs.
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error(), "This Player command is available only to the bundled settings UI.");
    }
}

TEST(SettingsAnswers, ModelListWaitsForTheKeyringPastTheReadLimit) {
    StartupFixture f;
    f.open_with_origin();
    f.put_key("sk-stored");
    // Nothing listens on port 9: once the key is read, the list fails on the network.
    write_file(f.config_path, R"({"schemaVersion":3,"runtimeOrigin":null,"runtimeIdentity":null,"language":"en",)"
                              R"("theme":"light","ai":{"enabled":true,"provider":"custom",)"
                              R"("endpoint":"http://127.0.0.1:9/v1","api":"openai-completions","model":{"id":"m1",)"
                              R"("reasoning":false,"input":["text"],"contextWindow":8192,"maxTokens":8192}}})");
    // Gated on reads: a read of the stored key blocks until open() is called, as if behind an
    // unlock prompt.
    auto gated =
        std::make_shared<platform::GatedCredentialStore>(f.credentials, platform::GatedCredentialStore::Gate::Reads);
    // The key store gives up on a read after 200 ms. The state is built fresh from the config
    // above, whose model points at port 9.
    auto state =
        init_player_state(f.config_path, services_with(std::make_shared<BoundedReadApiKeyStore>(
                                             platform::make_api_key_store(gated), std::chrono::milliseconds(200))))
            .value();
    state->runtime = f.runtime.get();
    f.shell.set_command_handler(make_player_command_handler(state, &f.shell, player_command_bodies(state, nullptr)));
    const json request = {{"request", {{"endpoint", "http://127.0.0.1:9/v1"}, {"useStoredApiKey", true}}}};

    // Run on another thread, because the call blocks behind the gate.
    auto listed = std::async(std::launch::async, [&] {
        return f.shell.call_and_wait(context::main_window_label, "discover_player_models", request);
    });
    // Waits until the read has reached the gate, so the one-second check below times the blocked
    // read and not the set-up.
    ASSERT_TRUE(gated->wait_for_caller());
    // Behind the unlock prompt past the read limit: still waiting, not a credential failure.
    EXPECT_EQ(listed.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
    // Releases the read: the stored key comes back and the request goes on to port 9.
    gated->open();
    const auto result = listed.get();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    const std::string error = result->error().dump();
    // The failure must be the network one, not one about the credential.
    EXPECT_EQ(error.find("credential"), std::string::npos) << error;
}

}  // namespace
}  // namespace quinlet::player::testing
