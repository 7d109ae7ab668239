#pragma once
// Streaming tar reader: POSIX ustar headers plus GNU long-name/long-link records
// and PAX extended headers. Every other entry (links, folders, devices, PAX global
// headers, ...) is handed to the caller with its type flag so it can refuse it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "player/manual/byte_source.hpp"

namespace quinlet::player {

struct TarEntry {
    char type = '0';   // the header's type flag ('\0' for old regular files)
    std::string path;  // raw bytes: long name, else PAX path, else ustar prefix/name
    std::uint64_t size = 0;

    bool is_regular() const { return type == '0' || type == '\0'; }
};

class TarReader {
public:
    // Long names and PAX records larger than this are refused: a path longer
    // than the manual rules allow could never be extracted anyway.
    static constexpr std::uint64_t max_metadata_record = 64 * 1024;

    explicit TarReader(ByteSource& source) : source_(source) {}

    // The next entry, or none after the end-of-archive block or at the end of
    // the stream between entries. Skips whatever is left of the previous entry.
    std::expected<std::optional<TarEntry>, std::string> next();

    // Reads the current entry's data; 0 once it is all read or the stream ended.
    std::expected<std::size_t, std::string> read_data(std::span<std::byte> out);

private:
    std::expected<bool, std::string> read_block(std::array<std::byte, 512>& block);
    std::expected<void, std::string> skip(std::uint64_t count);
    std::expected<std::string, std::string> read_record(std::uint64_t size);

    ByteSource& source_;
    std::uint64_t remaining_ = 0;  // data bytes of the current entry not yet read
    std::uint64_t padding_ = 0;    // padding after the current entry's data
    bool finished_ = false;
};

}  // namespace quinlet::player
