/*
 * Feeds a hand-built tar stream from memory to TarReader to check GNU long-name records. A header
 * helper writes single 512-byte blocks with a correct checksum, and padded rounds a record up to
 * whole blocks. Each case is a long-name block, its padded name, a short real header and two zero
 * blocks, so next() should return one entry and then the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "player/manual/tar_reader.hpp"

namespace quinlet::player {
namespace {

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string data) : data_(std::move(data)) {}
    std::expected<std::size_t, std::string> read(std::span<std::byte> out) override {
        // Copies at most what is left and returns 0 once the data is used up; TarReader needs that
        // to see end of input.
        std::size_t n = std::min(out.size(), data_.size() - at_);
        std::memcpy(out.data(), data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t at_ = 0;
};

// One GNU-style header block with a valid checksum.
std::string header(std::string_view name, char type, std::size_t size) {
    std::string block(512, '\0');
    // Name at 0, mode at 100 and size at 124 as octal text, type at 156, and the magic at 257.
    block.replace(0, name.size(), name);
    std::snprintf(&block[100], 8, "%07o", 0644u);
    std::snprintf(&block[124], 12, "%011zo", size);
    block[156] = type;
    std::memcpy(&block[257], "ustar  ", 8);
    // The checksum is the byte sum with its own 8 bytes counted as spaces. It is then written as
    // six octal digits and a NUL, leaving the last byte a space.
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    std::snprintf(&block[148], 7, "%06o", sum);
    return block;
}

std::string padded(std::string data) {
    // Rounds up to whole 512-byte blocks, so 10 bytes become 512 and 0 stays 0.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

TEST(TarReader, GnuLongNameLosesOnlyItsFinalNul) {
    std::pair<std::string, std::string> cases[] = {
        {std::string("docs/a.md\0", 10), "docs/a.md"},
        {"docs/a.md", "docs/a.md"},
        // A second NUL belongs to the name, so the path rules refuse it.
        {std::string("docs/a.md\0\0", 11), std::string("docs/a.md\0", 10)},
    };
    for (const auto& [record, path] : cases) {
        // The 1024 zero bytes are the two empty blocks that end the archive.
        MemorySource source(header("././@LongLink", 'L', record.size()) + padded(record) + header("short", '0', 0) +
                            std::string(1024, '\0'));
        TarReader tar(source);
        auto entry = tar.next();
        ASSERT_TRUE(entry) << entry.error();
        ASSERT_TRUE(*entry);
        // The name from the 'L' record replaces "short", with one trailing NUL removed.
        EXPECT_EQ((*entry)->path, path);
        auto end = tar.next();
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
    }
}

}  // namespace
}  // namespace quinlet::player
