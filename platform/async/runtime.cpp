#include "platform/async/runtime.hpp"

#include <cstdio>

namespace quinlet::platform {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    if (task_threads == 0) task_threads = 1;
    threads_.reserve(task_threads);
    for (std::size_t i = 0; i < task_threads; ++i) {
        threads_.emplace_back([this] {
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (...) {
                    // A completion handler threw; keep the thread serving the other tasks.
                    note_failed_task();
                }
            }
        });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // A running job finishes first; its answer is queued for a task that never runs again.
    blocking_.stop();
    blocking_.join();
    blocking_.shutdown();
    io_.shutdown();
}

Executor Runtime::executor() { return io_.get_executor(); }

Executor Runtime::blocking_executor() { return blocking_.get_executor(); }

std::size_t Runtime::failed_task_count() const { return failed_tasks_.load(); }

void Runtime::note_failed_task() { failed_tasks_.fetch_add(1); }

void spawn_task(Runtime& runtime, Task<void> task) {
    asio::co_spawn(runtime.executor(), std::move(task), [&runtime](std::exception_ptr e) {
        if (e) {
            // The text of the exception is not logged: it may hold data from a peer.
            std::fputs("a background task ended with an exception\n", stderr);
            runtime.note_failed_task();
        }
    });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quinlet::platform
