#pragma once

#include "platform/async/runtime.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace quinlet::platform {

// A cancellation token. Copies share one state: cancelling any copy wakes every
// wait on every copy. Dropping a copy cancels nothing; cancelling twice is harmless.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;

    // Completes once the token is cancelled (at once when it already is).
    Task<void> cancelled() const;

private:
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        std::vector<std::shared_ptr<Signal>> waiters;
    };
    static Task<void> wait(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace quinlet::platform
