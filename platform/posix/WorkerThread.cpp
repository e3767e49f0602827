// SPDX-License-Identifier: MIT
#include "platform/WorkerThread.h"

#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>

namespace tessmoor {

// Runs a function on a pthread, whose stack size can be set as std::thread's cannot, and counts
// the processors available for such work. The constructor hands the function over on the heap,
// RunBody deletes it on the new thread, and the destructor waits until it has returned.
struct WorkerThread::Handle {
    pthread_t thread{};
};

namespace {

void* RunBody(void* body) {
    const std::unique_ptr<std::function<void()> > owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body) : handle_(std::make_unique<Handle>()) {
    const auto throwIf = [](int error) {
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), kStartFailure);
        }
    };
    TakeStart();
    auto owned = std::make_unique<std::function<void()> >(std::move(body));
    pthread_attr_t attributes;
    throwIf(::pthread_attr_init(&attributes));
    // A size below PTHREAD_STACK_MIN is refused with EINVAL, so the larger of the two is asked
    // for.
    int error = ::pthread_attr_setstacksize(
        &attributes, std::max<size_t>(kStackBytes, static_cast<size_t>(PTHREAD_STACK_MIN)));
    // The error is held until the attributes are destroyed, so that a throw does not skip that;
    // until the release below, a failed start still frees the function.
    if (error == 0) {
        error = ::pthread_create(&handle_->thread, &attributes, RunBody, owned.get());
    }
    ::pthread_attr_destroy(&attributes);
    throwIf(error);
    owned.release();  // the thread's own now
}

WorkerThread::~WorkerThread() {
    ::pthread_join(handle_->thread, nullptr);
}

int UsableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on: 2 when it is bound to 2 of 16. If the call
    // fails, the general count below serves.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    // hardware_concurrency may return 0 when the count is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tessmoor
