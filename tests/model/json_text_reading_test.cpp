// The reader's texts and positions for JSON text, values and records read from text.
#include <gtest/gtest.h>

#include <string>

#include "model/config_records.hpp"
#include "model/json_reader.hpp"
#include "model/json_value.hpp"
#include "model/json_writer.hpp"
#include "model/manual_records.hpp"

namespace quinlet::model {
namespace {

// One table row: an input text and what reading it must give.
struct Case {
    std::string input;
    std::string expected;  // the error text, or the compact text of the value read
};

// Either the compact rewrite of the value read, or the error text, so successes and failures share
// one table.
std::string read_value(const std::string& text) {
    auto v = parse_json_value(text);
    return v ? json_value_text(*v) : v.error();
}

TEST(JsonSyntax, ErrorTextsAndPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\u12", "EOF while parsing a string at line 1 column 7"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul!", "expected ident at line 1 column 4"},
        {"[-]", "invalid number at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\uZZZZ\"", "invalid escape at line 1 column 7"},
        {"\"a\x01z\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
        {"@", "expected value at line 1 column 1"},
        // Columns count bytes, not characters.
        {"\"\xC3\xA9\" x", "trailing characters at line 1 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(c.input), c.expected) << c.input;
}

TEST(JsonSyntax, ValuesReadAndWrittenBack) {
    // Objects are written sorted by key, and \/ comes back as a plain slash. Integers that fit in
    // the signed or the unsigned 64-bit range stay exact. Underflow such as 1e-400 becomes a zero
    // of the same sign, whereas 1e400 is refused as out of range.
    const Case cases[] = {
        {" {\"b\":1, \"a\":[true,false,null]} ", R"({"a":[true,false,null],"b":1})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},  // last value kept
        {R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\u0000\u001f\"\\\/\b\f\n\r\t")", R"("\u0000\u001f\"\\/\b\f\n\r\t")"},
        {"[-9223372036854775808,18446744073709551615]", "[-9223372036854775808,18446744073709551615]"},
        // Outside both integer ranges, and "-0", numbers are doubles.
        {"[-9223372036854775809,18446744073709551616,-0]", "[-9.223372036854776e18,1.8446744073709552e19,-0.0]"},
        {"[1e-400,-1e-400]", "[0.0,-0.0]"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(c.input), c.expected) << c.input;
}

TEST(JsonSyntax, StringsKeepNul) {
    // An escaped NUL stays inside the string, giving three bytes rather than ending it.
    auto v = parse_json_value(R"("a\u0000b")");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_ref<const std::string&>(), std::string("a\0b", 3));
}

TEST(JsonSyntax, NestingIsBounded) {
    // 127 nested arrays read. The 128th open bracket is refused at its own column.
    EXPECT_TRUE(parse_json_value(std::string(127, '[') + std::string(127, ']')));
    EXPECT_EQ(read_value(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    // A million open braces fail at column 2 on the missing key, before the depth limit is
    // reached.
    EXPECT_EQ(read_value(std::string(1'000'000, '{')), "key must be a string at line 1 column 2");
}

TEST(JsonSyntax, DeepValueUnderIgnoredKeyIsSkipped) {
    const std::string id = R"("instanceId":"01234567-89ab-cdef-0123-456789abcdef")";
    std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // A million-deep array under the ignored key x is skipped without hitting the depth limit, and
    // the following name is still read.
    auto ok = RuntimeIdentity::from_json("{" + id + ",\"x\":" + deep + ",\"name\":\"n\"}");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->name, "n");

    // The unclosed array runs from column 58 to 1000057 after the 51-byte id member, the comma and
    // "x":, so the error falls on the closing brace at 1000058.
    auto open = RuntimeIdentity::from_json("{" + id + ",\"x\":" + std::string(1'000'000, '[') + "}");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), "expected value at line 1 column 1000058");
}

TEST(JsonSyntax, IgnoredValuesAreStillChecked) {
    // Index ignores the unknown key x but still checks its value's syntax, with the same texts and
    // columns as for a kept value.
    const Case cases[] = {
        {R"({"x":[1,{"q":"\x"}],"version":"v"})", "invalid escape at line 1 column 16"},
        {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        // A skipped value is refused for the same faults, with the same texts, as a kept one.
        {R"({"x":[1,],"version":"v"})", "trailing comma at line 1 column 9"},
        {R"({"x":{"a":[],}})", "trailing comma at line 1 column 14"},
        {R"({"x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
        {R"({"x":"\ud800"})", "unexpected end of hex escape at line 1 column 13"},
        {"{\"x\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
        {"{\"x\":{\"\xFF\":1}}", "invalid unicode code point at line 1 column 9"},
        {R"({"x":[-1e400]})", "number out of range at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto r = Index::from_json(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error(), c.expected) << c.input;
    }
}

TEST(FloatText, ShortestWithPointOrExponent) {
    // Shortest digits that read back to the same double. Whole values get ".0". Plain notation is
    // used from 1e-5 up to 1e15, and an exponent below and above that, as the 1e-6 and 1e16 rows
    // show.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {0.1, "0.1"},
        {1e-5, "0.00001"},
        {2.5e-5, "0.000025"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

// Integer kinds at their limits, read from text as members of a record.
TEST(IntegerKinds, LimitsFromText) {
    auto config = [](const std::string& schema) {
        // The number text is spliced after the 17 bytes of {"schemaVersion":, so a value starts at
        // column 18.
        auto r = PlayerConfig::from_json(R"({"schemaVersion":)" + schema + R"(,"language":"en","theme":"dark"})");
        return r ? std::to_string(r->schema_version) : r.error();
    };
    EXPECT_EQ(config("0"), "0");
    EXPECT_EQ(config("4294967295"), "4294967295");
    // The ten digits end at column 27, one past the u32 range.
    EXPECT_EQ(config("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 27");
    EXPECT_EQ(config("-1"), "invalid value: integer `-1`, expected u32 at line 1 column 19");
    EXPECT_EQ(config("3.0"), "invalid type: floating point `3.0`, expected u32 at line 1 column 20");
    // 1e2 is read as a double and described as 100.0. Likewise "-0" below reads as a double and is
    // refused as a type, not as a value.
    EXPECT_EQ(config("1e2"), "invalid type: floating point `100.0`, expected u32 at line 1 column 20");
    EXPECT_EQ(config("-0"), "invalid type: floating point `-0.0`, expected u32 at line 1 column 19");
    EXPECT_EQ(config("\"5\""), "invalid type: string \"5\", expected u32 at line 1 column 20");
    EXPECT_EQ(config("[5]"), "invalid type: sequence, expected u32 at line 1 column 17");
    EXPECT_EQ(config("null"), "invalid type: null, expected u32 at line 1 column 21");

    auto size = [](const std::string& n) {
        // The files map takes unsigned 64-bit sizes.
        auto r = Index::from_json(R"({"version":"v","archiveSha256":"s","files":{"a":)" + n + "}}");
        return r ? std::to_string(r->files.at("a")) : r.error();
    };
    EXPECT_EQ(size("18446744073709551615"), "18446744073709551615");
    // A number above the u64 range is read as a double, so the error is a type error rather than a
    // range error.
    EXPECT_EQ(size("18446744073709551616"),
              "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 68");
    EXPECT_EQ(size("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 50");
}

TEST(StringDescriptions, EscapedLikeDebugText) {
    auto r = PlayerConfig::from_json(
        "{\"schemaVersion\":\"a\\\"\\\\\\t\\r\\n\\u0000\\u0007\\u00a0\\u0301\xC3\xA9\",\"language\":\"en\"}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")),
              "invalid type: string \"a\\\"\\\\\\t\\r\\n\\0\\u{7}\\u{a0}\\u{301}\xC3\xA9\", expected u32");
}

}  // namespace
}  // namespace quinlet::model
