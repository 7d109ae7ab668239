#include "platform/async/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>
#include <vector>

namespace quinlet::platform {

struct Runtime::Threads {
    // Shutting a context down destroys the handlers it still holds; Asio does that only
    // from a derived class.
    struct TaskContext : asio::io_context {
        using asio::io_context::shutdown;
    };
    struct BlockingPool : asio::thread_pool {
        using asio::thread_pool::shutdown;
        using asio::thread_pool::thread_pool;
    };

    explicit Threads(std::size_t blocking_threads) : work(asio::make_work_guard(io)), blocking(blocking_threads) {}

    TaskContext io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    BlockingPool blocking;
    bool stopped = false;
    std::vector<std::thread> threads;
    std::atomic<std::size_t> failed_tasks{0};
};

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : threads_(std::make_unique<Threads>(blocking_threads == 0 ? 1 : blocking_threads)) {
    if (task_threads == 0) task_threads = 1;
    threads_->threads.reserve(task_threads);
    for (std::size_t i = 0; i < task_threads; ++i) {
        threads_->threads.emplace_back([this] {
            for (;;) {
                try {
                    threads_->io.run();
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
    auto& t = *threads_;
    if (t.stopped) return;
    t.stopped = true;
    t.work.reset();
    t.io.stop();
    for (auto& thread : t.threads) thread.join();
    // A running job finishes first; its answer is queued for a task that never runs again.
    t.blocking.stop();
    t.blocking.join();
    t.blocking.shutdown();
    t.io.shutdown();
}

Executor Runtime::executor() { return threads_->io.get_executor(); }

Executor Runtime::blocking_executor() { return threads_->blocking.get_executor(); }

std::size_t Runtime::failed_task_count() const { return threads_->failed_tasks.load(); }

void Runtime::note_failed_task() { threads_->failed_tasks.fetch_add(1); }

void spawn_task(Runtime& runtime, Task<void> task) {
    asio::co_spawn(runtime.executor(), std::move(task), [&runtime](std::exception_ptr e) {
        if (e) {
            // The text of the exception is not logged: it may hold data from a peer.
            std::fputs("a background task ended with an exception\n", stderr);
            runtime.note_failed_task();
        }
    });
}

namespace detail {

namespace {
// The job lives in this coroutine's frame as a by-value parameter, so it ends on the pool's
// thread. Capturing it in a coroutine lambda instead makes g++ 12 destroy the captures twice.
Task<void> run_job(std::move_only_function<void()> job) {
    job();
    co_return;
}
}  // namespace

Task<void> run_on_blocking_pool(Runtime& runtime, std::move_only_function<void()> job) {
    auto uncancellable = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    co_await asio::co_spawn(runtime.blocking_executor(), run_job(std::move(job)), uncancellable);
}

void block_on_void(Runtime& runtime, Task<void> task) {
    std::promise<void> promise;
    auto future = promise.get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [&promise](std::exception_ptr e) {
        if (e)
            promise.set_exception(e);
        else
            promise.set_value();
    });
    future.get();
}

}  // namespace detail

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quinlet::platform
