#pragma once

// Waiting for the first of several outcomes. All branches run on one strand; when
// the first one completes, the race yields once so that branches that were ready
// at the same moment complete too, and then picks among the completed ones. The
// losers are cancelled and awaited before the race returns, so they may refer to
// the caller's objects.
//
// A branch that completed but lost has its result dropped: give the race waits
// that consume nothing (a token, a timer, HttpResponse::wait_chunk) when a lost
// value would matter.

#include "platform/async/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <typeinfo>
#include <variant>

namespace quinlet::platform {

namespace detail {

template <class T>
struct BranchValue {
    using type = T;
};
template <>
struct BranchValue<void> {
    using type = std::monostate;
};

std::size_t random_index(std::size_t count);

// co_spawn hands back a default-constructed value with an exception, so results
// that have no default travel inside an optional.
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

enum class RacePolicy { Random, FirstReady };

template <class... T>
struct RaceState {
    static constexpr std::size_t N = sizeof...(T);
    using Result = std::variant<typename BranchValue<T>::type...>;
    using Signal = asio::experimental::channel<void(asio::error_code, bool)>;

    explicit RaceState(const Executor& ex) : first(ex, 1), all(ex, 1) {}

    std::array<std::optional<Result>, N> results;
    std::array<std::exception_ptr, N> errors;
    std::array<bool, N> done{};
    std::array<asio::cancellation_signal, N> signals;
    std::size_t remaining = N;
    bool any_done = false;
    Signal first;
    Signal all;

    void finished(std::size_t i) {
        done[i] = true;
        --remaining;
        if (!any_done) {
            any_done = true;
            first.try_send(asio::error_code{}, true);
        }
        if (remaining == 0) all.try_send(asio::error_code{}, true);
    }
};

template <std::size_t I, class State, class T>
Task<void> run_branch(std::shared_ptr<State> state, Task<T> op) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            state->results[I].emplace(std::in_place_index<I>);
        } else {
            state->results[I].emplace(std::in_place_index<I>, co_await std::move(op));
        }
    } catch (...) {
        state->errors[I] = std::current_exception();
    }
    state->finished(I);
}

template <class State, class Tuple, std::size_t... I>
void start_branches(const std::shared_ptr<State>& state, const Executor& strand, Tuple& ops,
                    std::index_sequence<I...>) {
    (asio::co_spawn(strand, run_branch<I>(state, std::move(std::get<I>(ops))),
                    asio::bind_cancellation_slot(state->signals[I].slot(), [](std::exception_ptr) {})),
     ...);
}

template <RacePolicy Policy, class... T>
Task<std::variant<typename BranchValue<T>::type...>> race_on_strand(Task<T>... ops) {
    using State = RaceState<T...>;
    auto strand = co_await asio::this_coro::executor;
    auto state = std::make_shared<State>(strand);
    auto tuple = std::make_tuple(std::move(ops)...);
    start_branches(state, strand, tuple, std::index_sequence_for<T...>{});

    bool abandoned = false;
    try {
        co_await state->first.async_receive(asio::use_awaitable);
        co_await asio::post(strand, asio::use_awaitable);
    } catch (const asio::system_error&) {
        abandoned = true;  // the race itself was cancelled
    }

    std::size_t winner = State::N;
    if (!abandoned) {
        std::array<std::size_t, State::N> ready{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < State::N; ++i)
            if (state->done[i]) ready[count++] = i;
        winner = Policy == RacePolicy::Random ? ready[random_index(count)] : ready[0];
    }
    for (std::size_t i = 0; i < State::N; ++i)
        if (i != winner && !state->done[i]) state->signals[i].emit(asio::cancellation_type::all);

    co_await asio::this_coro::reset_cancellation_state();
    if (state->remaining != 0) co_await state->all.async_receive(asio::use_awaitable);

    if (abandoned) throw asio::system_error(asio::error::operation_aborted);
    if (state->errors[winner]) std::rethrow_exception(state->errors[winner]);
    co_return std::move(*state->results[winner]);
}

template <RacePolicy Policy, class... T>
Task<std::variant<typename BranchValue<T>::type...>> race_with(Task<T>... ops) {
    auto ex = co_await asio::this_coro::executor;
    // A race inside a branch of another race stays on that race's strand, so that
    // cancelling it is never concurrent with its own work.
    // (Asio 1.22's target<T>() does not check the type, so the type is compared here.)
    if (ex.target_type() == typeid(asio::strand<Executor>))
        co_return co_await race_on_strand<Policy>(std::move(ops)...);
    auto outcome = co_await asio::co_spawn(asio::make_strand(ex),
                                           as_optional(race_on_strand<Policy>(std::move(ops)...)), asio::use_awaitable);
    co_return std::move(*outcome);
}

}  // namespace detail

// Waits for the first of the branches. When several are ready together, the one
// taken is chosen at random each time. The result's index() names the branch; a
// void branch gives std::monostate. An exception of the chosen branch is rethrown.
template <class... T>
Task<std::variant<typename detail::BranchValue<T>::type...>> race(Task<T>... ops) {
    static_assert(sizeof...(T) >= 2);
    return detail::race_with<detail::RacePolicy::Random>(std::move(ops)...);
}

struct TimedOut {};

// Runs `op` with a time limit. A result that is ready when the time runs out is taken.
template <class T>
Task<std::expected<T, TimedOut>> run_with_timeout(std::chrono::steady_clock::duration limit, Task<T> op) {
    auto outcome = co_await detail::race_with<detail::RacePolicy::FirstReady>(std::move(op), sleep_for(limit));
    if (outcome.index() == 1) co_return std::unexpected(TimedOut{});
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<T, TimedOut>{};
    } else {
        co_return std::expected<T, TimedOut>(std::move(std::get<0>(outcome)));
    }
}

}  // namespace quinlet::platform
