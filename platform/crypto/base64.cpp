/*
 * Encodes bytes as standard padded base64 through OpenSSL and decodes it with lookup tables built
 * at compile time. The decoder checks the length first and decodes every quantum but the last
 * through four pre-shifted tables. It then handles the last quantum on its own, for padding and
 * leftover bits. Any failure returns a text naming an offset, never partial output.
 */
#include "platform/crypto/base64.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <openssl/evp.h>

namespace quinlet::platform {
namespace {

// Maps each byte value to its 6-bit index in the alphabet, or to -1 for bytes outside it, '='
// included.
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto decode_table = make_decode_table();

// The six bits of each position already shifted into place, so that a quantum is four loads
// and three ORs; a byte outside the alphabet sets a bit above the 24 data bits.
constexpr std::uint32_t invalid_flag = 0x01000000;

// Row p holds each byte's value shifted left by 18 - 6p, so 'B' (value 1) is 1 << 18 in row 0 and
// 1 in row 3.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_shifted_tables() {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::size_t position = 0; position < 4; ++position) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::int8_t value = decode_table[byte];
            tables[position][byte] =
                value < 0 ? invalid_flag : static_cast<std::uint32_t>(value) << (18 - 6 * position);
        }
    }
    return tables;
}

constexpr auto shifted_tables = make_shifted_tables();

std::string invalid_byte(std::string_view text, std::size_t offset) {
    return "Invalid base64 byte " + std::to_string(static_cast<unsigned char>(text[offset])) + " at offset " +
           std::to_string(offset);
}

// Names the first byte of the quantum at `start` that is outside the alphabet.
std::string first_invalid(std::string_view text, std::size_t start, std::size_t count) {
    // Only the given bytes are scanned; '=' gets its own text because inside a quantum it is wrong
    // only by its position.
    for (std::size_t i = start; i < start + count; ++i) {
        if (decode_table[static_cast<unsigned char>(text[i])] < 0) {
            if (text[i] == '=') return "Invalid base64 padding at offset " + std::to_string(i);
            return invalid_byte(text, i);
        }
    }
    return invalid_byte(text, start);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Five bytes need (5 + 2) / 3 * 4 = 8 characters plus the zero, so 9; the resize after the
    // loop drops the zero.
    out.resize((bytes.size() + 2) / 3 * 4 + 1);  // EVP_EncodeBlock adds a terminating zero
    // EVP_EncodeBlock takes an int length: feed it whole groups of three bytes at a time.
    constexpr std::size_t chunk = 3 * (std::size_t{1} << 24);
    std::size_t written = 0;
    // Each chunk is a multiple of three bytes, so only the last one can carry padding, and its 4 *
    // 2^24 characters fit an int; the zero written after one chunk is overwritten by the next.
    for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - pos);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            bytes.data() + pos, static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        // Report a stray byte first: it says more than the length does.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (decode_table[c] < 0 && c != '=') return std::unexpected(invalid_byte(text, i));
        }
        // Reached only when every byte is in the alphabet or is '=', so the length is the fault.
        return std::unexpected("Invalid base64 length " + std::to_string(text.size()));
    }
    std::vector<std::uint8_t> out;
    // Empty input decodes to no bytes; without this, last would wrap below zero.
    if (text.empty()) return out;
    // Sized for full quanta, then trimmed by the one or two bytes that padding stands for.
    out.resize(text.size() / 4 * 3);

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // Every quantum before last is decoded in the loop and needs four alphabet bytes, so a '='
    // there fails as padding.
    const std::size_t last = text.size() - 4;
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < last; i += 4) {
        const std::uint32_t v = shifted_tables[0][in[i]] | shifted_tables[1][in[i + 1]] | shifted_tables[2][in[i + 2]] |
                                shifted_tables[3][in[i + 3]];
        // One test catches a bad byte among all four, since the flag bit survives the ORs;
        // first_invalid then finds which byte it was.
        if (v & invalid_flag) return std::unexpected(first_invalid(text, i, 4));
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        o += 3;
    }

    // The final quantum may end in "=" or "==".
    std::size_t data_chars = 4;
    // "QQ==" gives 2 data characters and "TWE=" gives 3; "A===" also gives 2, and its '=' at
    // offset 1 then fails as padding.
    if (in[last + 3] == '=') data_chars = in[last + 2] == '=' ? 2 : 3;
    const std::int32_t a = decode_table[in[last]];
    const std::int32_t b = decode_table[in[last + 1]];
    // Padding positions count as zero, so they neither trip the sign test nor add bits.
    const std::int32_t c = data_chars >= 3 ? decode_table[in[last + 2]] : 0;
    const std::int32_t d = data_chars == 4 ? decode_table[in[last + 3]] : 0;
    // A byte outside the alphabet gives -1, which makes the OR negative.
    if ((a | b | c | d) < 0) return std::unexpected(first_invalid(text, last, data_chars));
    const std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    // The canonical form needs the leftover bits to be zero: "QQ==" yields the one byte 0x40, but
    // in "QR==" the 'R' (17) sets bit 12 and fails.
    if (data_chars == 2 && (v & 0xFFFF) != 0) {
        return std::unexpected("Invalid base64 trailing bits at offset " + std::to_string(last + 1));
    }
    if (data_chars == 3 && (v & 0xFF) != 0) {
        return std::unexpected("Invalid base64 trailing bits at offset " + std::to_string(last + 2));
    }
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (data_chars >= 3) *o++ = static_cast<std::uint8_t>(v >> 8);
    if (data_chars == 4) *o++ = static_cast<std::uint8_t>(v);
    // Drops the unused bytes reserved for a padded quantum: "TWE=" keeps two of its three.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace quinlet::platform
