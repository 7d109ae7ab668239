/*
 * Exercises the coroutine runtime's public pieces through what they do: cancellation tokens shared
 * by copy, one-shot channels, timeouts, races between awaitables, detached and blocking tasks,
 * runtime shutdown and an async mutex. Each test builds its own Runtime and drives it with
 * block_on. Spawned tasks report back through atomics or promises because they may run on other
 * threads. Some cases repeat many times so that an ordering rule or fairness is checked, not a
 * single lucky run.
 */
#include "platform/async/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace quinlet::platform {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CancellingOneCopyWakesEveryWaitOnEveryCopy) {
    Runtime rt;
    CancellationToken token;
    auto copy = token;
    std::atomic<int> woken{0};
    auto waiter = [&](CancellationToken t) -> Task<void> {
        co_await t.cancelled();
        ++woken;
    };
    auto [tx, rx] = oneshot<int>();
    for (int i = 0; i < 3; ++i) spawn_task(rt, waiter(token));
    for (int i = 0; i < 3; ++i) spawn_task(rt, waiter(copy));
    // Gives the six spawned waiters time to start and suspend; woken must still be zero because
    // nothing is cancelled yet.
    block_on(rt, sleep_for(20ms));
    EXPECT_EQ(woken.load(), 0);
    copy.cancel();
    copy.cancel();  // twice is harmless
    // Polls in 1 ms steps until all six waiters ran: three waiting on token and three on copy, all
    // woken by one cancel on copy.
    block_on(rt, [&]() -> Task<void> {
        while (woken.load() < 6) co_await sleep_for(1ms);
    }());
    EXPECT_TRUE(token.is_cancelled());
    // A wait that starts after the cancellation completes at once.
    block_on(rt, token.cancelled());
}

TEST(CancellationToken, DroppingACopyCancelsNothing) {
    Runtime rt;
    CancellationToken token;
    { CancellationToken copy = token; }
    EXPECT_FALSE(token.is_cancelled());
    // With nothing cancelled, cancelled() is still pending after 30 ms, so the timeout wins and
    // yields an empty result.
    auto outcome = block_on(rt, run_with_timeout(30ms, token.cancelled()));
    EXPECT_FALSE(outcome.has_value());
}

TEST(Oneshot, DeliversTheValue) {
    Runtime rt;
    auto [tx, rx] = oneshot<std::string>();
    // The sender is moved into the task so it outlives this scope; send succeeds because the
    // receiver is still waiting.
    spawn_task(rt, [](OneshotSender<std::string> tx) -> Task<void> {
        co_await sleep_for(5ms);
        EXPECT_TRUE(tx.send("png").has_value());
    }(std::move(tx)));
    auto got = block_on(rt, rx.receive());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "png");
}

TEST(Oneshot, DroppedSenderClosesTheChannelForAWaitingReceiver) {
    Runtime rt;
    auto [tx, rx] = oneshot<int>();
    // The sender is destroyed when this coroutine ends after its sleep, so the receiver sees a
    // closed channel instead of waiting forever.
    spawn_task(rt, [](OneshotSender<int> tx) -> Task<void> {
        co_await sleep_for(5ms);
        (void)tx;  // dropped here without sending
    }(std::move(tx)));
    EXPECT_FALSE(block_on(rt, rx.receive()).has_value());
}

TEST(Oneshot, SendToADroppedReceiverGivesTheValueBack) {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // On a closed channel send fails and hands the unsent value back as its error, here 7.
    auto sent = tx.send(7);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), 7);
}

TEST(RunWithTimeout, TakesAResultThatIsReadyBeforeTheTimer) {
    Runtime rt;
    // Both ready at once: the operation is looked at before its timer, every time.
    for (int i = 0; i < 200; ++i) {
        // A zero timeout makes the timer ready at once; 200 rounds check that the ready result is
        // taken every time, not by luck of scheduling.
        auto got = block_on(rt, run_with_timeout(0ms, []() -> Task<int> { co_return 5; }()));
        ASSERT_TRUE(got.has_value()) << "iteration " << i;
        EXPECT_EQ(*got, 5);
    }
}

TEST(RunWithTimeout, TimesOutAndCancelsTheOperation) {
    Runtime rt;
    std::atomic<bool> finished{false};
    auto slow = [&]() -> Task<int> {
        co_await sleep_for(10s);
        finished = true;
        co_return 1;
    };
    // finished stays false because the timed-out operation is cancelled at its 10 s sleep and
    // never runs past it.
    auto got = block_on(rt, run_with_timeout(10ms, slow()));
    EXPECT_FALSE(got.has_value());
    EXPECT_FALSE(finished.load());
}

TEST(Race, NoBranchHasPriorityWhenBothAreReady) {
    Runtime rt;
    CancellationToken cancelled;
    cancelled.cancel();
    int first = 0;
    constexpr int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        // The token was cancelled beforehand, so both branches are ready at once; index 0 means
        // the token branch won.
        auto outcome = block_on(rt, race(cancelled.cancelled(), []() -> Task<int> { co_return 1; }()));
        if (outcome.index() == 0) ++first;
    }
    // A fair coin gives 1000 ± 3·22; a biased race gives 0 or 2000.
    EXPECT_GT(first, rounds / 4);
    EXPECT_LT(first, rounds * 3 / 4);
}

TEST(Race, CancelsAndAwaitsTheLosers) {
    Runtime rt;
    CancellationToken token;
    std::atomic<bool> loser_finished{false};
    auto loser = [&]() -> Task<int> {
        // The test expects the sleep to end by throwing when race cancels it; the catch records
        // that and rethrows so the cancellation still propagates.
        try {
            co_await sleep_for(10s);
        } catch (...) {
            loser_finished = true;
            throw;
        }
        co_return 0;
    };
    spawn_task(rt, [](CancellationToken t) -> Task<void> {
        co_await sleep_for(10ms);
        t.cancel();
    }(token));
    // The spawned task cancels the token after 10 ms, long before the loser's 10 s sleep, so
    // branch 0 wins.
    auto outcome = block_on(rt, race(token.cancelled(), loser()));
    EXPECT_EQ(outcome.index(), 0u);
    EXPECT_TRUE(loser_finished.load());  // already over when race returned
}

TEST(Race, ThreeBranchesNestedTimeout) {
    Runtime rt;
    CancellationToken token;
    auto deadline = std::chrono::steady_clock::now() + 10ms;
    // The 10 ms deadline beats the uncancelled token and the nested 10 s timeout around a 10 s
    // sleep, so branch 1 wins and the nested branch must be cancelled as a loser.
    auto outcome = block_on(rt, race(token.cancelled(), sleep_until(deadline), run_with_timeout(10s, sleep_for(10s))));
    EXPECT_EQ(outcome.index(), 1u);
}

TEST(SpawnTask, AnExceptionIsCaughtAndTheRuntimeKeepsServing) {
    Runtime rt;
    // One task throws before its first suspension and the other after resuming, so both ways a
    // task can fail are counted.
    spawn_task(rt, []() -> Task<void> {
        throw std::runtime_error("boom");
        co_return;
    }());
    spawn_task(rt, []() -> Task<void> {
        co_await sleep_for(1ms);
        throw 42;
    }());
    // The 20 ms wait lets the 1 ms task resume and throw before the failure count is read.
    block_on(rt, []() -> Task<void> { co_await sleep_for(20ms); }());
    EXPECT_EQ(rt.failed_task_count(), 2u);
    EXPECT_EQ(block_on(rt, []() -> Task<int> { co_return 3; }()), 3);
}

// What the program stops before its window goes: nothing of a task may outlive stop().
TEST(RuntimeStop, FinishesRunningJobsAndDestroysWaitingTasksBeforeReturning) {
    // Probe sets its flag when the coroutine frame holding it is destroyed, showing whether stop()
    // destroyed a suspended task.
    struct Probe {
        std::atomic<bool>* gone;
        ~Probe() { *gone = true; }
    };
    std::atomic<bool> sleeper_gone{false}, awaiter_gone{false}, job_finished{false};
    std::atomic<bool> ran{false};
    std::promise<void> sleeping, job_started;
    {
        Runtime rt;
        spawn_task(rt, [](std::atomic<bool>* gone, std::promise<void>* sleeping) -> Task<void> {
            Probe probe{gone};
            sleeping->set_value();
            co_await sleep_for(std::chrono::hours(1));
        }(&sleeper_gone, &sleeping));
        spawn_task(rt,
                   [](Runtime& rt, std::atomic<bool>* gone, std::atomic<bool>* finished,
                      std::promise<void>* started) -> Task<void> {
                       Probe probe{gone};
                       (void)co_await spawn_blocking_task(rt, [finished, started] {
                           started->set_value();
                           std::this_thread::sleep_for(50ms);
                           *finished = true;
                       });
                       co_await sleep_for(std::chrono::hours(1));
                   }(rt, &awaiter_gone, &job_finished, &job_started));
        // Both waits make sure each task reached its suspension and the blocking job is running
        // before stop() is called.
        sleeping.get_future().wait();
        job_started.get_future().wait();

        // When stop() returns, the 50 ms job must have finished and the frames of both hour-long
        // sleepers must be gone.
        rt.stop();
        EXPECT_TRUE(job_finished.load());
        EXPECT_TRUE(sleeper_gone.load());
        EXPECT_TRUE(awaiter_gone.load());

        // Later tasks never run; stopping again and the destructor are harmless.
        spawn_task(rt, [](std::atomic<bool>* ran) -> Task<void> {
            *ran = true;
            co_return;
        }(&ran));
        rt.stop();
    }
    EXPECT_FALSE(ran.load());
}

TEST(SpawnBlockingTask, AwaitsTheResultAndReportsAThrowingJob) {
    Runtime rt;
    // The result is an expected: a thrown exception becomes an error whose message is a fixed
    // prefix followed by the exception's text.
    auto ok = block_on(rt, spawn_blocking_task(rt, [] { return std::string("listed"); }));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "listed");
    auto failed = block_on(rt, spawn_blocking_task(rt, []() -> int { throw std::runtime_error("disk"); }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "blocking task panicked: disk");
    // A job returning nothing still gives a value-holding result.
    auto nothing = block_on(rt, spawn_blocking_task(rt, [] {}));
    EXPECT_TRUE(nothing.has_value());
}

// Every copy of a job's captures is destroyed exactly once: the count of live copies
// returns to zero, never below it.
TEST(SpawnBlockingTask, DestroysTheJobsCapturesExactlyOnce) {
    // Counts live copies through every constructor and the destructor, so a leaked copy or a
    // double destruction shows in the total.
    struct Counted {
        std::atomic<int>* live;
        explicit Counted(std::atomic<int>* l) : live(l) { ++*live; }
        Counted(const Counted& other) : live(other.live) { ++*live; }
        Counted(Counted&& other) noexcept : live(other.live) { ++*live; }
        ~Counted() { --*live; }
    };
    Runtime rt;
    std::atomic<int> live{0};
    {
        Counted counted(&live);
        auto value = block_on(rt, spawn_blocking_task(rt, [counted] { return 7; }));
        ASSERT_TRUE(value.has_value());
        auto nothing = block_on(rt, spawn_blocking_task(rt, [counted] {}));
        EXPECT_TRUE(nothing.has_value());
        // Only the local counted is left once both jobs have finished and their captured copies
        // are gone.
        EXPECT_EQ(live.load(), 1);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(SpawnBlockingTask, ARaceThatLosesItStillWaitsForTheJob) {
    Runtime rt;
    CancellationToken token;
    token.cancel();
    std::atomic<bool> job_done{false};
    // The token is cancelled beforehand so the race is decided at once, yet race must not return
    // until the 30 ms job has finished.
    auto outcome = block_on(rt, race(token.cancelled(), spawn_blocking_task(rt, [&] {
                                         std::this_thread::sleep_for(30ms);
                                         job_done = true;
                                         return 1;
                                     })));
    EXPECT_EQ(outcome.index(), 0u);
    EXPECT_TRUE(job_done.load());  // the job may use what the caller lent it until it ends
}

TEST(AsyncMutex, SerialisesTasksAcrossAwaits) {
    Runtime rt(4);
    AsyncMutex<int> mutex(0);
    std::atomic<int> done{0};
    constexpr int tasks = 50;
    // Each worker reads, sleeps while holding the guard, then writes seen + 1; if two workers
    // overlapped they would read the same value and the total would fall short of 50.
    auto worker = [&]() -> Task<void> {
        auto guard = co_await mutex.lock();
        int seen = *guard;
        co_await sleep_for(100us);  // a lock held across a wait must still exclude others
        *guard = seen + 1;
        ++done;
    };
    for (int i = 0; i < tasks; ++i) spawn_task(rt, worker());
    block_on(rt, [&]() -> Task<void> {
        while (done.load() < tasks) co_await sleep_for(1ms);
    }());
    // The guard dereferences to the protected int, which must equal the 50 increments.
    EXPECT_EQ(*block_on(rt, mutex.lock()), tasks);
}

TEST(AsyncMutex, AWaiterThatGivesUpDoesNotKeepTheLock) {
    Runtime rt;
    AsyncMutex<int> mutex(0);
    block_on(rt, [&]() -> Task<void> {
        auto held = co_await mutex.lock();
        // This lock waits on the guard held above and is abandoned by the 5 ms timeout.
        auto gave_up = co_await run_with_timeout(5ms, mutex.lock());
        EXPECT_FALSE(gave_up.has_value());
    }());
    // With both guards gone, a fresh lock must succeed within 1 s, showing the abandoned waiter
    // left no claim on the mutex.
    auto again = block_on(rt, run_with_timeout(1s, mutex.lock()));
    EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace quinlet::platform
