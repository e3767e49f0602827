// SPDX-License-Identifier: MIT
// An output written on a thread of its own, for the saves that merge as they
// go: a write that waits for the disk (the system holds back a writer once
// enough of its data waits to be written) no longer stops the reading and the
// laying out of the next pieces. Used only inside merge/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DocumentOutput.h"
#include "Merge.h"
#include "platform/WorkerThread.h"

namespace tessmoor {

// Storage of pieces already written, kept for the pieces to come: a fresh
// piece's every page is faulted in and zeroed by the system, about a third of
// a save's time in the kernel. Bounded; safe on any thread.
class SpareTexts {
  public:
    // An empty string with room for at least `bytes`, spare storage where
    // some is large enough.
    std::string Take(size_t bytes);
    // Keeps `text`'s storage, emptied, once storage has been taken, unless
    // enough is kept or it is of no size worth keeping.
    void Give(std::string&& text);

  private:
    std::mutex mutex_;
    std::vector<std::string> spare_;
    size_t kept_ = 0;     // bytes of spare_'s storage
    bool taken_ = false;  // a writer of pieces takes its storage from here
};

class QueuedOutput {
  public:
    // Writes at most `queuedBytes` of text storage behind the caller; where no
    // thread can be started, every write is the caller's own.
    QueuedOutput(OutputFile& output, MergeObserver& observer,
                 uint64_t queuedBytes = uint64_t{32} << 20);
    // Stops the thread without writing what is still queued.
    ~QueuedOutput();
    QueuedOutput(const QueuedOutput&) = delete;
    QueuedOutput& operator=(const QueuedOutput&) = delete;

    // Queue the text, to be written after everything queued before. A
    // failure of an earlier write is thrown from here as the output threw it
    // (a FileError).
    void Write(std::string_view text);
    void Write(MergedDocument&& text);
    void Write(const MergedDocument& text);  // shares its storage
    // The 1-based number of the next byte queued.
    int64_t Position() const { return queuedTo_ + 1; }
    // Returns once everything queued is written; throws the failure of a write.
    void Drain();
    // Writes what is queued, then completes the output (a file synced and in
    // place) and tells the total.
    void Close();
    // Close() up to the output's rename (OutputFile::Complete), for an output
    // that takes its name together with another.
    void Complete();
    // Storage for a piece of about `bytes` to be queued: that of pieces
    // written, which the writing hands back once no other text shares it.
    std::string Room(size_t bytes) { return spares_.Take(bytes); }

  private:
    void Gathered(uint64_t size);
    void Push();
    void Run();
    // Writes on the writing thread, or on the caller's when there is none.
    void WriteNow(const MergedDocument& text, bool callersThread);
    void Wrote(bool callersThread);
    // Waits, with mutex_ held, until `ready`, telling the progress meanwhile.
    template <class Ready>
    std::unique_lock<std::mutex> WaitFor(Ready&& ready);
    void StopWriting();
    void Rethrow();  // with mutex_ held

    OutputFile& output_;
    MergeObserver& observer_;
    const uint64_t queuedBytes_;
    int64_t queuedTo_;          // bytes queued, the caller's count
    WrittenProgress progress_;  // told on the caller's thread only
    MergedDocument pending_;    // small pieces gathered for one hand-over

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MergedDocument> queue_;
    uint64_t queuedStorage_ = 0;
    std::atomic<int64_t> written_{0};  // by the writing thread
    std::atomic<bool> stop_{false};
    bool writing_ = false;
    std::exception_ptr failure_;
    SpareTexts spares_;
    std::vector<std::unique_ptr<WorkerThread>> thread_;
};

}  // namespace tessmoor
