#include "platform/async/worker_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace quinlet::platform {
namespace {

using namespace std::chrono_literals;

// A job held until the test lets it go, with the promise it keeps when it ends.
struct Gate {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> ended;
};

TEST(WorkerThreads, AJobThatDoesNotEndWithinTheLimitIsLeftToEndAlone) {
    auto gate = std::make_shared<Gate>();
    auto ended = gate->ended.get_future();
    {
        WorkerThreads threads;
        threads.start([gate] {
            gate->released.wait();
            gate->ended.set_value();
        });
        EXPECT_EQ(threads.join_all_within(20ms), 1u);
    }  // the owner goes without waiting for it

    // The thread left behind runs on state it owns, and ends once released.
    gate->release.set_value();
    EXPECT_EQ(ended.wait_for(60s), std::future_status::ready);
}

TEST(WorkerThreads, JoiningWithinALimitWaitsForAJobThatEndsMeanwhile) {
    WorkerThreads threads;
    std::promise<void> release;
    auto released = release.get_future().share();
    threads.start([released] { released.wait(); });

    auto joined = std::async(std::launch::async, [&] { return threads.join_all_within(60s); });
    release.set_value();
    EXPECT_EQ(joined.get(), 0u);
}

}  // namespace
}  // namespace quinlet::platform
