// SPDX-License-Identifier: MIT
#include "MergeInternals.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "StagedWorkers.h"
#include "platform/WorkerThread.h"

namespace tessmoor {

// How the work flows, on one thread or many. The calling thread reads each
// model's bytes into task buffers of about `chunkBytes`, cut at record ends
// (LastRecordEnd), so that every task holds whole records; small models share
// a task, one run of records (a segment) each. A worker counts a task's
// records and vertex records; once every earlier task is counted, the calling
// thread's running sums place each run (RunPlace), and a worker scans it
// (ScanSourceModel) into the task's own vertex and face text. The calling
// thread then takes finished tasks in order: it tells the observer, joins the
// runs to the two sections (AppendModelSections), and stops at the first
// failure in list and line order. With no workers the calling thread does
// each task's work as it hands it out. Keeping everything runs its chunks on
// the same workers (StagedWorkers) in the same stages.
//
// Memory stays bounded: at most a fixed number of tasks is in flight, a record
// that will be dropped is skipped as it streams past (only its first bytes are
// kept), and a long vertex record streams straight into its task's text.

namespace {

// Raw input in flight, whatever the number of threads.
constexpr size_t kInFlightBytes = size_t{64} << 20;
// The first bytes of a streamed record that a message may quote.
constexpr size_t kQuotedPrefix = 4096;

size_t Digits(int64_t value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// One model's share of a task: a run of its records.
struct Segment {
    SourceModelSlots slots;  // the model, the run's place and, once scanned, its slots
    std::string path;
    bool starting = false;        // tell ModelStarting (the path was obtained)
    bool opened = false;          // tell ModelOpened (the model is open)
    bool modelStart = false;      // the bytes begin at the model's first byte
    bool streamedVertex = false;  // one long vertex record, already in the task's vertex text
    size_t begin = 0;             // the bytes in the task's buffer
    size_t end = 0;
    int64_t consumed = 0;        // the model's bytes consumed after the segment's records
    std::exception_ptr failure;  // the path or the open failed; or a record of this segment
    bool readFailed = false;     // the read after the segment's records failed
    std::string readFailure;     // its reason
    bool notText = false;        // the read found the bytes are no text
    std::string quoted;          // the first bytes of a streamed record
    uint64_t streamedTo = 0;     // and where it ends in the task's vertex text

    // Counted by a worker, for the running sums and the room the texts take.
    int64_t vertices = 0;
    int64_t faces = 0;
    int64_t firstVertex = -1, lastVertex = -1;  // record numbers within the segment
    int64_t firstFace = -1, lastFace = -1;
    size_t vertexBytes = 0;
    size_t faceBytes = 0;

    std::string_view Bytes(const char* buffer) const {
        return std::string_view(buffer + begin, end - begin);
    }
};

struct Task {
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    std::vector<Segment> segments;
    MergedDocument vertices;
    MergedDocument faces;
    std::exception_ptr crash;  // anything but a record's failure (out of memory)
};

void Count(Task& task) {
    for (Segment& s : task.segments) {
        if (s.streamedVertex || s.failure) {
            continue;
        }
        int64_t j = 0;
        ForEachRecord(task.buffer.get() + s.begin, task.buffer.get() + s.end, s.modelStart,
                      [&](std::string_view text) {
                          if (text.size() >= 2 && text[1] == ' ') {
                              if (text[0] == 'v') {
                                  ++s.vertices;
                                  s.vertexBytes += text.size();
                                  s.firstVertex = s.firstVertex < 0 ? j : s.firstVertex;
                                  s.lastVertex = j;
                              } else if (text[0] == 'f') {
                                  ++s.faces;
                                  s.faceBytes += text.size();
                                  s.firstFace = s.firstFace < 0 ? j : s.firstFace;
                                  s.lastFace = j;
                              }
                          }
                          ++j;
                      });
        s.slots.records = j;
    }
}

void LayOut(Task& task, const MergeOptions& options) {
    size_t vertexRoom = 0;
    size_t faceRoom = 0;
    for (const Segment& s : task.segments) {
        if (s.streamedVertex) {
            continue;
        }
        vertexRoom += s.vertexBytes + static_cast<size_t>(2 * s.vertices) +
                      static_cast<size_t>(s.lastVertex - s.firstVertex);
        // A renumbered reference grows by at most the digits of the offset.
        faceRoom +=
            s.faceBytes + static_cast<size_t>(s.lastFace - s.firstFace) +
            static_cast<size_t>(s.faces) * (2 + 3 * (Digits(s.slots.place.vertexOffset) + 1));
    }
    if (vertexRoom > 0) {
        task.vertices.Reserve(vertexRoom + 64);
    }
    if (faceRoom > 0) {
        task.faces.Reserve(faceRoom + 256);
    }
    for (Segment& s : task.segments) {
        const RunPlace& place = s.slots.place;
        if (s.failure || place.mergeVertices > INT32_MAX) {
            return;  // or an earlier vertex record has failed already
        }
        try {
            if (s.streamedVertex) {
                if (place.mergeVertices == INT32_MAX) {
                    throw TooManyVertices(place.firstRecord + 1, s.quoted);
                }
                s.slots.vertexSlots.Took(place.firstRecord, 0, s.streamedTo);
                if (options.geometry != nullptr) {
                    s.slots.geometry.AddVertex(s.quoted);  // its numbers are in its first bytes
                }
                continue;
            }
            if (options.geometry != nullptr) {
                s.slots.geometry.Reserve(static_cast<uint64_t>(s.vertices),
                                         static_cast<uint64_t>(s.faces));
            }
            ScanSourceModel(s.Bytes(task.buffer.get()), s.modelStart, options, s.slots,
                            task.vertices, task.faces);
        } catch (MergeError& error) {
            error.SetFile(s.path);
            s.failure = std::current_exception();
            return;
        }
    }
    task.vertices.Seal();
    task.faces.Seal();
}

// A task's jobs, on whichever thread: anything but a record's failure (out of
// memory) is the task's crash, raised where the tasks are put together.
void CountTask(Task& task) noexcept {
    try {
        Count(task);
    } catch (...) {
        task.crash = std::current_exception();
    }
}

void LayOutTask(Task& task, const MergeOptions& options) noexcept {
    if (task.crash) {
        return;
    }
    try {
        LayOut(task, options);
    } catch (...) {
        task.crash = std::current_exception();
    }
}

// The calling thread's part: reading, and putting the finished tasks together.
class TaskMerge {
  public:
    TaskMerge(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
              SourceOpener& opener, int workers, const MergeOptions& options, SectionSink* sink)
        : modelCount_(modelCount),
          pathSource_(pathSource),
          observer_(observer),
          opener_(opener),
          chunk_(std::max<size_t>(options.chunkBytes, 2)),
          window_(std::max<size_t>(
              2, std::min<size_t>(static_cast<size_t>(4 * workers), kInFlightBytes / chunk_))),
          sink_(sink),
          geometry_(options.geometry),
          options_(options),
          tasks_(workers) {}

    ~TaskMerge() { CloseModel(); }
    TaskMerge(const TaskMerge&) = delete;
    TaskMerge& operator=(const TaskMerge&) = delete;

    MergedDocument Run() {
        task_ = NewTask();
        while (!done_) {
            Read();
        }
        Submit();
        Advance(0);
        geometry_.Finish();
        return ComposeMergedDocument(state_);
    }

  private:
    std::unique_ptr<Task> NewTask(size_t capacity = 0) {
        auto task = std::make_unique<Task>();
        if (capacity > chunk_) {
            task->buffer = std::make_unique<char[]>(capacity);
            task->capacity = capacity;
            return task;
        }
        if (!spare_.empty()) {
            task->buffer = std::move(spare_.back());
            spare_.pop_back();
        } else {
            task->buffer = std::make_unique<char[]>(chunk_);
        }
        task->capacity = chunk_;
        return task;
    }

    // Hands the current task to the workers, keeping the window's bound, and
    // starts a new one holding bytes [from, used_) of the old one.
    void Submit(size_t from = 0) {
        std::unique_ptr<Task> next;
        if (!done_) {
            next = NewTask(used_ - from);
            std::memcpy(next->buffer.get(), task_->buffer.get() + from, used_ - from);
            used_ -= from;
            segmentStart_ = 0;
        }
        if (!task_->segments.empty()) {
            tasks_.Add(
                std::move(task_), [](Task& task) { CountTask(task); }, false);
        }
        task_ = std::move(next);
        Advance(window_ - 1);
    }

    // Gives counted tasks their running sums and puts laid-out ones together,
    // each in order, until at most `limit` tasks are in flight.
    void Advance(size_t limit) {
        for (;;) {
            const bool moved = tasks_.Step([this](Task& task) { Sum(task); },
                                           [this](Task& task) { LayOutTask(task, options_); },
                                           [](const Task&) { return false; },
                                           [this](Task& task) { PutTogether(task); });
            if (tasks_.size() <= limit) {
                return;
            }
            if (!moved) {
                tasks_.Wait();
            }
        }
    }

    // A counted task's place: the records and vertices before each of its
    // runs, in its model and in the merge.
    void Sum(Task& task) {
        for (Segment& s : task.segments) {
            if (s.slots.first) {
                modelRecords_ = 0;
                modelVertices_ = 0;
                modelOffset_ = mergeVertices_;
            }
            s.slots.place = {modelRecords_, modelVertices_, mergeVertices_, modelOffset_};
            modelRecords_ += s.slots.records;
            modelVertices_ += s.vertices;
            mergeVertices_ += s.vertices;
        }
    }

    Segment& AddSegment(size_t end, bool last, int64_t consumed) {
        Segment& s = task_->segments.emplace_back();
        s.slots.listIndex = model_;
        s.path = path_;
        s.slots.length = length_;
        s.slots.first = s.starting = s.opened = first_;
        s.slots.last = last;
        s.modelStart = modelStart_;
        s.begin = segmentStart_;
        s.end = end;
        s.consumed = consumed;
        first_ = false;
        modelStart_ = false;
        segmentStart_ = end;
        return s;
    }

    // The model's bytes consumed once those before buffer offset `end` are.
    int64_t ConsumedAt(size_t end) const { return read_ - static_cast<int64_t>(used_ - end); }

    void Failed(std::exception_ptr failure, bool starting) {
        Segment& s = task_->segments.emplace_back();
        s.slots.listIndex = model_;
        s.slots.first = true;
        s.starting = starting;
        s.failure = std::move(failure);
        s.begin = s.end = used_;
        done_ = true;
    }

    void CloseModel() {
        if (reader_) {
            reader_->Close();
            reader_.reset();
        }
    }

    // The model's data ends after [segmentStart_, used_) with a failure.
    void ReadFailed(const FileError& failure) {
        // No record is cut before the model's first three bytes are in, as
        // they may be a byte-order mark.
        const bool noRecord = first_ && read_ < static_cast<int64_t>(kByteOrderMark.size());
        Segment& s = AddSegment(
            noRecord ? segmentStart_ : LastRecordEnd(task_->buffer.get(), segmentStart_, used_),
            true, 0);
        s.consumed = ConsumedAt(s.end);
        s.readFailed = true;
        s.readFailure = failure.Reason();
        s.notText = dynamic_cast<const NotText*>(&failure) != nullptr;
        CloseModel();
        done_ = true;
    }

    bool Open() {
        if (model_ + 1 >= modelCount_) {
            done_ = true;
            return false;
        }
        ++model_;
        try {
            path_ = SourceModelPath(pathSource_, model_);
        } catch (...) {
            Failed(std::current_exception(), false);
            return false;
        }
        try {
            reader_ = OpenSourceModel(opener_, path_);
        } catch (...) {
            Failed(std::current_exception(), true);
            return false;
        }
        length_ = reader_->Length();
        read_ = 0;
        segmentStart_ = used_;
        first_ = true;
        modelStart_ = true;
        return true;
    }

    // One step of reading: opens the next model, reads more of the current
    // one, or cuts a full buffer.
    void Read() {
        if (!reader_ && !Open()) {
            return;
        }
        char* buffer = task_->buffer.get();
        if (read_ >= length_) {
            AddSegment(used_, true, read_);
            CloseModel();
            return;
        }
        if (used_ < task_->capacity) {
            size_t got = 0;
            try {
                got = reader_->ReadBytes(buffer + used_, task_->capacity - used_);
            } catch (const FileError& failure) {
                ReadFailed(failure);
                return;
            }
            if (got == 0) {
                AddSegment(used_, true, read_);
                CloseModel();
                return;
            }
            used_ += got;
            read_ += static_cast<int64_t>(got);
            return;
        }
        // No record is cut before the first three bytes are in (see ReadFailed).
        const bool early = read_ < static_cast<int64_t>(kByteOrderMark.size());
        const size_t cut = early ? segmentStart_ : LastRecordEnd(buffer, segmentStart_, used_);
        if (early && segmentStart_ == 0) {
            Grow();
            return;
        }
        if (cut > segmentStart_) {
            AddSegment(cut, false, ConsumedAt(cut));
            Submit(cut);
            return;
        }
        if (segmentStart_ > 0) {
            Submit(segmentStart_);  // the record goes on in a task of its own
            return;
        }
        LongRecord();
    }

    // The buffer holds the start of one record and no line end.
    void LongRecord() {
        char* buffer = task_->buffer.get();
        if (buffer[used_ - 1] == '\r') {
            Grow();  // the record is whole; whether LF follows is not known yet
            return;
        }
        size_t skip = 0;
        if (modelStart_) {
            if (used_ < kByteOrderMark.size() &&
                std::memcmp(buffer, kByteOrderMark.data(), used_) == 0) {
                Grow();
                return;
            }
            if (used_ >= kByteOrderMark.size() &&
                std::memcmp(buffer, kByteOrderMark.data(), kByteOrderMark.size()) == 0) {
                skip = kByteOrderMark.size();
            }
        }
        // A model's first record keeps as much as tells a UTF-32 mark.
        const size_t keep = skip + (modelStart_ ? 4 : 2);
        if (used_ < keep) {
            Grow();
            return;
        }
        const char kind = buffer[skip + 1] == ' ' ? buffer[skip] : '\0';
        if (kind == 'f') {
            Grow();  // a face is renumbered whole
        } else if (kind == 'v') {
            StreamVertex(skip);
        } else {
            SkipRecord(keep);
        }
    }

    void Grow() {
        const size_t capacity = task_->capacity * 2;
        auto bigger = std::make_unique<char[]>(capacity);
        std::memcpy(bigger.get(), task_->buffer.get(), used_);
        task_->buffer = std::move(bigger);
        task_->capacity = capacity;
    }

    // A record that will be dropped: only its first `keep` bytes stay, as
    // much as tells its kind; the rest is read past until its line end.
    void SkipRecord(size_t keep) {
        while (task_->capacity < 2 * keep) {
            Grow();  // room to read past the record in steps
        }
        char* buffer = task_->buffer.get();
        for (;;) {
            size_t got = 0;
            try {
                got =
                    read_ < length_ ? reader_->ReadBytes(buffer + keep, task_->capacity - keep) : 0;
            } catch (const FileError& failure) {
                used_ = keep;
                ReadFailed(failure);
                return;
            }
            read_ += static_cast<int64_t>(got);
            if (got == 0) {
                used_ = keep;  // the last record, without a line end
                return;
            }
            const char* end = buffer + keep + got;
            const char* stop = FindLineEnd(buffer + keep, end);
            if (stop != end) {
                const auto rest = static_cast<size_t>(end - stop);
                std::memmove(buffer + keep, stop, rest);
                used_ = keep + rest;
                return;
            }
        }
    }

    // A long vertex record: its bytes go straight into the task's vertex
    // text, as they are read.
    void StreamVertex(size_t skip) {
        char* buffer = task_->buffer.get();
        MergedDocument& text = task_->vertices;
        const std::string_view start(buffer + skip, used_ - skip);
        std::string quoted(start.substr(0, kQuotedPrefix));
        text.Append(start);
        used_ = 0;
        for (;;) {
            size_t got = 0;
            try {
                got = read_ < length_ ? reader_->ReadBytes(buffer, task_->capacity) : 0;
                read_ += static_cast<int64_t>(got);
                const char* stop = FindLineEnd(buffer, buffer + got);
                const auto before = static_cast<size_t>(stop - buffer);
                text.Append(std::string_view(buffer, before));
                if (quoted.size() < kQuotedPrefix) {
                    quoted.append(buffer, std::min(before, kQuotedPrefix - quoted.size()));
                }
                if (got > 0 && before == got) {
                    continue;
                }
                // The rest, from the line end on, goes to the front.
                std::memmove(buffer, buffer + before, got - before);
                used_ = got - before;
                size_t next = 0;
                if (used_ > 0) {
                    next = 1;
                    if (buffer[0] == '\r' && used_ == 1 && read_ < length_) {
                        // Whether LF follows is in the next read.
                        const size_t more = reader_->ReadBytes(buffer + 1, 1);
                        used_ += more;
                        read_ += static_cast<int64_t>(more);
                    }
                    if (buffer[0] == '\r' && used_ > 1 && buffer[1] == '\n') {
                        next = 2;
                    }
                }
                text.Append("\r\n");
                Segment& s = AddSegment(0, false, ConsumedAt(next));
                s.streamedVertex = true;
                s.slots.records = s.vertices = 1;
                s.firstVertex = s.lastVertex = 0;
                s.streamedTo = text.Size();
                s.quoted = std::move(quoted);
                Submit(next);
                return;
            } catch (const FileError& failure) {
                text.Clear();
                used_ = 0;
                segmentStart_ = 0;
                ReadFailed(failure);
                return;
            }
        }
    }

    // Tells the observer about a laid-out task and joins its texts into the
    // sections; throws the first failure.
    void PutTogether(Task& task) {
        if (task.crash) {
            std::rethrow_exception(task.crash);
        }
        for (Segment& s : task.segments) {
            if (s.starting) {
                observer_.ModelStarting(s.slots.listIndex);
            }
            if (s.failure && s.slots.first && !s.opened) {
                std::rethrow_exception(s.failure);
            }
            if (s.slots.first) {
                observer_.ModelOpened(s.slots.length);
                vertices_ = faces_ = 0;
                reach_ = {};
                geometry_.BeginModel();
            }
            if (s.failure) {
                std::rethrow_exception(s.failure);
            }
            // The one place where finished runs join the document, in list order.
            AppendModelSections(state_, s.slots, task.vertices, task.faces);
            vertices_ += s.vertices;
            faces_ += s.faces;
            geometry_.Add(std::move(s.slots.geometry));
            if (s.slots.records > 0) {
                observer_.RecordRead(s.consumed);
            }
            if (s.readFailed) {
                throw ReadFailure(s.readFailure, s.notText, s.path,
                                  s.slots.place.firstRecord + s.slots.records + 1);
            }
            if (s.slots.reach.highest > reach_.highest) {
                reach_ = std::move(s.slots.reach);
            }
            if (s.slots.last) {
                // Faces that came before their vertices name a vertex of
                // their own model only if the model holds that many.
                if (reach_.highest > vertices_) {
                    MergeError error = PastTheModel(reach_, vertices_);
                    error.SetFile(s.path);
                    throw error;
                }
                observer_.ModelMerged(vertices_, faces_);
            }
        }
        if (sink_ != nullptr) {
            sink_->Take(state_.vertexSection, state_.groupSection);
        }
        if (task.capacity == chunk_ && spare_.size() < window_) {
            spare_.push_back(std::move(task.buffer));
        }
    }

    const int32_t modelCount_;
    const PathSource& pathSource_;
    MergeObserver& observer_;
    SourceOpener& opener_;
    const size_t chunk_;
    const size_t window_;

    MergeState state_;
    int64_t vertices_ = 0;  // its vertex and face records so far
    int64_t faces_ = 0;
    // The model's face that reaches furthest past its vertices read before
    // it (the first of them).
    ForwardReach reach_;
    std::vector<std::unique_ptr<char[]>> spare_;
    SectionSink* sink_;
    MeshBuilder geometry_;

    // Reading.
    std::unique_ptr<Task> task_;
    size_t used_ = 0;          // bytes of task_'s buffer in use
    size_t segmentStart_ = 0;  // where the current model's unassigned bytes begin
    bool done_ = false;        // nothing more is read
    int32_t model_ = -1;
    std::string path_;
    std::unique_ptr<RecordReader> reader_;
    int64_t length_ = 0;
    int64_t read_ = 0;         // the current model's bytes read so far
    bool first_ = false;       // the model's next segment is its first
    bool modelStart_ = false;  // the unassigned bytes begin at the model's first byte

    // Giving the tasks their places, in order.
    int64_t modelRecords_ = 0;
    int64_t modelVertices_ = 0;
    int64_t mergeVertices_ = 0;
    int64_t modelOffset_ = 0;
    const MergeOptions& options_;

    StagedTasks<Task> tasks_;  // last: its workers are joined before what they use goes
};

}  // namespace

int MachineThreads() {
    return UsableProcessors();
}

MergedDocument MergeInTasks(int32_t modelCount, const PathSource& pathSource,
                            MergeObserver& observer, SourceOpener& opener, int workers,
                            const MergeOptions& options, SectionSink* sink) {
    TaskMerge merge(modelCount, pathSource, observer, opener, workers, options, sink);
    return merge.Run();
}

}  // namespace tessmoor
