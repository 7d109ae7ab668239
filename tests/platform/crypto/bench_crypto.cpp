// Our strict base64 decoder against OpenSSL's lenient EVP_DecodeBlock on a 512 KiB chunk
// (the largest manual chunk), and the SHA-256 hasher fed in 64 KiB pieces.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/sha256.hpp"

namespace {

using namespace quinlet::platform;

// Built once and shared by both decoders: 512 KiB / 4 * 3 is 393216 random bytes, a multiple of 3,
// so they encode to exactly 512 KiB of base64 with no padding.
const std::string& chunk_text() {
    static const std::string text = base64_encode(random_bytes(512 * 1024 / 4 * 3));
    return text;
}

void BM_Base64DecodeOurs(benchmark::State& state) {
    const std::string& text = chunk_text();
    for (auto _ : state) {
        auto decoded = base64_decode(text);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeOurs);

void BM_Base64DecodeOpenssl(benchmark::State& state) {
    const std::string& text = chunk_text();
    // The output buffer holds the whole decode at 3 bytes per 4 characters and is allocated
    // outside the timed loop.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    for (auto _ : state) {
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeOpenssl);

void BM_Base64Encode(benchmark::State& state) {
    // 384 KiB encodes to the same 512 KiB the decoders read; throughput is counted on input bytes.
    const auto bytes = random_bytes(384 * 1024);
    for (auto _ : state) {
        auto text = base64_encode(bytes);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Sha256Streamed(benchmark::State& state) {
    const auto bytes = random_bytes(16 * 1024 * 1024);
    for (auto _ : state) {
        Sha256 hasher;
        // 16 MiB is fed as 256 slices of 64 KiB, with a fresh hasher for each iteration.
        for (std::size_t pos = 0; pos < bytes.size(); pos += 64 * 1024) {
            hasher.update(std::span(bytes).subspan(pos, 64 * 1024));
        }
        benchmark::DoNotOptimize(hasher.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Streamed);

}  // namespace

BENCHMARK_MAIN();
