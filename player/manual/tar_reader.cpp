/*
 * Reads a tar stream from a ByteSource one 512-byte block at a time, turning each header into a
 * TarEntry and leaving the entry's data in the stream for read_data. next first skips whatever
 * data and padding the caller left unread, then reads headers. GNU long-name ('L') and long-link
 * ('K') records and PAX ('x') records are folded into the header that follows them within the same
 * call. remaining_ and padding_ carry the current entry's position between next and read_data, and
 * finished_ makes every later call report the end.
 */
#include "player/manual/tar_reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "text/try.hpp"

namespace quinlet::player {
namespace {

// Every header and every data area is counted in units of this size; data is padded up to a
// multiple of it.
constexpr std::size_t block_size = 512;
// Shared message for any stream that ends before a block, record or skip is complete.
constexpr const char* truncated = "unexpected end of tar archive";

// A view of a fixed-width header field with no trimming; callers strip NULs or blanks themselves.
std::string_view field(const std::array<std::byte, 512>& block, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + offset, length};
}

// Cuts a name field at its first NUL; a field filled to its full width has none and is kept whole.
std::string_view until_nul(std::string_view text) {
    auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Octal with optional leading blanks and trailing blanks/NULs, or GNU base-256.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, const char* what) {
    auto bad = [&] { return std::unexpected(std::string("invalid ") + what + " in tar header"); };
    // A set high bit selects base-256. Only a first byte of exactly 0x80 is accepted, and the
    // remaining bytes are read big-endian: 80 00 .. 01 00 gives 256.
    if (!text.empty() && (static_cast<unsigned char>(text[0]) & 0x80) != 0) {
        if (static_cast<unsigned char>(text[0]) != 0x80) return bad();  // negative or unknown
        std::uint64_t value = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            // The value must fit in 56 bits before the shift, so the eighth byte of content can
            // never push it past 64 bits.
            if (value > (UINT64_MAX >> 8)) return bad();
            value = (value << 8) | static_cast<unsigned char>(text[i]);
        }
        return value;
    }
    // Octal path: "  17 \0" skips two blanks, reads 1 and 7 as 15, then accepts the trailing blank
    // and NUL.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
        // Refuses a value that would lose high bits when shifted by one more octal digit.
        if (value > (UINT64_MAX >> 3)) return bad();
        value = (value << 3) | static_cast<std::uint64_t>(text[i] - '0');
        any = true;
    }
    // Anything after the digits except blanks and NULs, such as an '8' or a letter, makes the
    // whole field invalid.
    for (; i < text.size(); ++i) {
        if (text[i] != ' ' && text[i] != '\0') return bad();
    }
    // A field of only blanks and NULs has no digit and is refused rather than read as 0.
    if (!any) return bad();
    return value;
}

// The checksum covers all 512 bytes with its own eight bytes (148 to 155) counted as spaces, as
// the format requires when the header was written. The two sums differ only when the block has
// bytes of 0x80 or above.
bool checksum_matches(const std::array<std::byte, 512>& block, std::uint64_t stored) {
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < block_size; ++i) {
        unsigned char byte = (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
        unsigned_sum += byte;
        signed_sum += static_cast<signed char>(byte);
    }
    // Some old writers summed signed chars; accept either as other readers do.
    return stored == unsigned_sum || static_cast<std::int64_t>(stored) == signed_sum;
}

// Only the PAX keywords this reader applies are kept; all other keywords are parsed for their
// framing and then dropped.
struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
};

// Each record is "LEN KEY=VALUE\n" where LEN counts the whole record, its own digits and the
// newline included. "13 path=a/bc\n" gives length 13, i 2 and the record "path=a/bc". A later
// record for the same keyword replaces an earlier one.
std::expected<void, std::string> parse_pax(std::string_view data, PaxValues& out) {
    auto bad = [] { return std::unexpected(std::string("malformed PAX extended header")); };
    while (!data.empty()) {
        std::size_t length = 0, i = 0;
        for (; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i) {
            // Stops the digit loop once the length already exceeds the remaining data, so a long
            // run of digits cannot overflow size_t.
            if (length > data.size()) return bad();
            length = length * 10 + static_cast<std::size_t>(data[i] - '0');
        }
        // Needs at least one digit, a space after the digits, room for more than the length and
        // space, a record that fits in the data, and a newline as its last byte.
        if (i == 0 || i >= data.size() || data[i] != ' ' || length <= i + 1 || length > data.size() ||
            data[length - 1] != '\n') {
            return bad();
        }
        std::string_view record = data.substr(i + 1, length - i - 2);
        auto eq = record.find('=');
        if (eq == std::string_view::npos) return bad();
        std::string_view key = record.substr(0, eq);
        std::string_view value = record.substr(eq + 1);
        if (key == "path") {
            // An empty value removes the keyword.
            if (value.empty())
                out.path.reset();
            else
                out.path = std::string(value);
        } else if (key == "size") {
            std::uint64_t size = 0;
            if (value.empty()) return bad();
            for (char c : value) {
                // The bound keeps size * 10 + 9 within 64 bits; any non-digit, a sign included, is
                // malformed.
                if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return bad();
                size = size * 10 + static_cast<std::uint64_t>(c - '0');
            }
            out.size = size;
        }
        // Moves to the next record; data ends empty only when the records tile it exactly.
        data.remove_prefix(length);
    }
    return {};
}

}  // namespace

// Loops because a ByteSource read may return fewer bytes than asked. No bytes at all is a clean
// end (false), while a partial block is a truncated archive.
std::expected<bool, std::string> TarReader::read_block(std::array<std::byte, 512>& block) {
    std::size_t have = 0;
    while (have < block_size) {
        const std::size_t got = QUINLET_TRY(source_.read(std::span(block).subspan(have)));
        if (got == 0) break;
        have += got;
    }
    if (have == 0) return false;
    if (have < block_size) return std::unexpected(std::string(truncated));
    return true;
}

// Discards bytes in 16 KiB reads; a zero read before count reaches 0 means the archive was
// truncated.
std::expected<void, std::string> TarReader::skip(std::uint64_t count) {
    std::array<std::byte, 16 * 1024> scratch;
    while (count > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
        const std::size_t got = QUINLET_TRY(source_.read(std::span(scratch).first(want)));
        if (got == 0) return std::unexpected(std::string(truncated));
        count -= got;
    }
    return {};
}

// The size limit is checked before the string is allocated, so a forged size cannot force a large
// allocation. After the data, the padding to the next block is skipped: a 700-byte record is
// followed by (512 - 188) % 512 = 324 bytes, ending on 1024.
std::expected<std::string, std::string> TarReader::read_record(std::uint64_t size) {
    if (size > max_metadata_record) return std::unexpected(std::string("tar metadata record too large"));
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t have = 0;
    while (have < data.size()) {
        const std::size_t got = QUINLET_TRY(source_.read(std::as_writable_bytes(std::span(data)).subspan(have)));
        if (got == 0) return std::unexpected(std::string(truncated));
        have += got;
    }
    if (auto pad = (block_size - size % block_size) % block_size; pad != 0) QUINLET_TRY(skip(pad));
    return data;
}

// Metadata records are read inside this call's loop, so a long name or PAX value applies only to
// the next ordinary header. Any error may leave the stream mid-entry.
std::expected<std::optional<TarEntry>, std::string> TarReader::next() {
    if (finished_) return std::nullopt;
    // Lets callers call next without having read the previous entry's data; remaining_ and
    // padding_ are both 0 on the first call.
    QUINLET_TRY(skip(remaining_ + padding_));
    remaining_ = padding_ = 0;

    std::optional<std::string> long_name;
    PaxValues pax;
    bool pending_metadata = false;
    std::array<std::byte, 512> block;
    for (;;) {
        // A stream that ends right after a metadata record has a header still owed, so it counts
        // as truncated rather than as a clean end.
        if (!QUINLET_TRY(read_block(block))) {
            if (pending_metadata) return std::unexpected(std::string(truncated));
            finished_ = true;
            return std::nullopt;
        }
        // The first all-zero block ends the archive; whatever follows it, the usual second zero
        // block included, is never read.
        if (std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; })) {
            finished_ = true;
            return std::nullopt;
        }
        // A checksum field that does not parse is reported the same way as a wrong sum.
        auto stored = parse_number(field(block, 148, 8), "checksum");
        if (!stored || !checksum_matches(block, *stored)) {
            return std::unexpected(std::string("tar header checksum mismatch"));
        }
        const std::uint64_t size = QUINLET_TRY(parse_number(field(block, 124, 12), "size"));
        // The type flag is the single byte at offset 156.
        char type = static_cast<char>(block[156]);

        // A long link ('K') is read and dropped only to keep the stream aligned; it still marks
        // metadata as pending.
        if (type == 'L' || type == 'K') {
            auto record = QUINLET_TRY(read_record(size));
            if (type == 'L') {
                // Writers end the name with one NUL; any further NUL is part of the name
                // and is left for the path rules to refuse.
                if (!record.empty() && record.back() == '\0') record.pop_back();
                long_name = std::move(record);
            }
            pending_metadata = true;
            continue;
        }
        // PAX global headers ('g') are not handled here and reach the caller as entries with their
        // type flag.
        if (type == 'x') {
            const auto record = QUINLET_TRY(read_record(size));
            QUINLET_TRY(parse_pax(record, pax));
            pending_metadata = true;
            continue;
        }

        TarEntry entry;
        entry.type = type;
        // A PAX size overrides the octal size field, which allows sizes the 12-byte field cannot
        // hold.
        entry.size = pax.size.value_or(size);
        // A GNU long name wins over a PAX path, and either wins over the header's own name fields.
        if (long_name) {
            entry.path = std::move(*long_name);
        } else if (pax.path) {
            entry.path = std::move(*pax.path);
        } else {
            std::string_view name = until_nul(field(block, 0, 100));
            std::string_view magic = field(block, 257, 8);
            std::string_view prefix = until_nul(field(block, 345, 155));
            // Only POSIX ustar has a prefix field; GNU keeps other data there.
            if (magic.substr(0, 6) == std::string_view("ustar\0", 6) && !prefix.empty()) {
                entry.path = std::string(prefix) + "/" + std::string(name);
            } else {
                entry.path = std::string(name);
            }
        }
        // Data and padding are kept for read_data and for the skip at the start of the next call:
        // a 1-byte entry has 511 bytes of padding, a 512-byte entry none.
        remaining_ = entry.size;
        padding_ = (block_size - entry.size % block_size) % block_size;
        return entry;
    }
}

// Never reads past the current entry: the request is cut to what remains, and 0 is returned once
// the entry is fully read.
std::expected<std::size_t, std::string> TarReader::read_data(std::span<std::byte> out) {
    if (remaining_ == 0 || out.empty()) return 0;
    if (out.size() > remaining_) out = out.first(static_cast<std::size_t>(remaining_));
    auto got = source_.read(out);
    // A failed read is passed on unchanged, leaving remaining_ as it was.
    if (!got) return got;
    if (*got == 0) {
        // The stream ended inside the entry; nothing more can follow.
        remaining_ = padding_ = 0;
        finished_ = true;
        return 0;
    }
    remaining_ -= *got;
    return got;
}

}  // namespace quinlet::player
