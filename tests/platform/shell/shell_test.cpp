// The shell's texts, its folders and the fake shell's pages.
#include <gtest/gtest.h>

#include "platform/shell/fake_shell.hpp"

namespace quinlet::platform::shell {
namespace {

TEST(ShellTexts, MatchTheShellWording) {
    EXPECT_EQ(invalid_args_text("request", "save_player_settings", missing_key_text("save_player_settings", "request")),
              "invalid args `request` for command `save_player_settings`: command save_player_settings missing "
              "required key request");
    EXPECT_EQ(json_text(model::JsonValue("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(AppDirs, FollowXdgWithHomeFallback) {
    struct Case {
        const char* config;
        const char* data;
        const char* home;
        std::string want_config;
        std::string want_data;
    };
    const std::string id = "ai.halvo.quinlet.player";
    std::vector<Case> cases = {
        {"/x/config", "/x/data", "/home/u", "/x/config/" + id, "/x/data/" + id},
        {nullptr, nullptr, "/home/u", "/home/u/.config/" + id, "/home/u/.local/share/" + id},
        {"relative", "", "/home/u", "/home/u/.config/" + id, "/home/u/.local/share/" + id},
        {nullptr, nullptr, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_DATA_HOME", c.data);
        set("HOME", c.home);
        auto config = xdg_config_dir(id);
        auto data = xdg_data_dir(id);
        EXPECT_EQ(config ? config->string() : "", c.want_config);
        EXPECT_EQ(data ? data->string() : "", c.want_data);
    }
}

}  // namespace
}  // namespace quinlet::platform::shell

namespace quinlet::platform::shell {
namespace {

TEST(FakeShellPages, NavigationHandlerDecidesAndLoadsFireAroundTheCommit) {
    FakeShell shell({}, {});
    std::vector<std::string> seen;
    WindowSpec spec;
    spec.label = "main";
    spec.start_page = "index.html";
    spec.on_navigation = [&](const std::string& url) {
        seen.push_back("navigate " + url);
        return !url.starts_with("https://outside.test");
    };
    spec.on_page_load = [&](Webview& webview, const PageLoadEvent& event) {
        seen.push_back((event.kind == PageLoadKind::Started ? "started " : "finished ") + event.url + " at " +
                       webview.current_url().value_or("?"));
    };
    ASSERT_TRUE(shell.build_main_window(spec));
    EXPECT_FALSE(shell.build_main_window(spec));  // one window per label

    EXPECT_FALSE(shell.load_page("main", "https://outside.test/"));
    EXPECT_TRUE(shell.load_page("main", "http://127.0.0.1:8080/"));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "navigate https://outside.test/",
                        "navigate http://127.0.0.1:8080/",
                        "started http://127.0.0.1:8080/ at quinlet://localhost/index.html",
                        "finished http://127.0.0.1:8080/ at http://127.0.0.1:8080/",
                    }));
    EXPECT_EQ(shell.webview_current_url("main"), "http://127.0.0.1:8080/");
    EXPECT_FALSE(shell.eval_in_webview("other", "1"));
}

}  // namespace
}  // namespace quinlet::platform::shell
