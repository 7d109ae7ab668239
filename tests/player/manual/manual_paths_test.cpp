/*
 * Table tests for the pure helpers behind the manual cache: path and digest checks, MIME type by
 * extension, line splitting and windows, and project-key hashing. Each test runs one function over
 * a list of rows and compares a string or value, so a new rule is one more row.
 */
#include <gtest/gtest.h>

#include "player/manual/manual_paths.hpp"
#include "player/manual/manual_worker.hpp"

namespace quinlet::player {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Turns the result into "ok" or the error text, so one column in each row covers both outcomes.
std::string path_result(std::string_view path) {
    auto result = check_manual_path(path);
    return result ? "ok" : result.error();
}

TEST(ManualPathRules, Table) {
    const std::string unsafe = "Unsafe manual path: ";
    // 511 copies of the 8-byte piece make 4088 bytes, and 8 more make exactly 4096, the longest
    // accepted path.
    std::string long_ok = repeat("abcdefg/", 511) + "abcdefgh";  // 4096 bytes
    ASSERT_EQ(long_ok.size(), 4096u);
    // The rows refuse leading, trailing or doubled slashes, "." and ".." parts, a trailing dot or
    // space, characters such as colon, backslash, "?", tab and angle brackets, and CON, AUX, NUL
    // and LPTn in any case, even with extensions. They accept dot-files, spaces, non-ASCII text,
    // DEL, "com0" and longer names that only contain a device name.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"", "Invalid manual path"},
        {long_ok, "ok"},
        {long_ok + "x", "Invalid manual path"},
        {".search.sqlite", "ok"},
        {"docs/.hidden.md", "ok"},
        {"my notes/a b.md", "ok"},
        {"\u6307\u5357/\u6982\u8ff0.md", "ok"},
        {"a\x7f"
         "b.md",
         "ok"},
        {"/x", unsafe + "/x"},
        {"x/", unsafe + "x/"},
        {"a//b", unsafe + "a//b"},
        {"a/./b", unsafe + "a/./b"},
        {"../x", unsafe + "../x"},
        {"a/..", unsafe + "a/.."},
        {"name.", unsafe + "name."},
        {"name ", unsafe + "name "},
        {"a:b", unsafe + "a:b"},
        {"a\\b", unsafe + "a\\b"},
        {"what?", unsafe + "what?"},
        {"a\tb", unsafe + "a\tb"},
        {"<>", unsafe + "<>"},
        {"CON", unsafe + "CON"},
        {"con.md", unsafe + "con.md"},
        {"docs/Lpt1.txt", unsafe + "docs/Lpt1.txt"},
        {"docs/aux", unsafe + "docs/aux"},
        {"nul.tar.gz", unsafe + "nul.tar.gz"},
        {"com0.md", "ok"},
        {"console.md", "ok"},
        {"my.con", "ok"},
        {"lpt10", "ok"},
        {repeat("\u00e9", 255), "ok"},                                    // 255 BMP characters
        {repeat("\U0001F600", 128), unsafe + repeat("\U0001F600", 128)},  // 256 UTF-16 units
        {repeat("\U0001F600", 127) + "a", "ok"},
    };
    // The path is streamed on failure so the failing row is named. In the last rows a part counts
    // UTF-16 units: 255 "é" pass, 128 emoji take 256 units and fail, and 127 emoji plus "a" make
    // 255 and pass.
    for (const auto& c : cases) EXPECT_EQ(path_result(c.path), c.expected) << c.path;
}

TEST(ManualDigest, Table) {
    // Only exactly 64 lowercase hex characters pass. Uppercase, 63 or 65 characters, empty text
    // and "g" all fail with one shared message.
    std::string good = repeat("0123456789abcdef", 4);
    EXPECT_TRUE(check_manual_digest(good));
    for (std::string bad :
         {repeat("0123456789ABCDEF", 4), good.substr(1), good + "0", std::string(), repeat("g", 64)}) {
        auto result = check_manual_digest(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error(), "Invalid manual version or digest");
    }
}

TEST(ManualMimeType, Table) {
    // Matching ignores case. A bare "png" still maps to image/png, while "a." and "v1.0/readme"
    // fall back to octet-stream.
    std::pair<std::string, std::string> cases[] = {
        {"a.md", "text/markdown"},
        {"a.MARKDOWN", "text/markdown"},
        {"a/b.pdf", "application/pdf"},
        {"x.PNG", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.svg", "image/svg+xml"},
        {"a.txt", "application/octet-stream"},
        {"v1.0/readme", "application/octet-stream"},
        {"png", "image/png"},
        {"a.", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(manual_mime_type(path), type) << path;
}

TEST(ManualLines, SplitTable) {
    using Lines = std::vector<std::string_view>;
    // Only "\n" ends a line, and a "\r" right before it is dropped. A lone "\r" stays in the text,
    // a final newline adds no empty line, and a leading byte-order mark is kept.
    std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a\r\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r", {"a\r"}},
        {"a\rb\n", {"a\rb"}},
        {"\n", {""}},
        {"\xef\xbb\xbfhead\n", {"\xef\xbb\xbfhead"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(split_manual_lines(text), lines) << text;
}

TEST(ManualLines, CollectWindow) {
    std::vector<std::string_view> lines{"one", "two", "three"};
    // Start is a 1-based line number and count caps the window, so (2, 1) gives just "two" with
    // its number.
    auto all = collect_manual_lines(lines, 1, 2000);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].line, 3u);
    EXPECT_EQ(all[2].text, "three");
    auto middle = collect_manual_lines(lines, 2, 1);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0].line, 2u);
    EXPECT_EQ(middle[0].text, "two");
    EXPECT_TRUE(collect_manual_lines(lines, 10, 5).empty());
    // Start plus count passes the 64-bit range here, yet the expected answer is simply empty.
    EXPECT_TRUE(collect_manual_lines(lines, UINT64_MAX, UINT64_MAX).empty());
}

TEST(ManualProjectKey, HashesOriginAndKeyAsGiven) {
    // printf 'https://a.example\n0f8fad5b-d9cb-469f-a165-70867728950e' | sha256sum
    EXPECT_EQ(manual_project_key("https://a.example", "0f8fad5b-d9cb-469f-a165-70867728950e"),
              "7601ddfdabaccdd52750b69b4cc03e87037cce200863d1d82f490d394087a7b3");
    // Letter case in the key changes the hash.
    EXPECT_NE(manual_project_key("https://a.example", "0F8FAD5B-D9CB-469F-A165-70867728950E"),
              manual_project_key("https://a.example", "0f8fad5b-d9cb-469f-a165-70867728950e"));
}

}  // namespace
}  // namespace quinlet::player
