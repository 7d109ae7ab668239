#include "player/ai/stream_text.hpp"

#include <cstdint>
#include <cstring>

#include "text/try.hpp"

namespace quinlet::player {
namespace {

enum class Utf8Stop { None, Invalid, Truncated };

// Length of the valid prefix of s, and why it stopped.
std::size_t valid_utf8_prefix(const unsigned char* s, std::size_t n, Utf8Stop& stop) {
    std::size_t i = 0;
    stop = Utf8Stop::None;
    while (i < n) {
        // ASCII runs go eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            stop = Utf8Stop::Invalid;
            return i;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n) {
                stop = Utf8Stop::Truncated;
                return i;
            }
            unsigned char b = s[i + k];
            bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!ok) {
                stop = Utf8Stop::Invalid;
                return i;
            }
        }
        i += len;
    }
    return i;
}

}  // namespace

std::expected<void, PlayerError> take_valid_utf8(std::string& pending_bytes, std::string& pending_text) {
    Utf8Stop stop;
    std::size_t n =
        valid_utf8_prefix(reinterpret_cast<const unsigned char*>(pending_bytes.data()), pending_bytes.size(), stop);
    if (n == pending_bytes.size()) {
        if (pending_text.empty()) {
            pending_text.swap(pending_bytes);
        } else {
            pending_text += pending_bytes;
        }
        pending_bytes.clear();
        return {};
    }
    pending_text.append(pending_bytes, 0, n);
    pending_bytes.erase(0, n);
    if (stop == Utf8Stop::Invalid) return std::unexpected(PlayerError::network("model response is not valid UTF-8"));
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
    if (pending_text_.size() >= flush_bytes_) return take_text();
    if (!pending_text_.empty() && !deadline_) deadline_ = now + flush_delay_;
    return std::nullopt;
}

std::optional<std::string> StreamTextCoalescer::take_at_deadline() {
    if (pending_text_.empty()) {
        deadline_.reset();
        return std::nullopt;
    }
    return take_text();
}

std::expected<std::optional<std::string>, PlayerError> StreamTextCoalescer::finish() {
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
