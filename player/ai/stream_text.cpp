/*
 * Gathers body pieces into text for the page. add_piece appends bytes, moves their valid UTF-8
 * prefix into pending text, flushes once that reaches flush_bytes and otherwise arms a deadline.
 * take_at_deadline and finish empty what is pending, and take_text disarms the deadline.
 */
#include "player/ai/stream_text.hpp"

#include "text/text.hpp"
#include "text/try.hpp"

namespace quinlet::player {

std::expected<void, PlayerError> take_valid_utf8(std::string& pending_bytes, std::string& pending_text) {
    const auto [n, stop] = text::valid_utf8_prefix(pending_bytes);
    // All bytes valid: with no text pending, a swap takes the buffer without copying.
    if (n == pending_bytes.size()) {
        if (pending_text.empty()) {
            pending_text.swap(pending_bytes);
        } else {
            pending_text += pending_bytes;
        }
        pending_bytes.clear();
        return {};
    }
    // E.g. a piece ending with the first byte of a two-byte character: the bytes before it move,
    // that byte waits for the next piece.
    pending_text.append(pending_bytes, 0, n);
    pending_bytes.erase(0, n);
    // The valid prefix has already moved when an invalid sequence fails.
    if (stop == text::Utf8Stop::Invalid)
        return std::unexpected(PlayerError::network("model response is not valid UTF-8"));
    return {};
}

std::expected<std::optional<std::string>, PlayerError> StreamTextCoalescer::add_piece(std::string piece,
                                                                                      Clock::time_point now) {
    // Most pieces end on a character boundary: then the piece itself becomes the text, uncopied.
    if (pending_bytes_.empty()) {
        pending_bytes_ = std::move(piece);
    } else {
        pending_bytes_ += piece;
    }
    QUINLET_TRY(take_valid_utf8(pending_bytes_, pending_text_));
    // E.g. with flush_bytes 64 and 70 bytes pending, all 70 leave at once.
    if (pending_text_.size() >= flush_bytes_) return take_text();
    // Armed only when unset, so later pieces never push the deadline back.
    if (!pending_text_.empty() && !deadline_) deadline_ = now + flush_delay_;
    return std::nullopt;
}

std::optional<std::string> StreamTextCoalescer::take_at_deadline() {
    // Nothing pending: only disarm, so the caller stops waking for the deadline.
    if (pending_text_.empty()) {
        deadline_.reset();
        return std::nullopt;
    }
    return take_text();
}

std::expected<std::optional<std::string>, PlayerError> StreamTextCoalescer::finish() {
    // Bytes still waiting at the end can no longer form a character.
    if (!pending_bytes_.empty())
        return std::unexpected(PlayerError::network("model response ended with incomplete UTF-8"));
    if (pending_text_.empty()) return std::nullopt;
    return take_text();
}

std::optional<std::string> StreamTextCoalescer::take_text() {
    deadline_.reset();
    std::string out;
    out.swap(pending_text_);
    return out;
}

}  // namespace quinlet::player
