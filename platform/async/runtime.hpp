#pragma once

// The asynchronous runtime: an io_context on a few threads for tasks, and a
// separate pool for blocking work. Tasks are C++20 coroutines (Task<T>).

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quinlet::platform {

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

class Runtime {
public:
    explicit Runtime(std::size_t task_threads = 2, std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor();
    Executor blocking_executor();

    // Ends every task thread and blocking job, then destroys the tasks still waiting, all
    // before it returns. Call it before anything the tasks hold goes away, from a thread
    // outside the runtime. Tasks started afterwards never run. The destructor calls it too.
    void stop();

    // How many detached tasks ended with an exception (they are caught, never rethrown).
    std::size_t failed_task_count() const;

private:
    friend void spawn_task(Runtime&, Task<void>);
    void note_failed_task();

    // Shutting a context down destroys the handlers it still holds; Asio does that only
    // from a derived class.
    struct TaskContext : asio::io_context {
        using asio::io_context::shutdown;
    };
    struct BlockingPool : asio::thread_pool {
        using asio::thread_pool::shutdown;
        using asio::thread_pool::thread_pool;
    };

    TaskContext io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    BlockingPool blocking_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> failed_tasks_{0};
};

// Starts a detached task. Whatever it throws is caught here: no exception ends the program.
void spawn_task(Runtime& runtime, Task<void> task);

namespace detail {
// co_spawn hands back a default-constructed value with an exception, so results
// that have no default travel inside an optional.
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

// A blocking job that ended with an exception instead of a result.
struct BlockingTaskFailure {
    std::string message;
};

namespace detail {
// The job lives in this coroutine's frame as a by-value parameter. Capturing it in a
// coroutine lambda instead makes g++ 12 destroy the captures twice.
template <class F>
Task<std::optional<std::invoke_result_t<F&>>> run_blocking_job(F job) {
    co_return std::optional<std::invoke_result_t<F&>>(job());
}

template <class F>
Task<void> run_blocking_void_job(F job) {
    job();
    co_return;
}
}  // namespace detail

// Runs `job` on the pool for blocking work; the caller awaits its result.
template <class F>
auto spawn_blocking_task(Runtime& runtime, F job)
    -> Task<std::expected<std::invoke_result_t<F&>, BlockingTaskFailure>> {
    using R = std::invoke_result_t<F&>;
    using Out = std::expected<R, BlockingTaskFailure>;
    // A running job cannot be stopped: its waiter is not cancelled either, and
    // nothing is signalled across to the pool's thread.
    auto uncancellable = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    try {
        if constexpr (std::is_void_v<R>) {
            co_await asio::co_spawn(runtime.blocking_executor(), detail::run_blocking_void_job(std::move(job)),
                                    uncancellable);
            co_return Out{};
        } else {
            auto value = co_await asio::co_spawn(runtime.blocking_executor(), detail::run_blocking_job(std::move(job)),
                                                 uncancellable);
            co_return Out{std::move(*value)};
        }
    } catch (const std::exception& e) {
        co_return Out{std::unexpect, BlockingTaskFailure{std::string("blocking task panicked: ") + e.what()}};
    } catch (...) {
        co_return Out{std::unexpect, BlockingTaskFailure{"blocking task panicked"}};
    }
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration);
Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);

// Runs a task to its end from a thread outside the runtime (start-up code and tests).
// Never call it from a runtime thread or from the main loop.
template <class T>
T block_on(Runtime& runtime, Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(runtime.executor(), std::move(task), [&promise](std::exception_ptr e) {
            if (e)
                promise.set_exception(e);
            else
                promise.set_value();
        });
    } else {
        asio::co_spawn(runtime.executor(), detail::as_optional(std::move(task)),
                       [&promise](std::exception_ptr e, std::optional<T> value) {
                           if (e)
                               promise.set_exception(e);
                           else
                               promise.set_value(std::move(*value));
                       });
    }
    return future.get();
}

}  // namespace quinlet::platform
