#pragma once

// The asynchronous runtime in one include.
//
//   Runtime runtime;                                   // task threads + blocking pool
//   spawn_task(runtime, some_task());                  // detached; exceptions are caught
//   auto listed = co_await spawn_blocking_task(runtime, [] { return discover(); });
//   auto head = co_await run_with_timeout(15s, send_request(client, request));
//   auto outcome = co_await race(token.cancelled(), response.wait_chunk());
//   if (outcome.index() == 0) { /* cancelled */ }
//
// Asio 1.22 hands a default-constructed value to co_spawn's handler when a task
// throws, so co_spawn itself needs default-constructible results; the helpers here
// (race, run_with_timeout, block_on, spawn_blocking_task) do not.
#include "platform/async/async_mutex.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/race.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/timeouts.hpp"
