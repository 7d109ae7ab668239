#pragma once

#include "platform/async/runtime.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

namespace quinlet::platform {

template <class T>
class AsyncMutex;

// Holds the lock of an AsyncMutex; releasing it hands the lock to the next waiter.
template <class T>
class AsyncMutexGuard {
public:
    AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    AsyncMutexGuard& operator=(AsyncMutexGuard&&) = delete;
    ~AsyncMutexGuard() {
        if (mutex_) mutex_->unlock();
    }
    T& operator*() const { return mutex_->value_; }
    T* operator->() const { return &mutex_->value_; }

private:
    friend class AsyncMutex<T>;
    explicit AsyncMutexGuard(AsyncMutex<T>* mutex) : mutex_(mutex) {}
    AsyncMutex<T>* mutex_;
};

// A mutex for tasks: waiting for it suspends the task, not the thread. Waiters get
// the lock in the order they asked for it.
template <class T>
class AsyncMutex {
public:
    AsyncMutex() = default;
    explicit AsyncMutex(T value) : value_(std::move(value)) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<AsyncMutexGuard<T>> lock() {
        std::shared_ptr<Signal> signal;
        {
            std::lock_guard guard(mutex_);
            if (!locked_) {
                locked_ = true;
                co_return AsyncMutexGuard<T>(this);
            }
            signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
            waiters_.push_back(signal);
        }
        try {
            co_await signal->async_receive(asio::use_awaitable);
        } catch (...) {
            std::unique_lock guard(mutex_);
            auto it = std::find(waiters_.begin(), waiters_.end(), signal);
            if (it != waiters_.end()) {
                waiters_.erase(it);
            } else {
                // The lock was handed to this waiter just as it gave up: pass it on.
                guard.unlock();
                unlock();
            }
            throw;
        }
        co_return AsyncMutexGuard<T>(this);
    }

private:
    friend class AsyncMutexGuard<T>;
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    void unlock() {
        std::lock_guard guard(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        next->try_send(asio::error_code{}, true);
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::shared_ptr<Signal>> waiters_;
    T value_{};
};

}  // namespace quinlet::platform
