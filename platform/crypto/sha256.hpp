#pragma once
// SHA-256 over bytes, one-shot or streamed, and the lower-case hex text of a digest.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quinlet::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental hasher for input that does not fit in memory at once (a manual archive).
// Move-only; `finish` may be called once, after which the hasher starts over.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Sha256Digest finish();

private:
    void* ctx_;  // EVP_MD_CTX, kept out of this header
};

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes);
Sha256Digest sha256_digest(std::string_view bytes);

}  // namespace quinlet::platform
