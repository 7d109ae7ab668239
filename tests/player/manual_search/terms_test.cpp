/*
 * Tests the manual search's term pipeline. encode_term turns a word into "t" followed by two hex
 * digits for each of its UTF-8 bytes. tokenize_terms lower-cases text and splits it into words. It
 * keeps identifier marks inside a word but trims them at its ends, and it cuts CJK and other
 * non-ASCII letter runs into pieces. The table test compares its output with the expected words
 * run through the same encoder, so the cases stay readable. The last two tests call
 * WordSegmenter's search mode directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/manual_search/terms.hpp"
#include "player/manual_search/word_segmenter.hpp"

namespace {

using quinlet::player::manual_search::encode_term;
using quinlet::player::manual_search::tokenize_terms;

// The vector is taken by value so each word can be replaced in place by its encoding and then
// returned.
std::vector<std::string> encoded(std::vector<std::string> words) {
    for (auto& w : words) w = encode_term(w);
    return words;
}

// Worked examples: "abc" is bytes 0x61 0x62 0x63, giving "t616263". Byte 0x01 keeps its leading
// zero as "01". The empty word yields the bare prefix "t".
TEST(EncodeTerm, HexOfUtf8BytesWithLeadingZeros) {
    EXPECT_EQ(encode_term("abc"), "t616263");
    EXPECT_EQ(encode_term("\x01\x7f"), "t017f");
    EXPECT_EQ(encode_term("中"), "te4b8ad");
    EXPECT_EQ(encode_term(""), "t");
}

// name becomes the instantiated test's suffix through the lambda closing the table, so it must be
// a valid test-name fragment.
struct TokenCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;  // before encoding
};

class Tokenize : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokenize, Words) { EXPECT_EQ(tokenize_terms(GetParam().text), encoded(GetParam().words)); }

INSTANTIATE_TEST_SUITE_P(
    Table, Tokenize,
    testing::Values(
        TokenCase{"identifiers_stay_whole", "Use parse_json.v2-beta, not X", {"use", "parse_json.v2-beta", "not", "x"}},
        TokenCase{"marks_trimmed_at_both_ends", "--flag ..a.b.. _x_ -.-", {"flag", "a.b", "x"}},
        TokenCase{"only_marks", "--- ... ___", {}}, TokenCase{"repeats_kept", "Abc abc; ABC", {"abc", "abc", "abc"}},
        TokenCase{"ascii_first_then_segmented_runs",
                  "HTTPServer中文分词 and 搜索引擎",
                  {"httpserver", "and", "中文", "分词", "搜索", "索引", "引擎", "搜索引擎"}},
        // The Kelvin sign lower-cases to ASCII k and so joins the ASCII word.
        TokenCase{"kelvin_sign", "\u212Aelvin", {"kelvin"}},
        // Final sigma: the last Σ becomes ς, the others σ; Greek letters are cut one by one.
        TokenCase{"final_sigma", "ΟΔΟΣ ΣΑ", {"ο", "δ", "ο", "ς", "σ", "α"}},
        // İ lower-cases to i + U+0307, which is neither ASCII nor a letter: it splits the word.
        TokenCase{"dotted_capital_i", "İstanbul", {"i", "stanbul"}},
        TokenCase{"emoji_have_no_term", "🙂 👍🏽 a🙂b", {"a", "b"}},
        TokenCase{"full_width_letters_and_digits", "ＡＢ１２", {"ａ", "ｂ", "１", "２"}},
        TokenCase{"other_numbers_count_as_digits", "x² ½", {"x", "²", "½"}},
        TokenCase{"punctuation_splits_runs", "中文，分词。", {"中文", "分词"}}, TokenCase{"empty", "", {}}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// Only dictionary pieces inside the word are added: 民共 and 和国 are absent, so search mode does not
// emit every n-gram.
TEST(Segmenter, SearchModeAddsDictionaryTwoAndThreeGramsBeforeTheWord) {
    const auto& seg = quinlet::player::manual_search::WordSegmenter::instance();
    std::vector<std::string> got;
    for (auto piece : seg.cut_for_search("中华人民共和国")) got.emplace_back(piece);
    EXPECT_EQ(got, (std::vector<std::string>{"中华", "华人", "人民", "共和", "共和国", "中华人民共和国"}));
}

// 0xff is never valid UTF-8, and 0xe4 0xb8 starts a three-byte sequence cut short by the end. Each
// byte comes out as its own piece instead of being dropped or joined.
TEST(Segmenter, InvalidUtf8BytesAreCutAlone) {
    const auto& seg = quinlet::player::manual_search::WordSegmenter::instance();
    std::vector<std::string> got;
    for (auto piece : seg.cut_for_search("a\xff\xe4\xb8")) got.emplace_back(piece);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "\xff", "\xe4", "\xb8"}));
}

}  // namespace
