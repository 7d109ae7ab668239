/*
 * Tests the page capture call through the bridge fixture's `call`. Each test first sets how the
 * fake webview will answer the next snapshot: with given bytes or an error (`next_snapshot`), by
 * dropping the callback, or by keeping it for a later `answer_kept`. It then checks the answer the
 * bridge returns.
 */
#include <string>

#include "player/bridge/screenshot.hpp"
#include "tests/player/bridge/bridge_fixture.hpp"

namespace quinlet::player::testing {
namespace {

using model::JsonValue;

TEST_F(BridgeTest, ScreenshotAnswers) {
    struct Case {
        platform::shell::PngResult reply;
        BridgeAnswer expected;
    };
    // A reply's bytes come back as text under "data": four bytes give "iVBORw==" and no bytes give
    // an empty string. An error reply's text is passed through unchanged as the answer's error.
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
    // With a 50 ms limit and the callback kept, the call gives up before any image arrives.
    services->timeouts.screenshot = std::chrono::milliseconds(50);
    page->snapshot_mode = platform::shell::FakeWebview::Snapshot::Keep;
    EXPECT_EQ(call("quinletPlayerCapture"), BridgeAnswer(std::unexpect, std::string(screenshot_timed_out_text)));
    page->answer_kept(std::vector<std::uint8_t>{1, 2, 3});  // nobody listens any more
    // The next capture must get its own image, "eA==" for the single byte 'x', and not the late
    // one delivered above.
    page->snapshot_mode = platform::shell::FakeWebview::Snapshot::Answer;
    page->next_snapshot = std::vector<std::uint8_t>{'x'};
    EXPECT_EQ(call("quinletPlayerCapture"), BridgeAnswer(JsonValue{{"data", "eA=="}}));
}

}  // namespace
}  // namespace quinlet::player::testing
