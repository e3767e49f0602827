// SPDX-License-Identifier: MIT
#include "platform/WorkerThread.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <system_error>

namespace tessmoor {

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
    int error = ::pthread_attr_setstacksize(
        &attributes, std::max<size_t>(kStackBytes, static_cast<size_t>(PTHREAD_STACK_MIN)));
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

}  // namespace tessmoor
