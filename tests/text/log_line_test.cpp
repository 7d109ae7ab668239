/*
 * Checks that log_line_text puts the program name in front, turns line breaks into spaces, drops
 * the query and fragment of a URL but keeps a '?' outside one, and cuts a long text short.
 */
#include "text/log_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quinlet::text {
namespace {

TEST(LogLine, OneLineWithoutTheQueriesOfUrls) {
    struct Case {
        std::string text;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {"plain", "quinlet-player: plain\n"},
             {"two\nlines\r", "quinlet-player: two lines \n"},
             {"Blocked: https://a.example/p?token=s3cret#frag then more",
              "quinlet-player: Blocked: https://a.example/p then more\n"},
             {"at http://127.0.0.1:9/x#y", "quinlet-player: at http://127.0.0.1:9/x\n"},
             {"not a URL? kept", "quinlet-player: not a URL? kept\n"},
         }) {
        EXPECT_EQ(log_line_text(c.text), c.line) << c.text;
    }
    // 1000 bytes pass the 400-character limit, so the line stops after 400 kept characters and
    // ends in "..."; exactly 400 fit with no mark.
    const std::string long_text(1000, 'x');
    const std::string line = log_line_text(long_text);
    EXPECT_LT(line.size(), 500u);
    EXPECT_TRUE(line.ends_with("...\n"));
    EXPECT_EQ(log_line_text(std::string(400, 'x')), "quinlet-player: " + std::string(400, 'x') + "\n");
}

}  // namespace
}  // namespace quinlet::text
