// Turns the segmenter's text dictionary ("word freq [tag]" a line) into the
// flat prefix trie that word_segmenter.cpp reads in place from the program image.
// The parse follows the text format strictly: any line it cannot read fails the build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "player/manual_search/dictionary_format.hpp"

namespace {

using quinlet::player::manual_search::dictionary_format::Header;

// Returns false for an invalid lead byte, a sequence cut short by the end of the string or a byte
// that is not a continuation byte. "é" as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
bool decode_utf8(std::string_view s, std::u32string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t n = 0;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            n = 4;
        } else
            return false;
        if (i + n > s.size()) return false;
        for (std::size_t j = 1; j < n; ++j) {
            auto c = static_cast<unsigned char>(s[i + j]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return true;
}

// Trims the six ASCII whitespace characters only; a line of nothing but whitespace becomes empty.
std::string_view strip_ascii_space(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Children are kept in an ordered map, so iterating over them visits labels in ascending order,
// which the renumbering relies on. A freq of 0 marks a node where no word ends.
struct Node {
    std::map<char32_t, std::uint32_t> children;
    std::uint64_t freq = 0;
};

// Writes the vector's raw bytes in host byte order, with no size prefix; the header's counts give
// the lengths.
template <typename T>
void put(std::ofstream& out, const std::vector<T>& v) {
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: compile_dictionary DICT.txt OUT.bin\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    // Node 0 is the root, the empty prefix.
    std::vector<Node> nodes(1);
    std::uint64_t total = 0;
    std::string line;
    std::u32string word;
    std::size_t lineno = 0;
    // A blank line has no space once stripped and so fails as "no frequency".
    while (std::getline(in, line)) {
        ++lineno;
        auto text = strip_ascii_space(line);
        // The word runs up to the first space and the frequency to the second; anything after the
        // second space, such as a tag, is ignored.
        auto sp = text.find(' ');
        if (sp == std::string_view::npos) {
            std::cerr << argv[1] << ":" << lineno << ": no frequency\n";
            return 1;
        }
        auto sp2 = text.find(' ', sp + 1);
        auto freq_text = text.substr(sp + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp - 1);
        // At most 12 digits keeps stoull below 10^12, far within 64 bits; a leading space (sp ==
        // 0) would mean an empty word.
        if (sp == 0 || freq_text.empty() || freq_text.size() > 12 ||
            !std::all_of(freq_text.begin(), freq_text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            !decode_utf8(text.substr(0, sp), word)) {
            std::cerr << argv[1] << ":" << lineno << ": unreadable entry\n";
            return 1;
        }
        std::uint64_t freq = std::stoull(std::string(freq_text));
        total += freq;  // repeated words count twice in the total, as the reference does
        // Walks the trie from the root by code point, adding a node for each label not yet
        // present.
        std::uint32_t at = 0;
        for (char32_t c : word) {
            auto it = nodes[at].children.find(c);
            if (it == nodes[at].children.end()) {
                auto id = static_cast<std::uint32_t>(nodes.size());
                nodes[at].children.emplace(c, id);
                nodes.emplace_back();
                at = id;
            } else {
                at = it->second;
            }
        }
        nodes[at].freq = freq;  // a later line for the same word wins
    }

    // Breadth-first renumbering keeps every node's children contiguous and sorted,
    // so first_child[i] .. first_child[i + 1] is node i's child range.
    std::vector<std::uint32_t> order{0};
    // The root has no label; 0 fills its slot so labels lines up with node numbers.
    std::vector<std::uint32_t> labels{0};
    // order grows while it is read, which makes this a breadth-first walk whose children are
    // appended in label order.
    for (std::size_t i = 0; i < order.size(); ++i)
        for (auto [c, id] : nodes[order[i]].children) {
            order.push_back(id);
            labels.push_back(static_cast<std::uint32_t>(c));
        }
    std::vector<std::uint32_t> first_child;
    first_child.reserve(order.size() + 1);
    // Children start at 1 because node 0, the root, is first. For a root with children 'a' and
    // 'b', where 'a' has child 'c', first_child is [1, 3, 4, 4, 4].
    std::uint32_t next = 1;
    for (auto id : order) {
        first_child.push_back(next);
        next += static_cast<std::uint32_t>(nodes[id].children.size());
    }
    first_child.push_back(next);

    // Frequencies are stored once each and nodes refer to them by index; index 0 holds 0 for nodes
    // that end no word.
    std::vector<std::uint64_t> freqs{0};
    std::unordered_map<std::uint64_t, std::uint32_t> freq_index{{0, 0}};
    std::vector<std::uint32_t> node_freq;
    node_freq.reserve(order.size());
    for (auto id : order) {
        auto f = nodes[id].freq;
        // emplace keeps the existing index when a frequency repeats, so only new values are
        // appended.
        auto [it, fresh] = freq_index.emplace(f, static_cast<std::uint32_t>(freqs.size()));
        if (fresh) freqs.push_back(f);
        node_freq.push_back(it->second);
    }

    Header h{};
    std::copy_n(quinlet::player::manual_search::dictionary_format::magic, sizeof h.magic, h.magic);
    h.total = total;
    h.node_count = static_cast<std::uint32_t>(order.size());
    h.freq_count = static_cast<std::uint32_t>(freqs.size());

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    put(out, freqs);
    put(out, labels);
    put(out, first_child);
    put(out, node_freq);
    // The stream's state is checked once after all writes; a failed open or any failed write shows
    // up here.
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
