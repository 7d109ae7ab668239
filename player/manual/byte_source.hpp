#pragma once
// A pull-style byte stream: the archive pipeline (file -> zstd -> budget -> tar)
// is built from these so that nothing is ever held whole in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quinlet::player {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes; 0 means the end of the stream.
    virtual std::expected<std::size_t, std::string> read(std::span<std::byte> out) = 0;
};

// Takes at most `limit` bytes from `inner`, then reports the end of the stream.
class BudgetSource final : public ByteSource {
public:
    BudgetSource(ByteSource& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
    std::expected<std::size_t, std::string> read(std::span<std::byte> out) override {
        if (left_ == 0 || out.empty()) return 0;
        if (out.size() > left_) out = out.first(static_cast<std::size_t>(left_));
        auto got = inner_.read(out);
        if (got) left_ -= *got;
        return got;
    }
    bool exhausted() const { return left_ == 0; }

private:
    ByteSource& inner_;
    std::uint64_t left_;
};

}  // namespace quinlet::player
