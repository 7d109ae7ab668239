/*
 * Turns text into the encoded search terms the manual index matches. The text is lower-cased and
 * its ASCII words are taken first. Then each run of non-ASCII letters and digits is cut by the
 * shared word segmenter, keeping only pieces with a letter or digit. Finally each term is
 * rewritten as "t" plus the hex of its bytes. The segmenter sees only non-ASCII characters, so the
 * two passes never yield the same characters twice.
 */
#include "player/manual_search/terms.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "player/manual_search/word_segmenter.hpp"
#include "text/text.hpp"

namespace quinlet::player::manual_search {
namespace {

bool is_ascii_word_byte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
           b == '_';
}

// Next code point of UTF-8 text at i; ill-formed bytes come back negative (never letters).
UChar32 next_code_point(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    // U8_NEXT moves pos past the code point, or past the bytes it rejected, so the loops calling
    // this always move forward.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

}  // namespace

bool is_letter_or_digit(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string encode_term(std::string_view term) {
    std::string out = "t";
    // Each byte becomes two hex digits, so a term of n bytes encodes to 1 + 2n characters;
    // multi-byte UTF-8 is encoded byte by byte, not by code point.
    text::append_lower_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(term.data()), term.size()));
    return out;
}

void keep_segment_terms(std::vector<std::string>& terms, const std::vector<std::string_view>& pieces) {
    for (auto piece : pieces) {
        // Scanning stops at the first letter or digit, so a piece is appended at most once; a
        // piece of only punctuation or spaces is dropped.
        for (std::size_t i = 0; i < piece.size();) {
            UChar32 c = next_code_point(piece, i);
            if (c >= 0 && is_letter_or_digit(static_cast<char32_t>(c))) {
                terms.emplace_back(piece);
                break;
            }
        }
    }
}

std::vector<std::string_view> ascii_words(std::string_view lowered) {
    std::vector<std::string_view> words;
    // Identifiers joined by '_', '-' or '.' stay whole.
    for (std::size_t i = 0; i < lowered.size();) {
        // A whole run of word bytes is found first and then trimmed, so "--a.b_" yields "a.b" and
        // a run such as "..." yields nothing.
        if (!is_ascii_word_byte(static_cast<unsigned char>(lowered[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < lowered.size() && is_ascii_word_byte(static_cast<unsigned char>(lowered[j]))) ++j;
        auto word = lowered.substr(i, j - i);
        auto b = word.find_first_not_of("._-");
        if (b != std::string_view::npos) {
            auto e = word.find_last_not_of("._-");
            words.push_back(word.substr(b, e - b + 1));
        }
        i = j;
    }
    return words;
}

std::vector<std::string> tokenize_terms(std::string_view text) {
    const std::string lower = text::unicode_lower(text);
    const std::string_view s = lower;
    std::vector<std::string> terms;

    for (auto word : ascii_words(s)) terms.emplace_back(word);

    // Runs of non-ASCII letters and digits go to the segmenter.
    const auto& segmenter = WordSegmenter::instance();
    std::vector<std::string_view> pieces;
    // Byte offset where the open run of non-ASCII letters and digits began; npos while no run is
    // open.
    std::size_t run = std::string_view::npos;
    auto flush = [&](std::size_t end) {
        if (run == std::string_view::npos) return;
        // pieces is reused across runs and must be emptied, since keep_segment_terms reads all of
        // it.
        pieces.clear();
        segmenter.cut_for_search(s.substr(run, end - run), pieces);
        keep_segment_terms(terms, pieces);
        run = std::string_view::npos;
    };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        UChar32 c = next_code_point(s, i);
        // ASCII code points, ill-formed bytes (negative) and non-letters all close the run.
        // Example: "größe" gives "gr" and "e" from the ASCII pass, then the run "öß" is cut here.
        bool member = c >= 0x80 && is_letter_or_digit(static_cast<char32_t>(c));
        if (member) {
            if (run == std::string_view::npos) run = at;
        } else {
            flush(at);
        }
    }
    // Closes a run that reaches the end of the text.
    flush(s.size());

    // The pieces were copied into terms as strings, so encoding in place leaves lower and its
    // views untouched.
    for (auto& t : terms) t = encode_term(t);
    return terms;
}

}  // namespace quinlet::player::manual_search
