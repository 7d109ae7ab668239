// Window "main" and the command handler as start-up builds them: what start-up adds to the
// connection's window, and the asynchronous bodies behind the command guard.
#include <gtest/gtest.h>

#include "player/context/player_context.hpp"
#include "player/startup/bridge_services.hpp"
#include "player/startup/main_window.hpp"
#include "player/startup/player_command_bodies.hpp"
#include "tests/player/connection/connection_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using json = model::JsonValue;

struct StartupFixture : ShellFixture {
    void open_with_origin() {
        write_config(json(origin).dump());
        open({}, [this] {
            return main_window_spec(shell, state, make_bridge_services(state, ""),
                                    {.assistant = test_assistant_script});
        });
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
    const auto& report = f.shell.window_spec(context::main_window_label)->on_main_resource_error;
    f.main->set_url(origin + "/pages/missing");
    report(*f.main, 404, origin + "/pages/missing");
    EXPECT_EQ(f.status(),
              (PlayerUiStatus{PlayerView::Error, "VovorarUraz returned HTTP 404 for " + origin + "/pages/missing"}));
    EXPECT_EQ(f.main->navigations(), std::vector<std::string>{settings_root});

    // Pages of other origins are not the runtime's to report.
    set_ui_status(*f.state, PlayerView::Settings);
    f.main->set_url("https://elsewhere.example/");
    report(*f.main, 500, "https://elsewhere.example/");
    EXPECT_EQ(f.status().view, PlayerView::Settings);
}

TEST(SettingsAnswers, SnapshotKeepsTheRecordsMemberOrder) {
    StartupFixture f;
    f.open_with_origin();
    auto handler = make_player_command_handler(f.state, &f.shell, player_command_bodies(f.state, nullptr));
    f.shell.set_command_handler(handler);
    auto result = f.shell.call(context::main_window_label, "load_player_state");
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error().dump();
    ASSERT_TRUE((*result)->text.has_value());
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
    f.main->set_url(origin + "/");
    const json model_request = {
        {"request", {{"endpoint", "https://models.example/v1"}, {"apiKey", "k"}, {"useStoredApiKey", false}}}};
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"discover_runtimes", json::object()}, {"discover_player_models", model_request}}) {
        SCOPED_TRACE(command);
        auto result = f.shell.call(context::main_window_label, command, args);
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error(), "This Player command is available only to the bundled settings UI.");
    }
}

}  // namespace
}  // namespace quinlet::player::testing
