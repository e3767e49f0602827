// SPDX-License-Identifier: MIT
// The stages of both merges: each task in flight is counted and laid out on
// worker threads, while the calling thread reads, gives the counted tasks
// their running sums in order and puts the laid-out ones together in order.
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

  private:
    // The stages' own state is under the same lock as the jobs'.
    template <class Item>
    friend class StagedTasks;
    std::mutex mutex;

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

// The tasks in flight, in the order they were read, and their stages. Only the
// calling thread adds, sums and takes them; the jobs run on the workers.
// Declared after everything its jobs use, so that the workers are joined
// before that goes.
template <class Item>
class StagedTasks {
  public:
    explicit StagedTasks(int workers) : workers_(workers) {}

    size_t size() const { return flight_.size(); }
    bool empty() const { return flight_.empty(); }

    // Hands `item` to be counted by `count(Item&)`, on the calling thread now
    // when `here`.
    template <class Count>
    void Add(std::unique_ptr<Item> item, Count count, bool here) {
        Entry* entry = nullptr;
        {
            const std::lock_guard lock(workers_.mutex);
            entry = &flight_.emplace_back(Entry{std::move(item), Stage::kRead});
        }
        Item* counted = entry->item.get();
        // The calling thread waits for the next item to sum, not for any.
        workers_.Run([count, counted] { count(*counted); },
                     [this, entry] {
                         entry->stage = Stage::kCounted;
                         return summed_ < flight_.size() && &flight_[summed_] == entry;
                     },
                     false, here);
    }

    // One round on the calling thread: each counted item whose predecessors
    // are summed gets `sum(Item&)` and is handed to `layOut(Item&)` (on the
    // calling thread when `here(Item&)`); then each laid-out item at the
    // front leaves the flight for `putTogether(Item&)`, whose throw ends the
    // round. True when anything moved on.
    template <class Sum, class LayOut, class Here, class PutTogether>
    bool Step(Sum sum, LayOut layOut, Here here, PutTogether putTogether) {
        bool moved = false;
        for (;;) {
            Entry* entry = nullptr;
            {
                const std::lock_guard lock(workers_.mutex);
                if (summed_ >= flight_.size() || flight_[summed_].stage != Stage::kCounted) {
                    break;
                }
                entry = &flight_[summed_++];
                entry->stage = Stage::kLayingOut;
            }
            Item* item = entry->item.get();
            sum(*item);
            workers_.Run([layOut, item] { layOut(*item); },
                         [this, entry] {
                             entry->stage = Stage::kLaidOut;
                             return &flight_.front() == entry;
                         },
                         true, here(*item));
            moved = true;
        }
        for (;;) {
            std::unique_ptr<Item> item;
            {
                const std::lock_guard lock(workers_.mutex);
                if (flight_.empty() || flight_.front().stage != Stage::kLaidOut) {
                    break;
                }
                item = std::move(flight_.front().item);
                flight_.pop_front();
                --summed_;
            }
            putTogether(*item);
            moved = true;
        }
        return moved;
    }

    // Waits for what a round found missing: the next item counted, or the
    // first laid out.
    void Wait() { workers_.WaitForChange(); }

  private:
    enum class Stage { kRead, kCounted, kLayingOut, kLaidOut };
    struct Entry {
        std::unique_ptr<Item> item;
        Stage stage;  // under the workers' lock
    };

    // Both under the workers' lock, which the jobs' ends read them by; a
    // deque keeps an entry where it is while others come and go at its ends.
    std::deque<Entry> flight_;
    size_t summed_ = 0;      // of flight_, given their running sums
    StagedWorkers workers_;  // last: joined before the entries go
};

}  // namespace tessmoor
