/*
 * Fills buffers from OpenSSL's generator, and from the kernel's getrandom for whatever is left if
 * OpenSSL fails. The other functions here draw their bytes through random_bytes. Alphanumeric
 * strings use rejection sampling on 32-bit words. UUIDs get their version and variant bits set
 * after the random fill.
 */
#include "platform/crypto/random.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <openssl/rand.h>
#include <sys/random.h>

namespace quinlet::platform {
namespace {

constexpr std::string_view alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The kernel's generator, for the rare case where OpenSSL's per-thread generator cannot answer.
void getrandom_all(std::span<std::uint8_t> out) {
    // getrandom may return fewer bytes than asked, so the loop runs until all are filled; EINTR
    // just retries.
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no entropy at all: nothing random can be made safely
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    // OpenSSL 3 keeps one generator per thread, seeded from the operating system.
    std::size_t done = 0;
    while (done < out.size()) {
        // Each call is capped at 2^30 bytes so the length fits the int parameter of RAND_bytes.
        const std::size_t n = std::min<std::size_t>(out.size() - done, 1 << 30);
        if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
            // Bytes already filled stay as they are; only the rest comes from the kernel.
            getrandom_all(out.subspan(done));
            return;
        }
        done += n;
    }
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    random_bytes(out);
    return out;
}

std::uint32_t random_u32() {
    std::uint8_t b[4];
    random_bytes(b);
    // Byte 0 becomes the top eight bits of the word.
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

std::string random_alphanumeric(std::size_t count, const std::function<std::uint32_t()>& next_word) {
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        const std::uint32_t word = next_word();
        // 0xF8000000 is 62 << 26, so kept words shift down to 0..61; 0x04000000 >> 26 = 1 picks
        // 'B'.
        if (word >= 0xF8000000u) continue;  // keeps the 62 characters equally likely
        out.push_back(alphanumeric[word >> 26]);
    }
    return out;
}

std::string random_alphanumeric(std::size_t count) {
    return random_alphanumeric(count, [] { return random_u32(); });
}

model::Uuid uuid_v4() {
    model::Uuid uuid;
    random_bytes(uuid.bytes);
    // Sets the top nibble of byte 6 to 4, the version.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to 10, the variant.
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

}  // namespace quinlet::platform
