// SPDX-License-Identifier: MIT
#include "platform/ReadAhead.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace tessmoor {

namespace {

// Fewer models than this are opened at their turn: starting threads would
// cost more than it spares.
constexpr size_t kFewModels = 16;
// Opens and reads of small files scale to a few threads; past them the
// folder's lookups and the merge's own workers gain nothing.
constexpr int kMostThreads = 3;

}  // namespace

// The buffers of the models read ahead, used again: one made on a worker and
// freed on the merge's thread would take the worker's allocator lock, at every
// model.
class ReadAheadOpener::Buffers {
  public:
    explicit Buffers(size_t kept) : kept_(kept) {}
    std::string Take() {
        const std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return {};
        }
        std::string buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void Give(std::string buffer) {
        buffer.clear();
        const std::lock_guard lock(mutex_);
        if (free_.size() < kept_) {
            free_.push_back(std::move(buffer));
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> free_;
    size_t kept_;
};

namespace {

// A model read ahead: its bytes as they were read, then the failure that
// stopped the read, if any, at the same place.
class HeldReader final : public RecordReader {
  public:
    HeldReader(std::string path, std::string bytes, int64_t length, std::exception_ptr failure,
               std::shared_ptr<ReadAheadOpener::Buffers> buffers)
        : path_(std::move(path)),
          bytes_(std::move(bytes)),
          length_(length),
          failure_(std::move(failure)),
          buffers_(std::move(buffers)) {}
    ~HeldReader() override { Close(); }

    size_t ReadBytes(char* out, size_t count) override {
        if (closed_) {
            throw FileError(path_, "the file is closed");
        }
        const size_t step = std::min(count, bytes_.size() - at_);
        if (step == 0 && failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
        std::memcpy(out, bytes_.data() + at_, step);
        at_ += step;
        return step;
    }
    int64_t Length() const override { return length_; }
    int64_t Position() const override { return static_cast<int64_t>(at_) + 1; }
    void Close() override {
        if (!closed_) {
            closed_ = true;
            buffers_->Give(std::move(bytes_));
            at_ = 0;
        }
    }

  private:
    std::string path_;
    std::string bytes_;
    int64_t length_;
    std::exception_ptr failure_;
    std::shared_ptr<ReadAheadOpener::Buffers> buffers_;
    size_t at_ = 0;
    bool closed_ = false;
};

}  // namespace

int ReadAheadThreads(size_t models) {
    const int processors = UsableProcessors();
    if (processors < 2 || models < kFewModels) {
        return 0;
    }
    return std::min(kMostThreads, processors);
}

ReadAheadOpener::ReadAheadOpener(SourceOpener& inner, std::vector<std::string> paths,
                                 ReadAheadBounds bounds)
    : inner_(inner),
      paths_(std::move(paths)),
      bounds_(bounds),
      threadCount_(bounds.threads >= 0 ? bounds.threads : ReadAheadThreads(paths_.size())) {
    bounds_.models = std::max<size_t>(bounds_.models, 1);
    if (threadCount_ > 0) {
        ring_.resize(std::min(bounds_.models, paths_.size()) + 1);
        buffers_ = std::make_shared<Buffers>(ring_.size() + static_cast<size_t>(threadCount_));
    }
}

ReadAheadOpener::~ReadAheadOpener() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    threads_.clear();  // each joins after the model it reads
}

std::unique_ptr<RecordReader> ReadAheadOpener::OpenForBytes(const std::string& path) {
    return OpenNow(path, ReadAs::Bytes);
}

std::unique_ptr<RecordReader> ReadAheadOpener::OpenNow(const std::string& path, ReadAs as) {
    const auto open = [&] {
        return as == ReadAs::Text ? inner_.OpenForInput(path) : inner_.OpenForBytes(path);
    };
    if (threads_.empty()) {
        return open();
    }
    try {
        return open();
    } catch (const FileError& failure) {
        // A missing file (a material library that models name and nobody
        // made, often) is missing whatever the threads hold open: the
        // read-ahead goes on.
        if (failure.Reason() == SystemReason(ENOENT)) {
            throw;
        }
        // The files the threads hold open may be what it lacks (a small
        // limit of open files): they stop for this pass, and it is tried
        // again alone, failing as it would have without them.
        std::unique_lock lock(mutex_);
        paused_ = true;
        ready_.wait(lock, [&] { return reading_ == 0; });
        for (Slot& slot : ring_) {
            if (slot.state == Slot::State::Opened) {
                slot.opened.reset();  // opened again at its turn
                slot.state = Slot::State::AtTurn;
            }
        }
    }
    return open();
}

std::unique_ptr<RecordReader> ReadAheadOpener::OpenForInput(const std::string& path) {
    if (threadCount_ == 0 || paths_.empty()) {
        return inner_.OpenForInput(path);
    }
    if (next_ >= paths_.size() || path != paths_[next_]) {
        if (path != paths_.front()) {
            return OpenNow(path, ReadAs::Text);
        }
        next_ = 0;  // the list merged again
    }
    if (next_ == 0) {
        StartPass();
    }
    return Take(next_++);
}

void ReadAheadOpener::StartPass() {
    {
        const std::lock_guard lock(mutex_);
        ++pass_;
        claimed_ = taken_ = held_ = 0;
        paused_ = false;
        for (Slot& slot : ring_) {
            slot = Slot();
        }
    }
    room_.notify_all();
    if (threads_.empty()) {
        try {
            threads_ = StartWorkerThreads(threadCount_, [this] { Work(); });
        } catch (const std::bad_alloc&) {
            // None started: the merge opens each model at its turn.
        }
    }
}

bool ReadAheadOpener::HasRoom() const {
    return !paused_ && claimed_ < paths_.size() && claimed_ - taken_ < bounds_.models &&
           held_ < bounds_.bytes;
}

void ReadAheadOpener::Work() {
    std::array<Slot, kBatch> read;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stop_ && !HasRoom()) {
            ++idle_;
            room_.wait(lock);
            --idle_;
        }
        if (stop_) {
            return;
        }
        // A few models at a time, so that the threads seldom meet at the lock.
        const size_t first = claimed_;
        const size_t count =
            std::min({kBatch, paths_.size() - first, bounds_.models - (claimed_ - taken_)});
        claimed_ += count;
        ++reading_;
        const uint64_t pass = pass_;
        for (size_t i = first; i < first + count; ++i) {
            ring_[i % ring_.size()].state = Slot::State::Reading;
        }
        lock.unlock();
        size_t bytes = 0;
        for (size_t i = 0; i < count; ++i) {
            read[i] = Slot();
            if (bytes <= bounds_.bytes / kBatch) {
                ReadEarly(paths_[first + i], read[i]);
                bytes += read[i].bytes.size();
            } else {
                read[i].state = Slot::State::AtTurn;  // enough held for one batch
            }
        }
        lock.lock();
        if (--reading_ == 0 && paused_) {
            ready_.notify_one();
        }
        if (pass != pass_) {
            continue;  // a new pass began meanwhile: its own reads replace these
        }
        for (size_t i = 0; i < count; ++i) {
            held_ += read[i].bytes.size();
            ring_[(first + i) % ring_.size()] = std::move(read[i]);
        }
        if (waitingFor_ >= first && waitingFor_ < first + count) {
            ready_.notify_one();
        }
    }
}

void ReadAheadOpener::ReadEarly(const std::string& path, Slot& slot) {
    slot.state = Slot::State::AtTurn;
    std::unique_ptr<RecordReader> reader;
    try {
        reader = inner_.OpenForInput(path);
    } catch (...) {
        // Opened again at its turn: it fails then with what it says then, and
        // a failure of the early open alone (too many files open) is none.
        return;
    }
    try {
        slot.length = reader->Length();
        if (slot.length > bounds_.wholeBytes) {
            // Kept open for its turn: each model is opened once.
            slot.opened = std::move(reader);
            slot.state = Slot::State::Opened;
            return;
        }
        slot.bytes = buffers_->Take();
        slot.bytes.resize(static_cast<size_t>(slot.length));
        size_t used = 0;
        try {
            while (used < slot.bytes.size()) {
                const size_t got =
                    reader->ReadBytes(slot.bytes.data() + used, slot.bytes.size() - used);
                if (got == 0) {
                    break;
                }
                used += got;
            }
        } catch (const FileError&) {
            slot.failure = std::current_exception();
        }
        slot.bytes.resize(used);
        slot.state = Slot::State::Read;
    } catch (...) {
        slot = Slot();
        slot.state = Slot::State::AtTurn;  // out of memory: read at its turn
    }
    if (reader) {
        reader->Close();
    }
}

std::unique_ptr<RecordReader> ReadAheadOpener::Take(size_t index) {
    std::unique_lock lock(mutex_);
    Slot& slot = ring_[index % ring_.size()];
    if (claimed_ <= index) {
        // No worker got to it (or none started): the merge opens it itself.
        claimed_ = index + 1;
        slot.state = Slot::State::AtTurn;
    }
    if (slot.state == Slot::State::Reading) {
        waitingFor_ = index;
        if (idle_ > 0) {
            room_.notify_all();
        }
        ready_.wait(lock, [&] { return slot.state != Slot::State::Reading; });
        waitingFor_ = SIZE_MAX;
    }
    Slot got = std::exchange(slot, Slot());
    ++taken_;
    held_ -= got.bytes.size();
    // The workers go on once half the room ahead is free, not at each model.
    const bool wake =
        idle_ > 0 && claimed_ - taken_ <= bounds_.models / 2 && held_ <= bounds_.bytes / 2;
    lock.unlock();
    if (wake) {
        room_.notify_all();
    }
    if (got.state == Slot::State::Opened) {
        return std::move(got.opened);
    }
    if (got.state == Slot::State::AtTurn) {
        return OpenNow(paths_[index], ReadAs::Text);
    }
    return std::make_unique<HeldReader>(paths_[index], std::move(got.bytes), got.length,
                                        std::move(got.failure), buffers_);
}

}  // namespace tessmoor
