/*
 * Drives StreamTextCoalescer with scripted steps and compares a text transcript of what it
 * released, which deadline it armed and which error it raised. The coalescer is built with a
 * 2048-byte limit and a 40 ms wait. Pieces carry their own arrival time, a deadline step jumps the
 * clock to whatever deadline is armed, and an end step calls finish(). The cases pin the release
 * rules and the UTF-8 checks, including characters split across pieces.
 */
#include <gtest/gtest.h>

#include "player/ai/stream_text.hpp"

namespace quinlet::player {
namespace {

using Clock = StreamTextCoalescer::Clock;
using std::chrono::milliseconds;

// One step of a stream: a piece arriving at `at` ms, the armed deadline firing, or the end.
struct Step {
    enum Kind { Piece, Deadline, End } kind;
    // Milliseconds after the fixed start; only Piece steps use it.
    int at = 0;
    std::string bytes;
};
Step piece(int at, std::string bytes) { return {Step::Piece, at, std::move(bytes)}; }
Step deadline() { return {Step::Deadline, 0, {}}; }
Step end() { return {Step::End, 0, {}}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    // What left, in order: "send:<text or N bytes>@<ms>", "armed:<ms>", "error:<detail>".
    std::vector<std::string> transcript;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Texts over 16 bytes are written as their length so long cases stay readable, e.g. 2047 'a's
// appear as "2047 bytes".
std::string shown(const std::string& text) { return text.size() > 16 ? std::to_string(text.size()) + " bytes" : text; }

// Stops at the first error. After every other step it logs "armed" only when the coalescer's
// deadline changed, so an unchanged deadline is not repeated.
std::vector<std::string> run(const std::vector<Step>& steps) {
    const Clock::time_point t0{};
    auto ms = [&](Clock::time_point t) { return std::to_string((t - t0) / milliseconds(1)); };
    StreamTextCoalescer coalescer(2048, milliseconds(40));
    std::vector<std::string> out;
    // Last deadline seen. When a send clears the deadline this becomes empty without a line of its
    // own.
    std::optional<Clock::time_point> armed;
    int now = 0;
    for (const auto& step : steps) {
        if (step.kind == Step::Piece) {
            now = step.at;
            auto sent = coalescer.add_piece(step.bytes, t0 + milliseconds(now));
            // An error ends the run, so nothing after it appears in the transcript.
            if (!sent) {
                out.push_back("error:" + sent.error().detail);
                return out;
            }
            if (*sent) out.push_back("send:" + shown(**sent) + "@" + std::to_string(now));
        } else if (step.kind == Step::Deadline) {
            auto when = coalescer.deadline();
            // With nothing pending there is no deadline to fire; the step logs that and skips the
            // armed check below.
            if (!when) {
                out.push_back("no deadline");
                continue;
            }
            // The clock jumps to the deadline, so the send is stamped with the deadline's time,
            // e.g. 45 for a piece at 5 with the 40 ms wait.
            now = static_cast<int>((*when - t0) / milliseconds(1));
            if (auto sent = coalescer.take_at_deadline()) out.push_back("send:" + shown(*sent) + "@" + ms(*when));
        } else {
            auto last = coalescer.finish();
            if (!last) {
                out.push_back("error:" + last.error().detail);
                return out;
            }
            if (*last) out.push_back("send:" + shown(**last) + "@end");
        }
        if (coalescer.deadline() != armed) {
            armed = coalescer.deadline();
            if (armed) out.push_back("armed:" + ms(*armed));
        }
    }
    return out;
}

class StreamTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamTextTest, Transcript) { EXPECT_EQ(run(GetParam().steps), GetParam().transcript); }

const std::string world = "\xe4\xb8\x96";  // U+4E16, three bytes

// A deadline is set by the first complete pending text and is not pushed back by later pieces:
// pieces at 0 to 30 all leave at 40. Reaching 2048 bytes releases everything at once, even a
// single 5000-byte piece. Bytes of an unfinished character are held and arm nothing until it
// completes; when the last byte comes at 7 the deadline is 47. Invalid bytes fail at once, while
// an unfinished character at the end fails only in finish().
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTextTest,
    ::testing::Values(
        Case{"bytes_2047_wait_for_deadline",
             {piece(5, std::string(2047, 'a')), deadline()},
             {"armed:45", "send:2047 bytes@45"}},
        Case{"bytes_2048_leave_at_once", {piece(5, std::string(2048, 'a')), end()}, {"send:2048 bytes@5"}},
        Case{"one_piece_of_5000_is_one_chunk", {piece(0, std::string(5000, 'b'))}, {"send:5000 bytes@0"}},
        Case{"pending_reaching_limit_leaves_whole",
             {piece(0, std::string(2000, 'a')), piece(10, std::string(100, 'b'))},
             {"armed:40", "send:2100 bytes@10"}},
        Case{"small_pieces_gather_until_first_deadline",
             {piece(0, std::string(100, 'a')), piece(10, std::string(100, 'b')), piece(20, std::string(100, 'c')),
              piece(30, std::string(100, 'd')), deadline(), piece(50, "e"), deadline()},
             {"armed:40", "send:400 bytes@40", "armed:90", "send:e@90"}},
        Case{"character_split_across_pieces_is_held_back",
             {piece(0, "ab" + world.substr(0, 2)), piece(1, world.substr(2) + "cd"), end()},
             {"armed:40",
              "send:ab\xe4\xb8\x96"
              "cd@end"}},
        Case{"only_a_partial_character_arms_nothing",
             {piece(0, world.substr(0, 1)), piece(3, world.substr(1, 1)), piece(7, world.substr(2)), deadline()},
             {"armed:47", "send:\xe4\xb8\x96@47"}},
        Case{"empty_piece_changes_nothing", {piece(0, ""), end()}, {}},
        Case{"deadline_with_nothing_pending", {deadline()}, {"no deadline"}},
        Case{"truncated_tail",
             {piece(0, "ab" + world.substr(0, 1)), end()},
             {"armed:40", "error:model response ended with incomplete UTF-8"}},
        Case{"invalid_byte", {piece(0, "ok\xff")}, {"error:model response is not valid UTF-8"}},
        Case{"overlong_start_is_invalid_not_partial",
             {piece(0, "\xe0\x80")},
             {"error:model response is not valid UTF-8"}},
        Case{"surrogate_is_invalid", {piece(0, "\xed\xa0\x80")}, {"error:model response is not valid UTF-8"}},
        Case{"above_u10ffff_is_invalid", {piece(0, "\xf4\x90")}, {"error:model response is not valid UTF-8"}},
        Case{"stray_continuation_is_invalid",
             {piece(0, std::string(20, 'x') + "\x80")},
             {"error:model response is not valid UTF-8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Appends the longest valid prefix to the existing text, after its "x", and leaves only the
// trailing unfinished sequence in bytes.
TEST(TakeValidUtf8, KeepsValidPrefixAndCutOffSequence) {
    std::string bytes = "h\xc3\xa9llo\xf0\x9f\x98", text = "x";
    ASSERT_TRUE(take_valid_utf8(bytes, text));
    EXPECT_EQ(text, "xh\xc3\xa9llo");
    EXPECT_EQ(bytes, "\xf0\x9f\x98");
}

}  // namespace
}  // namespace quinlet::player
