#pragma once
// Layout of the compiled segmenter dictionary, shared by the build-time compiler and the reader.
// After the header, in this order: u64 freqs[freq_count] (freqs[0] == 0),
// u32 labels[node_count], u32 first_child[node_count + 1], u32 node_freq[node_count].
// Node 0 is the root; node i's children are first_child[i] .. first_child[i + 1], sorted by label.
#include <cstdint>

namespace quinlet::player::manual_search::dictionary_format {

inline constexpr char magic[8] = {'Q', 'S', 'E', 'G', 'D', 'I', 'C', '1'};

struct Header {
    char magic[8];
    std::uint64_t total;  // sum of every entry's frequency
    std::uint32_t node_count;
    std::uint32_t freq_count;
};
static_assert(sizeof(Header) == 24);

}  // namespace quinlet::player::manual_search::dictionary_format
