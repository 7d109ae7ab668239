#pragma once
// Dictionary-based Chinese word segmenter, search mode, no guessing of unknown words.
// It must cut exactly as the segmenter that builds the manual search indexes, or
// non-ASCII terms would not match: same dictionary (compiled into the program at build
// time), same route choice and tie rules, same grouping of characters outside the dictionary.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quinlet::player::manual_search {

class WordSegmenter {
public:
    // The one process-wide instance; built on first use, then read without a lock.
    static const WordSegmenter& instance();

    // Appends the search-mode pieces of `text` (UTF-8) to `out`. Every piece is a view into
    // `text`. A byte that is not part of valid UTF-8 is cut as a character of its own.
    void cut_for_search(std::string_view text, std::vector<std::string_view>& out) const;
    std::vector<std::string_view> cut_for_search(std::string_view text) const;

    // True when `word` (UTF-8) is a dictionary word with a frequency above zero.
    bool is_word(std::string_view word) const;

    WordSegmenter(const WordSegmenter&) = delete;
    WordSegmenter& operator=(const WordSegmenter&) = delete;

private:
    WordSegmenter();

    std::uint32_t child(std::uint32_t node, char32_t c) const;
    std::uint32_t find(std::span<const char32_t> word) const;  // 0 when absent

    struct Scratch;
    void cut_block(Scratch& s, std::size_t begin, std::size_t end) const;
    void emit(Scratch& s, std::size_t begin, std::size_t end) const;

    std::span<const std::uint32_t> labels_;
    std::span<const std::uint32_t> first_child_;
    std::span<const std::uint32_t> node_freq_;
    std::vector<double> weight_;           // by frequency index: log(freq) - log(total)
    double unknown_weight_ = 0;            // a character the dictionary does not hold
    std::vector<std::uint32_t> root_bmp_;  // root children by BMP code point, 0 = none
};

}  // namespace quinlet::player::manual_search
