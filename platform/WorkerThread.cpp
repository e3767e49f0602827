// SPDX-License-Identifier: MIT
#include "platform/WorkerThread.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <thread>
#else
#include <pthread.h>

#include <algorithm>
#include <climits>
#endif

namespace tessmoor {

namespace {

std::atomic<int> startsLeft{-1};

void ThrowIf(int error) {
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "a thread cannot be started");
    }
}

// Takes one start from the seam's limit, if there is one.
void TakeStart() {
    int left = startsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            ThrowIf(EAGAIN);
        }
        if (startsLeft.compare_exchange_weak(left, left - 1)) {
            return;
        }
    }
}

}  // namespace

void WorkerThread::LimitStarts(int count) {
    startsLeft.store(count < 0 ? -1 : count);
}

#ifdef _WIN32
// A thread's stack on Windows takes only its reserve from the address space
// (1 MB by the program's header), so std::thread is small already.
struct WorkerThread::Handle {
    std::thread thread;
};

WorkerThread::WorkerThread(std::function<void()> body) {
    TakeStart();
    handle_ = std::make_unique<Handle>(Handle{std::thread(std::move(body))});
}

WorkerThread::~WorkerThread() {
    handle_->thread.join();
}
#else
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
    TakeStart();
    auto owned = std::make_unique<std::function<void()> >(std::move(body));
    pthread_attr_t attributes;
    ThrowIf(::pthread_attr_init(&attributes));
    int error = ::pthread_attr_setstacksize(
        &attributes, std::max<size_t>(kStackBytes, static_cast<size_t>(PTHREAD_STACK_MIN)));
    if (error == 0) {
        error = ::pthread_create(&handle_->thread, &attributes, RunBody, owned.get());
    }
    ::pthread_attr_destroy(&attributes);
    ThrowIf(error);
    owned.release();  // the thread's own now
}

WorkerThread::~WorkerThread() {
    ::pthread_join(handle_->thread, nullptr);
}
#endif

}  // namespace tessmoor
