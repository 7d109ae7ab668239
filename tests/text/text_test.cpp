/*
 * Tests the text helpers: hex output, size and duration wording, ASCII and Unicode lower-casing,
 * white-space trimming, UTF-16 length, UTF-8 checks with where they stop and how bad bytes are
 * replaced, the error chain, and the QUINLET_TRY macro. Each table pairs an input with its
 * expected result, and a failing check names the input. The UTF-8 table runs valid_utf8_prefix,
 * utf8_error and replace_invalid_utf8 over the same bytes, so all three must agree on where a bad
 * sequence starts and how long it is.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "text/error_chain.hpp"
#include "text/try.hpp"

namespace quinlet::text {
namespace {

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string e_acute = "\xC3\xA9";        // U+00E9, one unit in two bytes

TEST(Text, WritesLowerHex) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(lower_hex(bytes), "000fa0ff");
    EXPECT_EQ(lower_hex({}), "");
    std::string out = "id-";
    // append_lower_hex adds to what the string already holds rather than replacing it.
    append_lower_hex(out, std::span(bytes).first(2));
    EXPECT_EQ(out, "id-000f");
    EXPECT_EQ(lower_hex_digit(0x1b), 'b');  // only the low four bits count
}

TEST(Text, NamesLimits) {
    // size_text takes the largest unit that divides exactly, so 1 GiB plus one byte falls back to
    // bytes and 1 MiB plus 1 KiB falls back to KiB.
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {0, "0 bytes"},
        {100, "100 bytes"},
        {8192, "8 KiB"},
        {524'288, "512 KiB"},
        {2 << 20, "2 MiB"},
        {1'073'741'824, "1 GiB"},
        {1'073'741'825, "1073741825 bytes"},
        {(1 << 20) + 1024, "1025 KiB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(size_text(bytes), text) << bytes;
    using std::chrono::milliseconds;
    // Only a nonzero whole number of seconds is written in seconds, so 0 ms and 1500 ms stay in
    // milliseconds.
    const std::vector<std::pair<milliseconds, std::string>> durations = {
        {milliseconds(0), "0 ms"},       {milliseconds(150), "150 ms"},        {milliseconds(1000), "1 second"},
        {milliseconds(1500), "1500 ms"}, {milliseconds(30'000), "30 seconds"},
    };
    for (const auto& [duration, text] : durations) EXPECT_EQ(duration_text(duration), text) << duration.count();
}

TEST(Text, LowersAsciiOnly) {
    // '@' and '[' sit just outside 'A' to 'Z', and '`' and '{' just outside 'a' to 'z', so these
    // characters check both ends of the range.
    EXPECT_EQ(ascii_lower("HTTPS://Ab.Z@[]`{"), "https://ab.z@[]`{");
    // Non-ASCII bytes stay as they are, capital letters of other scripts included.
    EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    // Trimming works on decoded code points with the Unicode White_Space property; bytes that do
    // not decode are kept as ordinary characters.
    const std::pair<std::string, std::string> cases[] = {
        {"sk-1", "sk-1"},
        {"  sk-1\t\r\n", "sk-1"},
        {"\v\f sk 1 \x0b", "sk 1"},                            // inner space stays
        {"\xC2\xA0sk-1\xC2\x85", "sk-1"},                      // NBSP, NEL
        {"\xE3\x80\x80sk-1\xE2\x80\xA8\xE2\x80\x89", "sk-1"},  // ideographic space, line separator, thin space
        {"\xE2\x80\x8Bsk-1\xEF\xBB\xBF", "\xE2\x80\x8Bsk-1\xEF\xBB\xBF"},  // ZWSP and BOM are not white space
        {"   ", ""},
        {"\xE3\x80\x80", ""},
        {"", ""},
        {" \xFF ", "\xFF"},          // a stray byte is not white space
        {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong space is not a space
        {"\xE2\x80\xA8\xE3\x80\x80 x y \xC2\x85\xE2\x80\x8A", "x y"},
    };
    for (const auto& [input, trimmed] : cases) EXPECT_EQ(trim_white_space(input), trimmed) << input;
}

TEST(Text, CountsUtf16CodeUnits) {
    // A code point above U+FFFF counts two units, so "a", the emoji and e_acute give 1 + 2 + 1 =
    // 4.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},     {"abc", 3},          {e_acute, 1}, {"\xE2\x82\xAC", 1}, {emoji, 2}, {"a" + emoji + e_acute, 4},
        {"\xFF", 1}, {"\xED\xA0\x80", 3},  // invalid bytes count one each
    };
    for (const auto& [text, units] : cases) EXPECT_EQ(utf16_length(text), units) << text;
}

TEST(Text, ValidatesUtf8Strictly) {
    const std::pair<std::string, bool> cases[] = {
        {"sk-" + emoji + e_acute, true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Text, SaysWhereUtf8GoesWrong) {
    EXPECT_FALSE(utf8_error("plain \u00e9\u6307\U0001F600"));
    EXPECT_TRUE(utf8_error("\xff"));
    EXPECT_TRUE(utf8_error("caf\xe9"));
    EXPECT_TRUE(utf8_error("\xed\xa0\x80"));      // a surrogate
    EXPECT_TRUE(utf8_error("\xc0\xaf"));          // overlong
    EXPECT_TRUE(utf8_error("\xf4\x90\x80\x80"));  // past U+10FFFF
}

TEST(Text, ReadsUtf8PrefixesAndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string text;
        std::size_t valid;
        Utf8Stop stop;
        std::optional<std::string> error;
        std::string replaced;  // U+FFFD as '?'
    };
    // Each case is checked four ways on the same bytes. A bad sequence that the check reads as
    // several bytes becomes one replacement, while a surrogate, read one byte at a time, becomes
    // three.
    const Case cases[] = {
        {"plain ascii, longer than eight", 30, Utf8Stop::None, std::nullopt, "plain ascii, longer than eight"},
        {"caf\xC3\xA9" + emoji, 9, Utf8Stop::None, std::nullopt, "caf\xC3\xA9" + emoji},
        {"ascii run!\xFF", 10, Utf8Stop::Invalid, "invalid utf-8 sequence of 1 bytes from index 10", "ascii run!?"},
        {"a\xE2\x82", 1, Utf8Stop::CutShort, "incomplete utf-8 byte sequence from index 1", "a?"},
        {"\xE2\x82x", 0, Utf8Stop::Invalid, "invalid utf-8 sequence of 2 bytes from index 0", "?x"},
        {"\xED\xA0\x80", 0, Utf8Stop::Invalid, "invalid utf-8 sequence of 1 bytes from index 0", "???"},
        {"\xF0\x9F\x98", 0, Utf8Stop::CutShort, "incomplete utf-8 byte sequence from index 0", "?"},
        {"\xC0\xAF", 0, Utf8Stop::Invalid, "invalid utf-8 sequence of 1 bytes from index 0", "??"},
    };
    const auto question_marks = [](std::string text) {
        // The search starts again from the front after each replacement; a '?' cannot form the
        // three-byte pattern again.
        for (std::size_t at; (at = text.find("\xEF\xBF\xBD")) != std::string::npos;) text.replace(at, 3, "?");
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto prefix = valid_utf8_prefix(c.text);
        EXPECT_EQ(prefix.length, c.valid);
        EXPECT_EQ(prefix.stop, c.stop);
        EXPECT_EQ(utf8_error(c.text), c.error);
        EXPECT_EQ(question_marks(replace_invalid_utf8(c.text)), c.replaced);
    }
}

TEST(Text, LowersFullUnicode) {
    // Case folding that per-byte lower-casing would miss.
    EXPECT_EQ(unicode_lower("Docs/A.MD"), "docs/a.md");
    EXPECT_EQ(unicode_lower("\u00c9T\u00c9"), "\u00e9t\u00e9");
    EXPECT_EQ(unicode_lower("\u212a"), "k");  // Kelvin sign
    // With the root locale, U+0130 lowers to 'i' followed by a combining dot above, so two bytes
    // become three.
    EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");
}

TEST(ErrorChain, ContextBecomesTheMessageAndTheOldMessageTheFirstCause) {
    // The inner chain gets "middle" in front of "inner", then "outer" in front of "middle", so the
    // causes read outermost first.
    const ErrorChain chain = with_context("outer", with_context("middle", ErrorChain{"inner", {"why"}}));
    EXPECT_EQ(chain.message, "outer");
    EXPECT_EQ(chain.causes, (std::vector<std::string>{"middle", "inner", "why"}));
    EXPECT_EQ(chain.text(), "outer: middle: inner: why");
    EXPECT_EQ((ErrorChain{"alone", {}}.text()), "alone");
}

std::expected<int, std::string> half(int n) {
    if (n % 2 != 0) return std::unexpected("odd: " + std::to_string(n));
    return n / 2;
}

// Each QUINLET_TRY gives the value of a successful call or returns its error from quarter, so 12
// halves to 6 and then to 3.
std::expected<int, std::string> quarter(int n) { return QUINLET_TRY(half(QUINLET_TRY(half(n)))); }

std::expected<void, std::string> check_even(int n) {
    // Used as a statement, the value is dropped and only an error is returned, which also works in
    // a function returning expected<void>.
    QUINLET_TRY(half(n));
    return {};
}

TEST(Try, PassesTheFirstErrorUpOrGivesTheValue) {
    EXPECT_EQ(quarter(12), 3);
    EXPECT_EQ(quarter(6), std::unexpected("odd: 3"));  // the inner call succeeded, the outer one failed
    EXPECT_EQ(quarter(5), std::unexpected("odd: 5"));
    EXPECT_TRUE(check_even(4));
    EXPECT_EQ(check_even(3).error(), "odd: 3");
}

}  // namespace
}  // namespace quinlet::text
