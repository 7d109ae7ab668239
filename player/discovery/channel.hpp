/*
 * Unbounded first-in first-out queue shared by senders and a reader under one mutex. send appends
 * and wakes one waiter, and close marks the channel closed and wakes all waiters. Both receive
 * calls take from the front through take, which tells an empty open channel from one that is
 * closed and drained. Values queued before close are still handed out; only new sends are refused.
 */
#pragma once
// A many-producer queue between the responder's thread and its reader.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace quinlet::player::discovery {

enum class ChannelEnd { Empty, Closed, TimedOut };

template <class T>
class Channel {
public:
    // False when the channel is closed.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        // Notified after the lock is released, so the woken reader does not block at once on the
        // mutex.
        ready_.notify_one();
        return true;
    }

    // Values sent before closing can still be read.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    std::variant<T, ChannelEnd> try_receive() {
        std::lock_guard lock(mutex_);
        return take();
    }

    std::variant<T, ChannelEnd> receive_for(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, limit, [&] { return !items_.empty() || closed_; });
        auto got = take();
        // After the wait, an empty but open channel means the limit passed, so Empty becomes
        // TimedOut here, while try_receive still answers Empty.
        if (auto* end = std::get_if<ChannelEnd>(&got); end && *end == ChannelEnd::Empty) return ChannelEnd::TimedOut;
        return got;
    }

private:
    std::variant<T, ChannelEnd> take() {
        if (!items_.empty()) {
            T value = std::move(items_.front());
            items_.pop_front();
            return value;
        }
        return closed_ ? ChannelEnd::Closed : ChannelEnd::Empty;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace quinlet::player::discovery
