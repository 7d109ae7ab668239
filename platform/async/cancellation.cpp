#include "platform/async/cancellation.hpp"

#include <algorithm>

namespace quinlet::platform {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    for (auto& waiter : state_->waiters) waiter->try_send(asio::error_code{}, true);
    state_->waiters.clear();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

Task<void> CancellationToken::cancelled() const { return wait(state_); }

Task<void> CancellationToken::wait(std::shared_ptr<State> state) {
    auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) co_return;
        state->waiters.push_back(signal);
    }
    // Forget this wait when it is abandoned (the race it was in chose another branch).
    struct Deregister {
        State& state;
        const std::shared_ptr<Signal>& signal;
        ~Deregister() {
            std::lock_guard lock(state.mutex);
            std::erase(state.waiters, signal);
        }
    } deregister{*state, signal};
    co_await signal->async_receive(asio::use_awaitable);
}

}  // namespace quinlet::platform
