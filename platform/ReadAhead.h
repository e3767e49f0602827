// SPDX-License-Identifier: MIT
// An opener that opens and reads a known list of models on threads of its own,
// a few models ahead of the merge that asks for them in list order, so that a
// folder of many small models is not opened and read one at a time on the
// merge's thread. Plain C++ (no Qt).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/RecordReader.h"
#include "platform/WorkerThread.h"

namespace tessmoor {

// How far ahead of the merge the opener reads.
struct ReadAheadBounds {
    // Models opened ahead of the one the merge reads, at most.
    size_t models = 64;
    // Bytes held for the models read ahead; once they pass this, no further
    // model is opened until the merge takes some. Meanwhile each thread may
    // finish the models it took, reading no more once it holds bytes / 8 of
    // them (the rest open at their turn).
    size_t bytes = size_t{8} << 20;
    // A model longer than this is not read ahead: it is opened when its turn
    // comes and read as the merge goes, in bounded memory.
    int64_t wholeBytes = int64_t{1} << 20;
    // Threads that read ahead; negative: ReadAheadThreads() of the list.
    int threads = -1;
};

// The threads worth reading ahead with for a list of `models`: none on one
// processor or for a handful of models, else a few, fewer than the
// processors the process may use.
int ReadAheadThreads(size_t models);

// Opens the models of `paths` through `inner`, reading each ahead of its turn
// on its threads; every other path (a material library, an image) and every
// model it did not read ahead opens through `inner` when it is asked for.
// A model too long to be read ahead whole is kept open for its turn, so that
// each model is opened once.
// What the merge sees does not change but the time: a model read ahead gives
// the bytes and the length it had when it was opened, then fails where its
// read failed, with the same error; a model that could not be opened early is
// opened again at its turn, so that it fails then, as it would have, or opens
// if it can by then. Asking for the list's first model again starts a new
// pass (a second merge of the same list). Nothing is read before the first
// model is asked for, no more than the bounds ahead of the merge, and nothing
// once the opener is gone: its destructor stops the threads, each after the
// model it reads, and lets go of what they read. One merge at a time asks it
// for models; `inner` must be safe to use from several threads and outlive it.
class ReadAheadOpener final : public SourceOpener {
  public:
    ReadAheadOpener(SourceOpener& inner, std::vector<std::string> paths,
                    ReadAheadBounds bounds = {});
    ~ReadAheadOpener() override;
    ReadAheadOpener(const ReadAheadOpener&) = delete;
    ReadAheadOpener& operator=(const ReadAheadOpener&) = delete;

    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override;
    std::unique_ptr<RecordReader> OpenForBytes(const std::string& path) override;

    class Buffers;

  private:
    // Models a worker takes at once.
    static constexpr size_t kBatch = 8;
    // A model's place in the ring of models ahead.
    struct Slot {
        enum class State { Free, Reading, Read, Opened, AtTurn } state = State::Free;
        std::string bytes;                     // what was read, when Read
        std::unique_ptr<RecordReader> opened;  // a model too long to read whole, when Opened
        int64_t length = 0;                    // the length at open
        std::exception_ptr failure;            // where the read stopped, after `bytes`
    };

    void Work();
    void ReadEarly(const std::string& path, Slot& slot);
    std::unique_ptr<RecordReader> Take(size_t index);
    void StartPass();
    std::unique_ptr<RecordReader> OpenNow(const std::string& path, ReadAs as);
    bool HasRoom() const;

    SourceOpener& inner_;
    std::vector<std::string> paths_;
    ReadAheadBounds bounds_;
    int threadCount_;
    size_t next_ = 0;  // the model the merge asks for next (its thread's own)

    std::mutex mutex_;
    std::condition_variable room_;   // the workers wait for room ahead
    std::condition_variable ready_;  // the merge waits for its model
    std::vector<Slot> ring_;         // model i in ring_[i % ring_.size()]
    size_t claimed_ = 0;             // models taken by a worker or the merge
    size_t taken_ = 0;               // models handed to the merge
    size_t held_ = 0;                // bytes read and not yet taken
    uint64_t pass_ = 0;              // a worker's read of a pass gone is dropped
    size_t waitingFor_ = SIZE_MAX;   // the model the merge waits for
    int idle_ = 0;                   // workers waiting for room
    int reading_ = 0;                // workers between a claim and its models' store
    bool paused_ = false;            // no more read ahead this pass
    bool stop_ = false;
    std::shared_ptr<Buffers> buffers_;                    // shared with the readers handed out
    std::vector<std::unique_ptr<WorkerThread>> threads_;  // last: stopped first
};

}  // namespace tessmoor
