// SPDX-License-Identifier: MIT
#include "platform/WorkerThread.h"

#include <algorithm>
#include <thread>

namespace tessmoor {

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

int UsableProcessors() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tessmoor
