#pragma once
// Search terms: the words of a text as the manual index stores them, and their encoded form.
#include <string>
#include <string_view>
#include <vector>

namespace quinlet::player::manual_search {

// Encoded terms of `text` (UTF-8), in text order with repeats: first the ASCII words
// (letters, digits, '-', '.', '_', trimmed of '-', '.', '_'), then the segmenter's pieces
// of every run of non-ASCII letters and digits. Case is folded first (full lower-casing).
std::vector<std::string> tokenize_terms(std::string_view text);

// The ASCII words of lower-cased text, not encoded: the first part of tokenize_terms' terms.
std::vector<std::string_view> ascii_words(std::string_view lowered);

// "t" followed by two lower-case hex digits per UTF-8 byte: "abc" -> "t616263".
std::string encode_term(std::string_view term);

// Appends the pieces holding at least one letter or digit, unchanged.
void keep_segment_terms(std::vector<std::string>& terms, const std::vector<std::string_view>& pieces);

// Unicode letters and digits as the tokenizer counts them: Alphabetic, or Nd, Nl, No.
bool is_letter_or_digit(char32_t c);

}  // namespace quinlet::player::manual_search
