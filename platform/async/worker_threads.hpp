#pragma once
// Threads of our own for work that must not take a runtime thread: CPU work handed over from
// the main loop, or a call that may wait on someone else for long. Each thread is joined by
// its owner: once its job has ended, or when the owner goes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quinlet::platform {

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    // Runs `job` on a thread of its own. Threads whose job has ended are joined first.
    void start(std::function<void()> job);

    // Joins every thread, however long their jobs take.
    void join_all();

    // Joins every thread whose job ends within `limit`; the others are detached and end on
    // their own, so their jobs must own all they use. Answers how many were left.
    std::size_t join_all_within(std::chrono::milliseconds limit);

private:
    struct Completion;
    struct Worker {
        std::thread thread;
        std::shared_ptr<Completion> completion;
    };

    std::list<Worker> take_all();

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace quinlet::platform
