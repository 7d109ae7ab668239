#pragma once
// Turning the answer's body pieces into page-sized text: UTF-8 is never split across
// events, and small pieces are gathered until enough is pending or a short delay ran out.
// Pure: the caller passes the clock's readings in.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "player/error/player_error.hpp"

namespace quinlet::player {

// Moves the longest valid UTF-8 prefix of `pending_bytes` to `pending_text`. What stays
// behind is the start of one sequence cut off by the end of the bytes; an invalid
// sequence fails with kind Network.
std::expected<void, PlayerError> take_valid_utf8(std::string& pending_bytes, std::string& pending_text);

class StreamTextCoalescer {
public:
    using Clock = std::chrono::steady_clock;

    StreamTextCoalescer(std::size_t flush_bytes, Clock::duration flush_delay)
        : flush_bytes_(flush_bytes), flush_delay_(flush_delay) {}

    // Adds a piece of the body received at `now`. Answers text to hand over at once
    // (everything pending, once it reaches the flush size), or nothing to send yet.
    std::expected<std::optional<std::string>, PlayerError> add_piece(std::string piece, Clock::time_point now);

    // When pending text must leave at the latest; set by the first waiting text and never moved.
    std::optional<Clock::time_point> deadline() const { return deadline_; }

    // The deadline was reached: the pending text (if any) leaves and the deadline is disarmed.
    std::optional<std::string> take_at_deadline();

    // The body ended: the last text, or the error of a sequence left incomplete.
    std::expected<std::optional<std::string>, PlayerError> finish();

private:
    std::optional<std::string> take_text();

    std::size_t flush_bytes_;
    Clock::duration flush_delay_;
    std::string pending_bytes_;
    std::string pending_text_;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace quinlet::player
