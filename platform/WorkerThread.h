// SPDX-License-Identifier: MIT
// A thread for work that needs little stack. Plain C++ (no Qt).
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tessmoor {

// The processors this process may run on at once, at least 1: its CPU
// affinity where the system has one (taskset, containers), not all the
// machine has.
int UsableProcessors();

// Runs a function on a thread of its own, started with a stack of
// kStackBytes instead of the system's default (8 MB on most Linux systems).
// A stack takes its whole size from the address space whether it is used or
// not, so under an address-space limit (ulimit -v) small stacks let more
// threads start and leave the rest to the work.
class WorkerThread {
  public:
    static constexpr size_t kStackBytes = size_t{512} << 10;

    // Starts `body`, which must not throw. Throws std::system_error when the
    // system starts no thread (out of memory, too many threads) and
    // std::bad_alloc; then nothing runs.
    explicit WorkerThread(std::function<void()> body);
    // Waits for the body to return.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The seam for fault tests: from now on only `count` more threads start
    // in this process, and the rest fail as a system without memory for
    // their stacks fails them (std::system_error, EAGAIN). Negative: no limit.
    static void LimitStarts(int count);

  private:
    // What the std::system_error of a thread that does not start says.
    static constexpr const char* kStartFailure = "a thread cannot be started";
    // Takes one start from the seam's limit, if there is one; throws as a
    // failed start when none is left.
    static void TakeStart();

    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Starts up to `count` threads that each run `body`. A thread that cannot be
// started (no memory for its stack, too many threads) is left out, so the
// result may hold fewer or none, and the caller's work goes on with those.
std::vector<std::unique_ptr<WorkerThread>> StartWorkerThreads(int count,
                                                              const std::function<void()>& body);

}  // namespace tessmoor
