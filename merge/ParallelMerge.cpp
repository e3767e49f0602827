// SPDX-License-Identifier: MIT
#include "ParallelMerge.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/WorkerThread.h"

namespace tessmoor {

// How the work flows. The calling thread reads each model's bytes into task
// buffers of about `chunkBytes`, cut after a line end, so that every task holds
// whole records; small models share a task. A worker counts a task's records
// and vertex records; once every earlier task is counted, the running sums give
// the task's record numbers, vertex offset and vertex count, and a worker lays
// its kept records out into the task's own vertex and face text. The calling
// thread then takes finished tasks in order: it tells the observer, joins the
// tasks' texts into the two sections with the blanks between them, and stops at
// the first failure in list and line order.
//
// Memory stays bounded: at most a fixed number of tasks is in flight, a record
// that will be dropped is skipped as it streams past (only its first bytes are
// kept), and a long vertex record streams straight into its task's text.

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Raw input in flight, whatever the number of threads.
constexpr size_t kInFlightBytes = size_t{64} << 20;
// The first bytes of a streamed record that a message may quote.
constexpr size_t kQuotedPrefix = 4096;

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Calls f(record) for each record of [at, end), cut as the readers cut them.
// `modelStart`: the bytes begin at the model's first byte, where a byte-order
// mark is left out (a mark alone is still one empty record).
template <class F>
void ForEachRecord(const char* at, const char* end, bool modelStart, F&& f) {
    if (modelStart && end - at >= 3 && std::memcmp(at, kBom.data(), 3) == 0) {
        at += 3;
        if (at == end) {
            f(std::string_view());
            return;
        }
    }
    while (at < end) {
        const char* stop = FindLineEnd(at, end);
        f(std::string_view(at, static_cast<size_t>(stop - at)));
        if (stop == end) {
            return;
        }
        at = stop + 1;
        if (*stop == '\r' && at < end && *at == '\n') {
            ++at;
        }
    }
}

// Where the last whole record of [begin, end) ends, given that more bytes
// follow: after its line end, where a CR on the last byte does not count (it
// may be the first half of CR LF). `begin` when there is none.
size_t LastCut(const char* buffer, size_t begin, size_t end) {
    size_t at = end;
    if (at > begin && buffer[at - 1] == '\r') {
        --at;
    }
    for (; at > begin; --at) {
        if (IsLineEnd(buffer[at - 1])) {
            return at;
        }
    }
    return begin;
}

size_t Digits(int64_t value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// One model's share of a task.
struct Segment {
    int32_t model = 0;
    std::string path;
    int64_t length = 0;           // L
    bool first = false;           // the model's first segment
    bool last = false;            // the model's last segment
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
    std::string quoted;          // the first bytes of a streamed record

    // Counted by a worker.
    int64_t records = 0;
    int64_t vertices = 0;
    int64_t faces = 0;
    int64_t firstVertex = -1, lastVertex = -1;  // record numbers within the segment
    int64_t firstFace = -1, lastFace = -1;
    size_t vertexBytes = 0;
    size_t faceBytes = 0;

    // From the running sums.
    int64_t recordBase = 0;     // the model's records before the segment
    int64_t modelVertices = 0;  // the model's vertex records before the segment
    int64_t mergeVertices = 0;  // the merge's vertex records before the segment
    int64_t vertexOffset = 0;   // the vertex records of all earlier models

    // Laid out: the segment's part of the task's texts.
    uint64_t vertexFrom = 0, vertexTo = 0;
    uint64_t faceFrom = 0, faceTo = 0;
    // Its positions and triangles, when the merge is asked for them.
    GeometryPiece geometry;
};

struct Task {
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    std::vector<Segment> segments;
    MergedDocument vertices;
    MergedDocument faces;
    bool countTaken = false;  // by a worker
    bool counted = false;
    bool layOutTaken = false;
    bool laidOut = false;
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
        s.records = j;
    }
}

// Files a record into a task's text: the blanks since the segment's last
// filled slot, then the record as `write` appends it, then CR LF.
template <class Writer>
void Fill(MergedDocument& text, int64_t& last, int64_t record, size_t expected, Writer&& write) {
    const auto gap = static_cast<uint64_t>(last < 0 ? 0 : record - last);
    const bool counted = gap >= MergedDocument::kBlankRunThreshold;
    if (counted) {
        text.AppendBlanks(gap);
    }
    text.AppendWith(expected + (counted ? 0 : gap), [&](std::string& out) {
        if (!counted) {
            out.append(static_cast<size_t>(gap), ' ');
        }
        write(out);
        out.append("\r\n");
    });
    last = record;
}

MergeError RecordFailure(MergeError error, const Segment& s, int64_t record,
                         std::string_view text) {
    error.SetRecord(s.recordBase + record + 1, text);
    error.SetFile(s.path);
    return error;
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
        faceRoom += s.faceBytes + static_cast<size_t>(s.lastFace - s.firstFace) +
                    static_cast<size_t>(s.faces) * (2 + 3 * (Digits(s.vertexOffset) + 1));
    }
    if (vertexRoom > 0) {
        task.vertices.Reserve(vertexRoom + 64);
    }
    if (faceRoom > 0) {
        task.faces.Reserve(faceRoom + 256);
    }
    for (Segment& s : task.segments) {
        if (s.failure) {
            return;
        }
        if (s.mergeVertices > INT32_MAX) {
            return;  // an earlier vertex record has failed already
        }
        if (s.streamedVertex) {
            if (s.mergeVertices == INT32_MAX) {
                s.failure = std::make_exception_ptr(
                    RecordFailure(MergeError(MergeErrorKind::Overflow,
                                             "the merge has more than 2147483647 vertices"),
                                  s, 0, s.quoted));
                return;
            }
            if (options.geometry != nullptr) {
                s.geometry.AddVertex(s.quoted);  // its numbers are in its first bytes
            }
            continue;
        }
        const bool geometry = options.geometry != nullptr;
        if (geometry) {
            s.geometry.Reserve(static_cast<uint64_t>(s.vertices), static_cast<uint64_t>(s.faces));
        }
        const auto offset = static_cast<int32_t>(s.vertexOffset);
        s.vertexFrom = task.vertices.Size();
        s.faceFrom = task.faces.Size();
        int64_t j = 0;
        int64_t verticesRead = s.modelVertices;
        int64_t lastVertex = -1;
        int64_t lastFace = -1;
        try {
            ForEachRecord(
                task.buffer.get() + s.begin, task.buffer.get() + s.end, s.modelStart,
                [&](std::string_view text) {
                    if (s.recordBase + j == 0) {
                        try {
                            RefuseOtherEncodings(text);
                        } catch (MergeError& error) {
                            error.SetFile(s.path);
                            throw;
                        }
                    }
                    const bool two = text.size() >= 2 && text[1] == ' ';
                    if (two && text[0] == 'v') {
                        if (s.mergeVertices + (verticesRead - s.modelVertices) == INT32_MAX) {
                            throw RecordFailure(
                                MergeError(MergeErrorKind::Overflow,
                                           "the merge has more than 2147483647 vertices"),
                                s, j, text);
                        }
                        Fill(task.vertices, lastVertex, j, text.size() + 2,
                             [&](std::string& out) { out.append(text); });
                        if (geometry) {
                            s.geometry.AddVertex(text);
                        }
                        ++verticesRead;
                    } else if (two && text[0] == 'f') {
                        try {
                            Fill(task.faces, lastFace, j, text.size() + 48, [&](std::string& out) {
                                AppendRenumberedFace(out, text, offset, verticesRead, options);
                            });
                        } catch (MergeError& error) {
                            throw RecordFailure(std::move(error), s, j, text);
                        }
                        if (geometry) {
                            s.geometry.AddFace(text, offset, verticesRead,
                                               options.vertexIndicesOnly);
                        }
                    }
                    ++j;
                });
        } catch (const MergeError&) {
            s.failure = std::current_exception();
            return;
        }
        s.vertexTo = task.vertices.Size();
        s.faceTo = task.faces.Size();
    }
    task.vertices.Seal();
    task.faces.Seal();
}

// The workers and the tasks in flight. A worker that cannot be started (no
// memory for its stack, too many threads) leaves the work to fewer; with none
// at all, the calling thread does each task's work as it submits it. Once the
// workers run, handing out work allocates nothing, so a worker never fails
// outside a task.
class Pool {
  public:
    Pool(int workers, const MergeOptions& options) : options_(options) {
        try {
            threads_.reserve(static_cast<size_t>(workers));
            for (int i = 0; i < workers; ++i) {
                threads_.push_back(std::make_unique<WorkerThread>([this] { Work(); }));
            }
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    ~Pool() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        threads_.clear();  // joins them
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    size_t InFlight() {
        const std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    void Submit(std::unique_ptr<Task> task) {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        ++toCount_;
        if (threads_.empty()) {
            while (Step(lock)) {
            }
            return;
        }
        lock.unlock();
        work_.notify_one();
    }

    // The oldest task once it is laid out; nullptr when none is in flight.
    std::unique_ptr<Task> TakeOldest() {
        std::unique_lock lock(mutex_);
        if (tasks_.empty()) {
            return nullptr;
        }
        done_.wait(lock, [&] { return tasks_.front()->laidOut; });
        std::unique_ptr<Task> task = std::move(tasks_.front());
        tasks_.pop_front();
        --summed_;
        return task;
    }

  private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || toLayOut_ > 0 || toCount_ > 0; });
            if (stop_) {
                return;
            }
            Step(lock);
        }
    }

    // Does one task's next piece of work, with the lock held around it but
    // not during it; false when there is none.
    bool Step(std::unique_lock<std::mutex>& lock) {
        // Laying out first frees buffers sooner.
        const bool layOut = toLayOut_ > 0;
        Task* task = nullptr;
        for (size_t i = 0; task == nullptr && i < tasks_.size(); ++i) {
            Task& candidate = *tasks_[i];
            bool& taken = layOut ? candidate.layOutTaken : candidate.countTaken;
            if (!taken && (!layOut || i < summed_)) {
                taken = true;
                task = &candidate;
            }
        }
        if (task == nullptr) {
            return false;
        }
        --(layOut ? toLayOut_ : toCount_);
        lock.unlock();
        if (!task->crash) {
            try {
                if (layOut) {
                    LayOut(*task, options_);
                } else {
                    Count(*task);
                }
            } catch (...) {
                task->crash = std::current_exception();
            }
        }
        lock.lock();
        if (layOut) {
            task->laidOut = true;
            done_.notify_all();
        } else {
            task->counted = true;
            Sum();
        }
        return true;
    }

    // Gives each counted task whose predecessors are all counted its running
    // sums, in order, and makes it ready to be laid out.
    void Sum() {
        bool ready = false;
        while (summed_ < tasks_.size() && tasks_[summed_]->counted) {
            Task& task = *tasks_[summed_];
            for (Segment& s : task.segments) {
                if (s.first) {
                    modelRecords_ = 0;
                    modelVertices_ = 0;
                    modelOffset_ = mergeVertices_;
                }
                s.recordBase = modelRecords_;
                s.modelVertices = modelVertices_;
                s.mergeVertices = mergeVertices_;
                s.vertexOffset = modelOffset_;
                modelRecords_ += s.records;
                modelVertices_ += s.vertices;
                mergeVertices_ += s.vertices;
            }
            ++toLayOut_;
            ++summed_;
            ready = true;
        }
        if (ready) {
            work_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    bool stop_ = false;
    std::deque<std::unique_ptr<Task>> tasks_;  // in flight, in order
    size_t summed_ = 0;                        // tasks_ given their sums so far
    size_t toCount_ = 0;                       // tasks_ that no worker has taken to count
    size_t toLayOut_ = 0;                      // summed tasks_ that none has taken to lay out
    int64_t modelRecords_ = 0;
    int64_t modelVertices_ = 0;
    int64_t mergeVertices_ = 0;
    int64_t modelOffset_ = 0;
    const MergeOptions& options_;
    std::vector<std::unique_ptr<WorkerThread>> threads_;
};

// The calling thread's part: reading, and putting the finished tasks together.
class ParallelMerge {
  public:
    ParallelMerge(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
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
          pool_(workers, options) {}

    ~ParallelMerge() { CloseModel(); }
    ParallelMerge(const ParallelMerge&) = delete;
    ParallelMerge& operator=(const ParallelMerge&) = delete;

    MergedDocument Run() {
        task_ = NewTask();
        while (!done_) {
            Read();
        }
        Submit();
        while (std::unique_ptr<Task> task = pool_.TakeOldest()) {
            PutTogether(*task);
        }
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
            pool_.Submit(std::move(task_));
        }
        task_ = std::move(next);
        while (pool_.InFlight() >= window_) {
            PutTogether(*pool_.TakeOldest());
        }
    }

    Segment& AddSegment(size_t end, bool last, int64_t consumed) {
        Segment& s = task_->segments.emplace_back();
        s.model = model_;
        s.path = path_;
        s.length = length_;
        s.first = s.starting = s.opened = first_;
        s.last = last;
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
        s.model = model_;
        s.first = true;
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
        // A reader takes the first three bytes before its first record, to
        // see whether they are a byte-order mark.
        const bool noRecord = first_ && read_ < static_cast<int64_t>(kBom.size());
        Segment& s = AddSegment(
            noRecord ? segmentStart_ : LastCut(task_->buffer.get(), segmentStart_, used_), true, 0);
        s.consumed = ConsumedAt(s.end);
        s.readFailed = true;
        s.readFailure = failure.Reason();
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
            path_ = pathSource_(model_);
        } catch (const MergeError&) {
            Failed(std::current_exception(), false);
            return false;
        } catch (const std::exception& failure) {
            Failed(std::make_exception_ptr(MergeError(MergeErrorKind::Path, failure.what())),
                   false);
            return false;
        } catch (...) {
            Failed(std::current_exception(), false);
            return false;
        }
        try {
            reader_ = opener_.OpenForInput(path_);
        } catch (const FileError& failure) {
            MergeError error(MergeErrorKind::Open, failure.Reason());
            error.SetFile(path_);
            Failed(std::make_exception_ptr(std::move(error)), true);
            return false;
        } catch (...) {
            Failed(std::current_exception(), true);
            return false;
        }
        length_ = reader_->Length();
        read_ = 0;
        segmentStart_ = used_;
        first_ = true;
        modelStart_ = reader_->ReadsBytes();
        return true;
    }

    // One step of reading: opens the next model, reads more of the current
    // one, or cuts a full buffer.
    void Read() {
        if (!reader_ && !Open()) {
            return;
        }
        if (!reader_->ReadsBytes()) {
            ReadRecords();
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
        const bool early = read_ < static_cast<int64_t>(kBom.size());
        const size_t cut = early ? segmentStart_ : LastCut(buffer, segmentStart_, used_);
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
            if (used_ < kBom.size() && std::memcmp(buffer, kBom.data(), used_) == 0) {
                Grow();
                return;
            }
            if (used_ >= kBom.size() && std::memcmp(buffer, kBom.data(), kBom.size()) == 0) {
                skip = kBom.size();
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
                s.records = s.vertices = 1;
                s.firstVertex = s.lastVertex = 0;
                s.vertexTo = text.Size();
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

    // A reader that hands out records only: its records, each with LF, make
    // the task's bytes.
    void ReadRecords() {
        int64_t consumed = reader_->Position() - 1;
        for (;;) {
            std::string_view record;
            try {
                if (reader_->AtEnd()) {
                    AddSegment(used_, true, consumed);
                    CloseModel();
                    return;
                }
                record = reader_->ReadRecord();
            } catch (const FileError& failure) {
                Segment& s = AddSegment(used_, true, consumed);
                s.readFailed = true;
                s.readFailure = failure.Reason();
                CloseModel();
                done_ = true;
                return;
            }
            const size_t need = record.size() + 1;
            if (used_ + need > task_->capacity) {
                if (used_ > segmentStart_) {
                    AddSegment(used_, false, consumed);
                }
                Submit(used_);
                while (need > task_->capacity) {
                    Grow();
                }
            }
            std::memcpy(task_->buffer.get() + used_, record.data(), record.size());
            task_->buffer[used_ + record.size()] = '\n';
            used_ += need;
            consumed = reader_->Position() - 1;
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
                observer_.ModelStarting(s.model);
            }
            if (s.failure && s.first && !s.opened) {
                std::rethrow_exception(s.failure);
            }
            if (s.first) {
                observer_.ModelOpened(s.length);
                state_.groupSection.Append("g object" + std::to_string(s.model) + "\r\n");
                lastVertex_ = lastFace_ = -1;
                vertices_ = faces_ = 0;
                geometry_.BeginModel();
            }
            if (s.failure) {
                std::rethrow_exception(s.failure);
            }
            Join(state_.vertexSection, lastVertex_, task.vertices, s.vertexFrom, s.vertexTo,
                 s.recordBase, s.firstVertex, s.lastVertex);
            Join(state_.groupSection, lastFace_, task.faces, s.faceFrom, s.faceTo, s.recordBase,
                 s.firstFace, s.lastFace);
            vertices_ += s.vertices;
            faces_ += s.faces;
            geometry_.Add(std::move(s.geometry));
            if (s.records > 0) {
                observer_.RecordRead(s.consumed);
            }
            if (s.readFailed) {
                MergeError error(MergeErrorKind::Read, s.readFailure);
                error.SetRecord(s.recordBase + s.records + 1, {});
                error.SetFile(s.path);
                throw error;
            }
            if (s.last) {
                EndBlock(state_.vertexSection, lastVertex_, s.length);
                EndBlock(state_.groupSection, lastFace_, s.length);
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

    // Slot j stands after j blanks in its block: the blanks since the last
    // filled slot of the model, then the segment's own text.
    static void Join(MergedDocument& section, int64_t& last, const MergedDocument& text,
                     uint64_t from, uint64_t to, int64_t base, int64_t first,
                     int64_t lastInSegment) {
        if (first < 0) {
            return;
        }
        const int64_t record = base + first;
        section.AppendBlanks(static_cast<uint64_t>(last < 0 ? record : record - last));
        section.Append(text, from, to - from);
        last = base + lastInSegment;
    }

    static void EndBlock(MergedDocument& section, int64_t last, int64_t length) {
        section.AppendBlanks(static_cast<uint64_t>(length - std::max<int64_t>(last, 0)));
        section.Append("\r\n");
    }

    const int32_t modelCount_;
    const PathSource& pathSource_;
    MergeObserver& observer_;
    SourceOpener& opener_;
    const size_t chunk_;
    const size_t window_;

    MergeState state_;
    int64_t lastVertex_ = -1;  // of the model being put together
    int64_t lastFace_ = -1;
    int64_t vertices_ = 0;  // its vertex and face records so far
    int64_t faces_ = 0;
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

    Pool pool_;  // last: joined before the tasks and buffers above go
};

}  // namespace

int MachineThreads() {
#if defined(__linux__)
    // The CPUs this process may use (taskset, containers), not all the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

MergedDocument MergeInParallel(int32_t modelCount, const PathSource& pathSource,
                               MergeObserver& observer, SourceOpener& opener, int workers,
                               const MergeOptions& options, SectionSink* sink) {
    ParallelMerge merge(modelCount, pathSource, observer, opener, workers, options, sink);
    return merge.Run();
}

}  // namespace tessmoor
