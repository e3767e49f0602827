// SPDX-License-Identifier: MIT
// The worker threads of both merges: each task in flight is counted and laid
// out on them, while the calling thread reads, gives the counted tasks their
// running sums in order and puts the laid-out ones together in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WorkerThread.h"

namespace tessmoor {

// Worker threads that run jobs; with none, each job runs when it is given. A
// worker that cannot be started (no memory for its stack, too many threads)
// leaves the work to those that could, or to the calling thread. A job must
// not throw: a task keeps its own failure, raised where the tasks are put
// together in order.
class StagedWorkers {
  public:
    explicit StagedWorkers(int count) {
        threads_ = StartWorkerThreads(count, [this] { Work(); });
    }
    ~StagedWorkers() {
        {
            const std::lock_guard lock(mutex);
            stop_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        threads_.clear();  // each joins
    }
    StagedWorkers(const StagedWorkers&) = delete;
    StagedWorkers& operator=(const StagedWorkers&) = delete;

    // Runs `job` and then `done` under the lock, and wakes WaitForChange() when
    // `done` returns true: only what the calling thread waits for wakes it. A
    // job `first` goes before those waiting (laying out before counting frees
    // buffers sooner). A job `here` runs on the calling thread, now: handing
    // a small one over would cost more than it.
    template <class Job, class Done>
    void Run(Job job, Done done, bool first, bool here) {
        if (threads_.empty() || here) {
            job();
            const std::lock_guard lock(mutex);
            if (done()) {
                ++told_;
            }
            return;
        }
        {
            const std::lock_guard lock(mutex);
            auto both = [job = std::move(job), done = std::move(done)](bool run) {
                if (run) {
                    job();
                    return false;
                }
                return done();
            };
            if (first) {
                jobs_.emplace_front(std::move(both));
            } else {
                jobs_.emplace_back(std::move(both));
            }
        }
        wake_.notify_one();
    }

    // Waits until a job whose end tells the calling thread has finished
    // since it last looked.
    void WaitForChange() {
        std::unique_lock lock(mutex);
        changed_.wait(lock, [&] { return told_ != seen_; });
        seen_ = told_;
    }

    std::mutex mutex;

  private:
    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) {
                return;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job(true);
            lock.lock();
            if (job(false)) {
                ++told_;
                changed_.notify_all();
            }
        }
    }

    std::condition_variable wake_;
    std::condition_variable changed_;
    bool stop_ = false;
    uint64_t told_ = 0;  // jobs ended that tell the calling thread, under the lock
    uint64_t seen_ = 0;  // those, as the calling thread last saw them
    std::deque<std::function<bool(bool)>> jobs_;
    std::vector<std::unique_ptr<WorkerThread>> threads_;
};

}  // namespace tessmoor
