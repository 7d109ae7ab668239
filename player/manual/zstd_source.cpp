/*
 * Wraps a file descriptor as a ByteSource that yields zstd-decompressed bytes. read refills a
 * fixed input buffer from the file as the decoder consumes it and loops until at least one output
 * byte is produced. The decoder's last return value, kept in frame_state_, tells a clean end at a
 * frame boundary apart from input that stops inside a frame. window_log_max limits frames to a
 * 2^27-byte (128 MiB) window, so a frame that needs a larger one fails to decode.
 */
#include "player/manual/zstd_source.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <zstd.h>

namespace quinlet::player {
namespace {

std::string io_error(int code) { return std::system_category().message(code); }

}  // namespace

ZstdFileSource::ZstdFileSource(platform::UniqueFd fd, void* stream)
    : fd_(std::move(fd)), stream_(stream), input_(ZSTD_DStreamInSize()) {}

ZstdFileSource::~ZstdFileSource() { ZSTD_freeDStream(static_cast<ZSTD_DStream*>(stream_)); }

std::expected<std::unique_ptr<ZstdFileSource>, std::string> ZstdFileSource::open(platform::UniqueFd fd) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (stream == nullptr) {
        return std::unexpected(std::string("failed to create the zstd decoder"));
    }
    // A window larger than the limit makes decoding fail instead of allocating it.
    std::size_t rc = ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, window_log_max);
    if (ZSTD_isError(rc)) {
        ZSTD_freeDStream(stream);
        return std::unexpected(std::string(ZSTD_getErrorName(rc)));
    }
    return std::unique_ptr<ZstdFileSource>(new ZstdFileSource(std::move(fd), stream));
}

std::expected<std::size_t, std::string> ZstdFileSource::read(std::span<std::byte> out) {
    if (out.empty()) return 0;
    auto* stream = static_cast<ZSTD_DStream*>(stream_);
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    // The decoder may consume input without producing output, for example on frame headers, so the
    // loop continues until some bytes are written or an end or error returns.
    while (output.pos == 0) {
        // Input is refilled only when the buffer is fully consumed, so no unread input is
        // overwritten.
        if (input_pos_ == input_end_ && !input_eof_) {
            ssize_t got;
            do {
                got = ::read(fd_.get(), input_.data(), input_.size());
            } while (got < 0 && errno == EINTR);
            if (got < 0) return std::unexpected(io_error(errno));
            input_pos_ = 0;
            input_end_ = static_cast<std::size_t>(got);
            // A zero-byte read marks end of file; no further reads of the descriptor are made.
            input_eof_ = got == 0;
        }
        bool at_end = input_pos_ == input_end_ && input_eof_;
        // A completed frame leaves nothing buffered in the decoder.
        if (at_end && frame_state_ == 0) return 0;
        ZSTD_inBuffer input{input_.data(), input_end_, input_pos_};
        std::size_t hint = ZSTD_decompressStream(stream, &output, &input);
        input_pos_ = input.pos;
        if (ZSTD_isError(hint)) return std::unexpected(std::string(ZSTD_getErrorName(hint)));
        // A nonzero hint means the frame is incomplete or the decoder still holds output to flush.
        frame_state_ = hint;
        // At end of input, a decoder that still produces nothing can never finish the frame. If it
        // did produce output, that output is returned and the next call tries again.
        if (at_end && output.pos == 0) {
            return std::unexpected(std::string("incomplete zstd frame at end of input"));
        }
    }
    return output.pos;
}

}  // namespace quinlet::player
