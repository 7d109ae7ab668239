#pragma once

// One-shot channel: one value from one sender to one receiver. A sender dropped
// without sending closes the channel; the receiver then sees OneshotClosed.

#include "platform/async/runtime.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace quinlet::platform {

struct OneshotClosed {};

namespace detail {
template <class T>
struct OneshotState {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    std::mutex mutex;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    std::shared_ptr<Signal> signal;

    void wake() {
        if (signal) signal->try_send(asio::error_code{}, true);
    }
};
}  // namespace detail

template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    // Gives back the value when the receiver is gone.
    std::expected<void, T> send(T value) {
        if (!state_) return std::unexpected(std::move(value));
        auto state = state_;  // keeps the mutex alive until it is unlocked
        std::lock_guard lock(state->mutex);
        if (state->receiver_gone) return std::unexpected(std::move(value));
        state->value.emplace(std::move(value));
        state->sender_gone = true;
        state->wake();
        state_.reset();
        return {};
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    void close() {
        auto state = std::move(state_);
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        state->wake();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) = delete;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    // The value, or OneshotClosed when the sender was dropped without sending (or
    // the value was already taken).
    Task<std::expected<T, OneshotClosed>> receive() { return wait(state_); }

private:
    static Task<std::expected<T, OneshotClosed>> wait(std::shared_ptr<detail::OneshotState<T>> state) {
        if (!state) co_return std::unexpected(OneshotClosed{});
        for (;;) {
            std::shared_ptr<typename detail::OneshotState<T>::Signal> signal;
            {
                std::lock_guard lock(state->mutex);
                if (state->value) {
                    std::expected<T, OneshotClosed> out(std::move(*state->value));
                    state->value.reset();
                    co_return out;
                }
                if (state->sender_gone) co_return std::unexpected(OneshotClosed{});
                if (!state->signal)
                    state->signal = std::make_shared<typename detail::OneshotState<T>::Signal>(
                        co_await asio::this_coro::executor, 1);
                signal = state->signal;
            }
            co_await signal->async_receive(asio::use_awaitable);
        }
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace quinlet::platform
