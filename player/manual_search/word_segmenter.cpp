/*
 * Segments UTF-8 text into search pieces using a frequency-weighted dictionary trie embedded in
 * the program. The constructor checks the blob's header and exact size, then points the trie
 * arrays straight into it and turns frequencies into log weights. cut_for_search decodes the text
 * and splits it into blocks of route characters, plus single other characters. It picks the
 * highest-weight route through each block, working from the right. It then emits every route word
 * together with its known two- and three-character subwords. Per-call buffers live in a
 * thread-local scratch.
 */
#include "player/manual_search/word_segmenter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/manual_search/dictionary_format.hpp"

extern "C" const unsigned char quinlet_segmenter_dictionary_begin[];
extern "C" const unsigned char quinlet_segmenter_dictionary_end[];

namespace quinlet::player::manual_search {
namespace {

// Code point recorded for each ill-formed byte; it is outside the route block, so that byte
// becomes a one-byte piece of its own.
constexpr char32_t invalid_byte = 0xFFFD;

// Characters cut by the dictionary route: CJK unified ideographs U+4E00..U+9FD5,
// ASCII letters and digits, and + # & . _ % -.
bool in_route_block(char32_t c) {
    if (c >= 0x4E00 && c <= 0x9FD5) return true;
    if (c >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '+':
        case '#':
        case '&':
        case '.':
        case '_':
        case '%':
        case '-': return true;
        default: return false;
    }
}

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Decodes UTF-8 into code points with the byte offset of each (plus one past the end).
void decode(std::string_view text, std::vector<char32_t>& cps, std::vector<std::uint32_t>& offsets) {
    cps.clear();
    offsets.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        offsets.push_back(static_cast<std::uint32_t>(i));
        unsigned char b = p[i];
        if (b < 0x80) {
            cps.push_back(b);
            ++i;
            continue;
        }
        // len stays 0 for continuation bytes, 0xC0, 0xC1 and 0xF5 and above, so they fail below;
        // min rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800.
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
            min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t j = 1; ok && j < len; ++j) {
            if ((p[i + j] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + j] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        // A failed sequence consumes only its lead byte, so the following bytes are decoded again:
        // C3 28 gives U+FFFD for C3 and then '('.
        if (!ok) {
            cps.push_back(invalid_byte);
            ++i;
            continue;
        }
        cps.push_back(cp);
        i += len;
    }
    // The extra end offset lets a piece ending at the last character be sliced from offsets[b].
    offsets.push_back(static_cast<std::uint32_t>(n));
}

[[noreturn]] void broken_dictionary() {
    std::fputs("quinlet: the built-in segmenter dictionary is damaged\n", stderr);
    std::abort();
}

}  // namespace

// Per-thread buffers for one cut: cps and offsets come from decode; score and last are indexed by
// character, sized characters + 1 and only grown; out is the caller's vector only while a cut
// runs.
struct WordSegmenter::Scratch {
    std::string_view text;
    std::vector<char32_t> cps;
    std::vector<std::uint32_t> offsets;
    std::vector<double> score;
    std::vector<std::uint32_t> last;  // route: index of the last character of the chosen word
    std::vector<std::string_view>* out = nullptr;
};

const WordSegmenter& WordSegmenter::instance() {
    static const WordSegmenter segmenter;
    return segmenter;
}

WordSegmenter::WordSegmenter() {
    namespace fmt = dictionary_format;
    const unsigned char* begin = quinlet_segmenter_dictionary_begin;
    const auto size = static_cast<std::size_t>(quinlet_segmenter_dictionary_end - begin);
    fmt::Header h{};
    // A too-short blob, a wrong magic, a zero count or total, or any size other than the exact
    // layout aborts through broken_dictionary.
    if (size < sizeof h) broken_dictionary();
    std::memcpy(&h, begin, sizeof h);
    if (std::memcmp(h.magic, fmt::magic, sizeof h.magic) != 0 || h.node_count == 0 || h.freq_count == 0 || h.total == 0)
        broken_dictionary();
    // After the header come freq_count 64-bit frequencies, then node_count labels, node_count + 1
    // child offsets and node_count frequency indexes, 32 bits each, hence 12 bytes per node plus
    // 4.
    const std::size_t need = sizeof h + std::size_t{h.freq_count} * 8 + std::size_t{h.node_count} * 12 + 4;
    if (size != need) broken_dictionary();

    const auto* freqs = reinterpret_cast<const std::uint64_t*>(begin + sizeof h);
    const auto* u32 = reinterpret_cast<const std::uint32_t*>(begin + sizeof h + std::size_t{h.freq_count} * 8);
    labels_ = {u32, h.node_count};
    // Node n's children are labels_[first_child_[n]] up to first_child_[n + 1], so this array has
    // one entry more than there are nodes.
    first_child_ = {u32 + h.node_count, h.node_count + std::size_t{1}};
    // One index into weight_ per node, 0 for a node that only prefixes words.
    node_freq_ = {u32 + 2 * std::size_t{h.node_count} + 1, h.node_count};

    // Same arithmetic as the reference: log(freq) - log(total), then + the rest of the route.
    const double log_total = std::log(static_cast<double>(h.total));
    weight_.resize(h.freq_count);
    for (std::size_t i = 0; i < h.freq_count; ++i)
        weight_[i] = std::log(static_cast<double>(freqs[i] != 0 ? freqs[i] : 1)) - log_total;
    // An unknown character weighs as a word of frequency 1: for a total of 1000, about -6.91.
    unknown_weight_ = std::log(1.0) - log_total;

    // Root children with labels below 0x10000 are indexed directly by code point, so the first
    // step of a lookup needs no search; 0 means no child, the same value child() returns.
    root_bmp_.assign(0x10000, 0);
    for (std::uint32_t id = first_child_[0]; id < first_child_[1]; ++id)
        if (labels_[id] < 0x10000) root_bmp_[labels_[id]] = id;
}

std::uint32_t WordSegmenter::child(std::uint32_t node, char32_t c) const {
    // Characters above U+FFFF at the root fall through to the search below.
    if (node == 0 && c < 0x10000) return root_bmp_[c];
    std::uint32_t lo = first_child_[node];
    std::uint32_t hi = first_child_[node + 1];
    // Up to 8 children are scanned in turn; larger sets use binary search, which needs each node's
    // labels sorted ascending.
    if (hi - lo <= 8) {
        for (; lo < hi; ++lo)
            if (labels_[lo] == c) return lo;
        return 0;
    }
    const auto* first = labels_.data() + lo;
    const auto* last = labels_.data() + hi;
    const auto* it = std::lower_bound(first, last, static_cast<std::uint32_t>(c));
    return it != last && *it == c ? static_cast<std::uint32_t>(it - labels_.data()) : 0;
}

std::uint32_t WordSegmenter::find(std::span<const char32_t> word) const {
    std::uint32_t node = 0;
    for (char32_t c : word) {
        node = child(node, c);
        if (node == 0) return 0;
    }
    return node;
}

bool WordSegmenter::is_word(std::string_view word) const {
    std::vector<char32_t> cps;
    std::vector<std::uint32_t> offsets;
    decode(word, cps, offsets);
    if (cps.empty()) return false;
    auto node = find(cps);
    return node != 0 && node_freq_[node] != 0;
}

// A piece longer than two characters is preceded by each known two-character window, and one
// longer than three by each known three-character window, all before the whole piece: for ABCD
// with AB and BCD known, AB, BCD, ABCD.
void WordSegmenter::emit(Scratch& s, std::size_t begin, std::size_t end) const {
    const std::size_t len = end - begin;
    auto piece = [&](std::size_t a, std::size_t b) {
        s.out->push_back(s.text.substr(s.offsets[a], s.offsets[b] - s.offsets[a]));
    };
    auto known = [&](std::size_t a, std::size_t n) {
        auto node = find(std::span<const char32_t>(s.cps.data() + a, n));
        return node != 0 && node_freq_[node] != 0;
    };
    if (len > 2)
        for (std::size_t i = begin; i + 2 <= end; ++i)
            if (known(i, 2)) piece(i, i + 2);
    if (len > 3)
        for (std::size_t i = begin; i + 3 <= end; ++i)
            if (known(i, 3)) piece(i, i + 3);
    piece(begin, end);
}

void WordSegmenter::cut_block(Scratch& s, std::size_t begin, std::size_t end) const {
    // Best route from the right: for each start, the dictionary word ending at x that
    // maximises weight + route(x + 1); equal scores go to the longer word.
    s.score[end] = 0.0;
    // k runs from end - 1 down to begin so score[i + 1] is final before it is read; score[k] is
    // the best total weight of the block from k on.
    for (std::size_t k = end; k-- > begin;) {
        bool found = false;
        double best = 0;
        std::size_t best_last = k;
        std::uint32_t node = child(0, s.cps[k]);
        // Follows the trie along the text from k, so each dictionary word starting at k is tried,
        // up to those ending at end - 1.
        for (std::size_t i = k; node != 0;) {
            if (auto fi = node_freq_[node]; fi != 0) {
                double cand = weight_[fi] + s.score[i + 1];
                // Using >= lets a later, longer word win a tie.
                if (!found || cand >= best) {
                    best = cand;
                    best_last = i;
                    found = true;
                }
            }
            if (++i >= end) break;
            node = child(node, s.cps[i]);
        }
        // No word starts at k: the character stands alone with unknown_weight_, and best_last
        // stays k.
        if (!found) best = unknown_weight_ + s.score[k + 1];
        s.score[k] = best;
        s.last[k] = static_cast<std::uint32_t>(best_last);
    }
    // Single ASCII letters and digits that the route leaves alone are joined into one piece.
    std::size_t run = end;  // start of the pending ASCII run, end = none
    // Follows the chosen route from begin, since last[x] + 1 is where the next word starts; if the
    // route leaves a and b of "ab" single, they are emitted as one piece "ab".
    for (std::size_t x = begin; x < end;) {
        std::size_t y = s.last[x] + std::size_t{1};
        if (y - x == 1 && is_ascii_alnum(s.cps[x])) {
            if (run == end) run = x;
        } else {
            if (run != end) {
                emit(s, run, x);
                run = end;
            }
            emit(s, x, y);
        }
        x = y;
    }
    if (run != end) emit(s, run, end);
}

void WordSegmenter::cut_for_search(std::string_view text, std::vector<std::string_view>& out) const {
    // Each thread gets its own buffers, while the shared instance itself is only read.
    thread_local Scratch s;
    s.text = text;
    s.out = &out;
    decode(text, s.cps, s.offsets);
    const std::size_t n = s.cps.size();
    // score and last need one slot past the last character for score[end] = 0.
    if (s.score.size() < n + 1) {
        s.score.resize(n + 1);
        s.last.resize(n + 1);
    }
    for (std::size_t i = 0; i < n;) {
        if (in_route_block(s.cps[i])) {
            std::size_t j = i + 1;
            while (j < n && in_route_block(s.cps[j])) ++j;
            cut_block(s, i, j);
            i = j;
        } else {
            // Outside the route every character stands alone; CR LF stays one piece.
            std::size_t j = (s.cps[i] == '\r' && i + 1 < n && s.cps[i + 1] == '\n') ? i + 2 : i + 1;
            emit(s, i, j);
            i = j;
        }
    }
    // Clearing these leaves the thread's scratch with no reference to the caller's text or vector
    // after return.
    s.out = nullptr;
    s.text = {};
}

std::vector<std::string_view> WordSegmenter::cut_for_search(std::string_view text) const {
    std::vector<std::string_view> out;
    cut_for_search(text, out);
    return out;
}

}  // namespace quinlet::player::manual_search
