#include <string>

#include "player/bridge/screenshot.hpp"
#include "player/bridge/windows_error_text.hpp"
#include "tests/player/bridge/bridge_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using model::JsonValue;

TEST_F(BridgeTest, ScreenshotAnswers) {
    struct Case {
        platform::shell::PngResult reply;
        BridgeAnswer expected;
    };
    const std::vector<Case> cases{
        {std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}, JsonValue{{"data", "iVBORw=="}}},
        {std::vector<std::uint8_t>{}, JsonValue{{"data", ""}}},
        {std::unexpected(std::string("runtime error: the webview is gone")),
         BridgeAnswer(std::unexpect, "runtime error: the webview is gone")},
    };
    for (const auto& c : cases) {
        page->next_snapshot = c.reply;
        EXPECT_EQ(call("quinletPlayerCapture"), c.expected);
    }
}

TEST_F(BridgeTest, ScreenshotCallbackDropped) {
    page->snapshot_mode = platform::shell::FakeWebview::Snapshot::Drop;
    EXPECT_EQ(call("quinletPlayerCapture"), BridgeAnswer(std::unexpect, std::string(screenshot_dropped_text)));
}

TEST_F(BridgeTest, ScreenshotTimesOutAndALateImageIsDropped) {
    services->timeouts.screenshot = std::chrono::milliseconds(50);
    page->snapshot_mode = platform::shell::FakeWebview::Snapshot::Keep;
    EXPECT_EQ(call("quinletPlayerCapture"), BridgeAnswer(std::unexpect, std::string(screenshot_timed_out_text)));
    page->answer_kept(std::vector<std::uint8_t>{1, 2, 3});  // nobody listens any more
    page->snapshot_mode = platform::shell::FakeWebview::Snapshot::Answer;
    page->next_snapshot = std::vector<std::uint8_t>{'x'};
    EXPECT_EQ(call("quinletPlayerCapture"), BridgeAnswer(JsonValue{{"data", "eA=="}}));
}

TEST(WindowsErrorText, Forms) {
    const SystemMessageLookup table = [](std::uint32_t code, bool ntdll) -> std::string {
        if (!ntdll && code == 0x80004005u) return "Unspecified error\r\n";
        if (ntdll && code == 0xC0000005u) return "Access violation. \t";
        return "";
    };
    struct Case {
        std::uint32_t code;
        std::optional<ComErrorInfo> info;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0x80004005u, std::nullopt, "Unspecified error (0x80004005)"},
        {0xD0000005u, std::nullopt, "Access violation. (0xD0000005)"},
        {0x8007000Eu, std::nullopt, "0x8007000E"},
        {0x80004005u, ComErrorInfo{"From the object  \n", std::nullopt}, "From the object (0x80004005)"},
        {0x80004005u, ComErrorInfo{"plain", "restricted"}, "restricted (0x80004005)"},
        {0x80004005u, ComErrorInfo{"plain", ""}, "plain (0x80004005)"},
        {0x00000000u, std::nullopt, "0x00000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_error_text(c.code, c.info, table), c.expected);
}

TEST(WindowsErrorText, Win32CodesBecomeHresults) {
    EXPECT_EQ(hresult_from_win32(5), 0x80070005u);
    EXPECT_EQ(hresult_from_win32(0x12345), 0x80072345u);
    EXPECT_EQ(hresult_from_win32(0), 0u);
    EXPECT_EQ(hresult_from_win32(-2147467259), 0x80004005u);
}

}  // namespace
}  // namespace quinlet::player::testing
