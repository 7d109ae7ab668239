#pragma once

// The asynchronous runtime: an io_context on a few threads for tasks, and a
// separate pool for blocking work. Tasks are C++20 coroutines (Task<T>).

// Only the task type is seen here: the io_context, the pool and co_spawn stay in runtime.cpp,
// so that the many files that declare tasks do not each compile Asio's machinery.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

    struct Threads;
    std::unique_ptr<Threads> threads_;
};

// Starts a detached task. Whatever it throws is caught here: no exception ends the program.
void spawn_task(Runtime& runtime, Task<void> task);

// A blocking job that ended with an exception instead of a result.
struct BlockingTaskFailure {
    std::string message;
};

namespace detail {
// Runs the job on the pool for blocking work and waits for it without being cancellable: a
// running job cannot be stopped, so nothing is signalled across to the pool's thread. Rethrows
// what the job threw.
Task<void> run_on_blocking_pool(Runtime& runtime, std::move_only_function<void()> job);

// Runs the task to its end on the runtime, blocking the calling thread; rethrows what it threw.
void block_on_void(Runtime& runtime, Task<void> task);

template <class T>
Task<void> keep_result(Task<T> task, std::optional<T>& result) {
    result.emplace(co_await std::move(task));
}
}  // namespace detail

// Runs `job` on the pool for blocking work; the caller awaits its result.
template <class F>
auto spawn_blocking_task(Runtime& runtime, F job)
    -> Task<std::expected<std::invoke_result_t<F&>, BlockingTaskFailure>> {
    using R = std::invoke_result_t<F&>;
    using Out = std::expected<R, BlockingTaskFailure>;
    // The waits are made in statements of their own: g++ 12 destroys the parts of an object built
    // in place (a capturing lambda, a braced aggregate) in a statement holding a co_await twice.
    try {
        if constexpr (std::is_void_v<R>) {
            auto finished = detail::run_on_blocking_pool(runtime, std::move(job));
            co_await std::move(finished);
            co_return Out{};
        } else {
            // Shared with the job: the result outlives whichever of the two ends last.
            auto result = std::make_shared<std::optional<R>>();
            auto finished = detail::run_on_blocking_pool(
                runtime, [result, job = std::move(job)]() mutable { result->emplace(job()); });
            co_await std::move(finished);
            co_return Out{std::move(**result)};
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
    if constexpr (std::is_void_v<T>) {
        detail::block_on_void(runtime, std::move(task));
    } else {
        std::optional<T> result;
        detail::block_on_void(runtime, detail::keep_result(std::move(task), result));
        return std::move(*result);
    }
}

}  // namespace quinlet::platform
