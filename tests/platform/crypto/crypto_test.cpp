/*
 * Checks the platform crypto helpers against fixed vectors and properties. It covers SHA-256
 * one-shot and streamed, and strict standard base64 whose errors name the bad byte or offset. The
 * alphanumeric generator is tested on a fixed word sequence, UUID v4 bits under concurrent
 * generation, and whether random_bytes fills its whole buffer. Tests that can inject inputs get
 * exact results. The tests that use the system generator rely on loose thresholds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/sha256.hpp"
#include "text/text.hpp"

namespace quinlet::platform {
namespace {

// Hex of the one-shot digest; the streamed and moved hashers are compared against it.
std::string hex_of(std::string_view text) { return text::lower_hex(sha256_digest(text)); }

TEST(Sha256, KnownDigests) {
    const struct {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_of(c.input), c.digest) << c.input.size();
}

TEST(Sha256, StreamedInPiecesMatchesOneShot) {
    std::string data(300000, '\0');
    // The pattern depends on both low and high bits of the index, so no two pieces are alike.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 7));
    const auto expected = sha256_digest(data);

    Sha256 hasher;
    std::size_t pos = 0;
    // Piece sizes grow 1, 4, 13, 40, 121 and so on, crossing SHA-256's 64-byte block boundary at
    // many offsets; the last piece is cut to what is left.
    for (std::size_t step = 1; pos < data.size(); step = step * 3 + 1) {
        const std::size_t n = std::min(step, data.size() - pos);
        hasher.update(std::string_view(data).substr(pos, n));
        pos += n;
    }
    // An empty update must leave the state unchanged.
    hasher.update(std::string_view{});
    EXPECT_EQ(hasher.finish(), expected);

    // After finish the hasher starts over.
    hasher.update("abc");
    EXPECT_EQ(text::lower_hex(hasher.finish()), hex_of("abc"));
}

TEST(Sha256, MovedHasherKeepsItsState) {
    Sha256 a;
    a.update("ab");
    Sha256 b = std::move(a);
    b.update("c");
    EXPECT_EQ(text::lower_hex(b.finish()), hex_of("abc"));
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 300; ++n) {
        const auto encoded = base64_encode(bytes);
        // Every encoding is padded to a multiple of 4 characters.
        EXPECT_EQ(encoded.size() % 4, 0u);
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, bytes);
        // A byte is added after each check, so the first round covers empty input and the last
        // covers 299 bytes, with values running down from 255.
        bytes.push_back(static_cast<std::uint8_t>(255 - n));
    }
    // These inputs produce only the two non-alphanumeric characters of the standard alphabet, plus
    // padding.
    EXPECT_EQ(base64_encode(std::string_view("\xff\xfe\xfd", 3)), "//79");
    EXPECT_EQ(base64_encode(std::string_view("\xfb\xef", 2)), "++8=");
}

TEST(Base64, RefusesAnythingButCanonicalStandardBase64) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"Zg", "Invalid base64 length 2"},
        {"Zg=", "Invalid base64 length 3"},
        {"Zm9vY", "Invalid base64 length 5"},
        {"Zm9v\n", "Invalid base64 byte 10 at offset 4"},
        {"Zm9v\nZm9v", "Invalid base64 byte 10 at offset 4"},
        {"Zm9v\r\n", "Invalid base64 byte 13 at offset 4"},
        {" Zm9v", "Invalid base64 byte 32 at offset 0"},
        {"Zm 9v", "Invalid base64 byte 32 at offset 2"},
        {"Zm9v-_==", "Invalid base64 byte 45 at offset 4"},  // URL-safe alphabet
        {"Zm9v\xc3\xa9Q=", "Invalid base64 byte 195 at offset 4"},
        {std::string("Zm\0v", 4), "Invalid base64 byte 0 at offset 2"},
        {"Zh==", "Invalid base64 trailing bits at offset 1"},
        {"Zm9=", "Invalid base64 trailing bits at offset 2"},
        {"Zg==Zg==", "Invalid base64 padding at offset 2"},
        {"Z===", "Invalid base64 padding at offset 1"},
        {"====", "Invalid base64 padding at offset 0"},
        {"Zm=v", "Invalid base64 padding at offset 2"},
        {"Zm9vYg=A", "Invalid base64 padding at offset 6"},
        {"Zg=====", "Invalid base64 length 7"},
        {"Zm9vYg", "Invalid base64 length 6"},  // padding left out
    };
    // As the cases show, a bad byte is reported ahead of a bad length: Zm9v plus a newline is five
    // long yet names byte 10 at offset 4.
    for (const auto& c : cases) {
        const auto decoded = base64_decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}

TEST(RandomAlphanumeric, MapsTopSixBitsAndRedrawsWordsPastTheLastWholeBlock) {
    const std::vector<std::uint32_t> words = {
        0xF8000000u,  // 62 * 2^26: drawn again
        0xFFFFFFFFu,  // drawn again
        0x00000000u,  // A
        0x03FFFFFFu,  // still A
        0x04000000u,  // B
        25u << 26,    // Z
        26u << 26,    // a
        52u << 26,    // 0
        0xF7FFFFFFu,  // 9
    };
    std::size_t next = 0;
    // The two words at or above 62 * 2^26 are skipped, so nine words give seven characters; the
    // top six bits index the 62 symbols, e.g. 26u << 26 gives index 26, a.
    EXPECT_EQ(random_alphanumeric(7, [&] { return words.at(next++); }), "AABZa09");
    EXPECT_EQ(next, words.size());
}

TEST(RandomAlphanumeric, DrawsFromTheSystemGenerator) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto text = random_alphanumeric(6);
        ASSERT_EQ(text.size(), 6u);
        EXPECT_TRUE(
            std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
        seen.insert(text);
    }
    // Fifty draws of six characters from 62 symbols should almost never repeat; allowing up to 4
    // repeats keeps the test from flaking.
    EXPECT_GT(seen.size(), 45u);
}

TEST(UuidV4, SetsVersionAndVariantAndDiffersAcrossThreads) {
    std::vector<model::Uuid> uuids(64);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads take interleaved indices t, t + 4 and so on, so each slot is written by
            // exactly one thread.
            for (std::size_t i = t; i < uuids.size(); i += 4) uuids[i] = uuid_v4();
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& uuid : uuids) {
        // The high nibble of byte 6 must hold version 4, and the top two bits of byte 8 the
        // variant 10 in binary.
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] >> 6, 2);
    }
    // The set drops duplicates, so its size is 64 only if every UUID differs.
    EXPECT_EQ(std::set<model::Uuid>(uuids.begin(), uuids.end()).size(), uuids.size());
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    // Every position must change at some point over a few draws; a short fill leaves zeros.
    std::vector<std::uint8_t> seen_nonzero(1000, 0);
    for (int round = 0; round < 8; ++round) {
        const auto bytes = random_bytes(seen_nonzero.size());
        ASSERT_EQ(bytes.size(), seen_nonzero.size());
        // After ORing eight rounds, a position stays zero only if it was zero every time; for a
        // random byte the chance is 2^-64.
        for (std::size_t i = 0; i < bytes.size(); ++i) seen_nonzero[i] |= bytes[i];
    }
    EXPECT_EQ(std::count(seen_nonzero.begin(), seen_nonzero.end(), 0), 0);
}

}  // namespace
}  // namespace quinlet::platform
