// SPDX-License-Identifier: MIT
// The seam for fault tests, the same on every system; the threads themselves
// start in platform/posix/ and platform/win/.
#include "platform/WorkerThread.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

namespace tessmoor {

namespace {

std::atomic<int> startsLeft{-1};

}  // namespace

void WorkerThread::LimitStarts(int count) {
    startsLeft.store(count < 0 ? -1 : count);
}

void WorkerThread::TakeStart() {
    int left = startsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            throw std::system_error(EAGAIN, std::generic_category(), kStartFailure);
        }
        if (startsLeft.compare_exchange_weak(left, left - 1)) {
            return;
        }
    }
}

std::vector<std::unique_ptr<WorkerThread>> StartWorkerThreads(int count,
                                                              const std::function<void()>& body) {
    std::vector<std::unique_ptr<WorkerThread>> threads;
    try {
        threads.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            threads.push_back(std::make_unique<WorkerThread>(body));
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return threads;
}

}  // namespace tessmoor
