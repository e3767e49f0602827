// SPDX-License-Identifier: MIT
#include "QueuedOutput.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tessmoor {

namespace {

// Room is asked in steps of this, so that pieces of about one size (a chunk's)
// find each other's storage large enough.
constexpr size_t kRoomStep = size_t{64} << 10;
// Storage outside these sizes is not kept: small storage costs little to
// make, and one very large piece's would be held for nothing.
constexpr size_t kSmallestKept = size_t{64} << 10;
constexpr size_t kLargestKept = size_t{4} << 20;
// The most spare storage kept: enough for the pieces that the workers fill
// while others wait to be written.
constexpr size_t kMostKept = size_t{16} << 20;

}  // namespace

std::string SpareTexts::Take(size_t bytes) {
    if (bytes >= kSmallestKept) {
        const std::lock_guard lock(mutex_);
        taken_ = true;
        // The smallest spare that is large enough, and not so large that
        // the piece would hold much more than it needs while it waits.
        auto best = spare_.end();
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if (it->capacity() >= bytes && it->capacity() <= 2 * bytes &&
                (best == spare_.end() || it->capacity() < best->capacity())) {
                best = it;
            }
        }
        if (best != spare_.end()) {
            std::string text = std::move(*best);
            *best = std::move(spare_.back());
            spare_.pop_back();
            kept_ -= text.capacity();
            return text;
        }
    }
    std::string text;
    text.reserve(bytes >= kSmallestKept ? (bytes + kRoomStep - 1) / kRoomStep * kRoomStep : bytes);
    return text;
}

void SpareTexts::Give(std::string&& text) {
    if (text.capacity() < kSmallestKept || text.capacity() > kLargestKept) {
        return;
    }
    const std::lock_guard lock(mutex_);
    if (taken_ && kept_ + text.capacity() <= kMostKept) {
        text.clear();
        kept_ += text.capacity();
        spare_.push_back(std::move(text));
    }
}

QueuedOutput::QueuedOutput(OutputFile& output, MergeObserver& observer, uint64_t queuedBytes)
    : output_(output),
      observer_(observer),
      queuedBytes_(queuedBytes),
      queuedTo_(output.Position() - 1),
      progress_(observer, queuedTo_),
      written_(queuedTo_) {
    thread_ = StartWorkerThreads(1, [this] { Run(); });
}

QueuedOutput::~QueuedOutput() {
    StopWriting();
}

void QueuedOutput::StopWriting() {
    if (thread_.empty()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
    thread_.clear();  // joins it
}

void QueuedOutput::Write(std::string_view text) {
    pending_.Append(text);
    Gathered(text.size());
}

void QueuedOutput::Write(MergedDocument&& text) {
    const uint64_t size = text.Size();
    if (pending_.Empty()) {
        pending_ = std::move(text);
    } else {
        pending_.Append(text);
    }
    Gathered(size);
}

void QueuedOutput::Write(const MergedDocument& text) {
    pending_.Append(text);
    Gathered(text.Size());
}

void QueuedOutput::Gathered(uint64_t size) {
    // Small pieces go to the thread together: a hand-over costs more than a
    // short piece's write.
    constexpr uint64_t kBatch = uint64_t{1} << 20;
    queuedTo_ += static_cast<int64_t>(size);
    if (pending_.Size() >= kBatch) {
        Push();
    }
}

void QueuedOutput::Push() {
    MergedDocument text = std::move(pending_);
    pending_.Clear();
    if (thread_.empty()) {
        WriteNow(text, true);
        return;
    }
    const uint64_t storage = text.StorageBytes();
    {
        // One piece larger than the bound still goes, alone.
        std::unique_lock lock = WaitFor([&] {
            return failure_ || queuedStorage_ == 0 || queuedStorage_ + storage <= queuedBytes_;
        });
        Rethrow();
        queue_.push_back(std::move(text));
        queuedStorage_ += storage;
    }
    changed_.notify_all();
    progress_.Tell(written_.load(std::memory_order_relaxed));
}

void QueuedOutput::Drain() {
    if (!pending_.Empty()) {
        Push();
    }
    if (!thread_.empty()) {
        const std::unique_lock lock =
            WaitFor([&] { return failure_ || (queue_.empty() && !writing_); });
        Rethrow();
    }
}

template <class Ready>
std::unique_lock<std::mutex> QueuedOutput::WaitFor(Ready&& ready) {
    // The progress goes on while the caller waits: one long blank run can
    // take seconds to write.
    constexpr auto kProgressPause = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kProgressPause, ready)) {
        lock.unlock();
        progress_.Tell(written_.load(std::memory_order_relaxed));
        lock.lock();
    }
    return lock;
}

void QueuedOutput::Close() {
    Complete();
    output_.Rename();
    output_.SyncRenamed();
}

void QueuedOutput::Complete() {
    Drain();
    StopWriting();
    const int64_t total = output_.Position() - 1;
    output_.Complete();
    observer_.BytesWritten(total);
}

void QueuedOutput::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock,
                      [&] { return stop_.load(std::memory_order_relaxed) || !queue_.empty(); });
        if (stop_.load(std::memory_order_relaxed)) {
            return;
        }
        MergedDocument text = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            WriteNow(text, false);
        } catch (...) {
            failure = std::current_exception();
        }
        const uint64_t storage = text.StorageBytes();
        // Its storage goes (or back to the pieces) before the room is told.
        text.Recycle([&](std::string&& spare) { spares_.Give(std::move(spare)); });
        lock.lock();
        writing_ = false;
        queuedStorage_ -= storage;
        if (failure) {
            failure_ = failure;
            queue_.clear();
            queuedStorage_ = 0;
        }
        changed_.notify_all();
        if (failure) {
            return;
        }
    }
}

void QueuedOutput::WriteNow(const MergedDocument& text, bool callersThread) {
    // Blank runs go in steps, so that a stop does not wait for a long one.
    constexpr uint64_t kBlankStep = uint64_t{4} << 20;
    text.Visit(
        [&](std::string_view piece) {
            if (!stop_.load(std::memory_order_relaxed)) {
                output_.Write(piece);
                Wrote(callersThread);
            }
        },
        [&](uint64_t count) {
            while (count > 0 && !stop_.load(std::memory_order_relaxed)) {
                const uint64_t step = std::min(count, kBlankStep);
                output_.WriteBlanks(step);
                count -= step;
                Wrote(callersThread);
            }
        });
}

void QueuedOutput::Wrote(bool callersThread) {
    const int64_t written = output_.Position() - 1;
    written_.store(written, std::memory_order_relaxed);
    if (callersThread) {
        progress_.Tell(written);
    }
}

void QueuedOutput::Rethrow() {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

}  // namespace tessmoor
