#pragma once
// Streaming zstd decoding of a file, with a bounded window. Frames that follow
// one another decode as one stream; input that ends inside a frame is an error.
#include <memory>
#include <vector>

#include "platform/files/unique_fd.hpp"
#include "player/manual/byte_source.hpp"

namespace quinlet::player {

class ZstdFileSource final : public ByteSource {
public:
    static constexpr int window_log_max = 27;

    // Fails with the decoder's text.
    static std::expected<std::unique_ptr<ZstdFileSource>, std::string> open(platform::UniqueFd fd);
    ~ZstdFileSource() override;
    ZstdFileSource(const ZstdFileSource&) = delete;
    ZstdFileSource& operator=(const ZstdFileSource&) = delete;

    std::expected<std::size_t, std::string> read(std::span<std::byte> out) override;

private:
    ZstdFileSource(platform::UniqueFd fd, void* stream);

    platform::UniqueFd fd_;
    void* stream_;  // ZSTD_DStream
    std::vector<std::byte> input_;
    std::size_t input_pos_ = 0;
    std::size_t input_end_ = 0;
    bool input_eof_ = false;
    std::size_t frame_state_ = 0;  // last decoder hint: 0 when at a frame boundary
};

}  // namespace quinlet::player
