#include "platform/async/worker_threads.hpp"

#include <condition_variable>
#include <utility>

namespace quinlet::platform {

// Shared with the thread, which may outlive its owner once detached.
struct WorkerThreads::Completion {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;

    bool has_ended() {
        std::lock_guard lock(mutex);
        return done;
    }
};

WorkerThreads::~WorkerThreads() { join_all(); }

void WorkerThreads::start(std::function<void()> job) {
    auto completion = std::make_shared<Completion>();
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->completion->has_ended()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    std::thread thread([job = std::move(job), completion] {
        job();
        {
            std::lock_guard done_lock(completion->mutex);
            completion->done = true;
        }
        completion->ended.notify_all();
    });
    workers_.push_back(Worker{std::move(thread), std::move(completion)});
}

std::list<WorkerThreads::Worker> WorkerThreads::take_all() {
    std::list<Worker> all;
    std::lock_guard lock(mutex_);
    all.swap(workers_);
    return all;
}

void WorkerThreads::join_all() {
    for (auto& worker : take_all()) worker.thread.join();
}

std::size_t WorkerThreads::join_all_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t left = 0;
    for (auto& worker : take_all()) {
        bool ended = false;
        {
            std::unique_lock lock(worker.completion->mutex);
            ended = worker.completion->ended.wait_until(lock, deadline, [&] { return worker.completion->done; });
        }
        if (ended) {
            worker.thread.join();
        } else {
            worker.thread.detach();
            ++left;
        }
    }
    return left;
}

}  // namespace quinlet::platform
