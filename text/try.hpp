#pragma once
// Passing an error up in one line, in functions that return std::expected:
//   auto archive = QUINLET_TRY(open_archive(path));  // its value, or return its error
//   QUINLET_TRY(check_manual_path(entry.path));      // std::expected<void, E> too
// A statement expression (g++ and clang): not for coroutines, which must co_return.
#include <expected>
#include <utility>

#define QUINLET_TRY(expression)                                                                 \
    ({                                                                                          \
        auto&& quinlet_try_result = (expression);                                               \
        if (!quinlet_try_result) return std::unexpected(std::move(quinlet_try_result).error()); \
        std::move(quinlet_try_result).value();                                                  \
    })
