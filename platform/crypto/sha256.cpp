/*
 * Wraps an OpenSSL digest context behind an opaque pointer for streamed SHA-256, and offers
 * one-shot helpers built on EVP_Digest. The hasher creates its context in the constructor and
 * hands it over on move. A moved-from hasher recreates its context when used again. finish
 * re-initializes the context so that hashing can start over.
 */
#include "platform/crypto/sha256.hpp"

#include <new>
#include <utility>

#include <openssl/evp.h>

namespace quinlet::platform {
namespace {

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Only allocation can make these fail; treat it as the allocation failure it is.
EVP_MD_CTX* new_ctx() {
    // EVP_MD_CTX_free accepts null, so this one branch covers both failures.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
    return ctx;
}

}  // namespace

Sha256::Sha256() : ctx_(new_ctx()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        // This hasher's own context is freed before it takes the other's, so neither leaks.
        EVP_MD_CTX_free(as_ctx(ctx_));
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (ctx_ == nullptr) ctx_ = new_ctx();  // a moved-from hasher starts over
    if (!bytes.empty()) EVP_DigestUpdate(as_ctx(ctx_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
    if (ctx_ == nullptr) ctx_ = new_ctx();
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len);
    // Resets the context so the next update begins a new digest.
    EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr);
    return out;
}

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes) {
    Sha256Digest out{};
    unsigned int len = 0;
    // The one-shot path makes no hasher, and its failure is treated as an allocation failure, as
    // in new_ctx.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return out;
}

Sha256Digest sha256_digest(std::string_view bytes) {
    return sha256_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quinlet::platform
