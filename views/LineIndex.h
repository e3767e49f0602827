// SPDX-License-Identifier: MIT
// Where the lines of a merged model document start, for the preview box.
//
// Indexing a document of gigabytes takes a noticeable time, and the box needs
// only the lines it shows at first, so a large text is indexed on a thread of
// the index's own, a chunk at a time: the caller goes on at once and asks only
// for as many lines as it needs, waiting until they are known. Small texts
// added while nothing is pending are indexed at once on the calling thread
// (blank runs count for nothing: they take no time).
//
// Every member is called from one thread (the box's). The index's thread reads
// the text added until it is done with it: the text's storage must not be
// appended to meanwhile (the box's text never is).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/LeanText.h"

namespace tessmoor {

class LineIndex {
  public:
    // `chunkBytes`: text indexed at a time on the index's thread, and the
    // largest text indexed at once on the calling thread.
    explicit LineIndex(size_t chunkBytes = size_t{256} << 10);
    ~LineIndex();
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;

    // Forgets all lines, and any text not yet indexed.
    void Clear();
    // Indexes `part` as what follows the text added so far. A part indexed
    // on the index's thread is held by a share of it until it is done.
    void Add(std::shared_ptr<const LeanText> part);
    // The same for a part of the caller's, copied (its storage shared) if it
    // is indexed on the index's thread.
    void Add(const LeanText& part);

    // True once all text added is indexed; then nothing changes until the
    // next Add or Clear.
    bool Finished() const;
    void WaitUntilFinished() const;
    // Lines as the box shows them: CR LF, a lone LF or a lone CR ends a line,
    // and what follows the last line end is a line too. Lines found so far
    // while unfinished.
    int64_t LineCount() const;
    // Lines `first` to `first + count - 1`, after waiting until they are
    // known (a line is once the next line's start is settled, the last line
    // once the index is finished); fewer past the last line, none from there on.
    struct Span {
        // Where each line starts, then where the line after them starts or,
        // after the last line, the end of the text.
        std::vector<uint64_t> bounds;
        bool endsText = false;  // the last line is among them
    };
    Span Lines(int64_t first, int64_t count) const;
    // Bytes of the longest line without its line end (of those found so far
    // while unfinished).
    uint64_t LongestLine() const;

    // Bytes of memory that the index holds.
    uint64_t Bytes() const;

  private:
    // Line starts are kept in blocks of kBlockLines lines: a 64-bit base per
    // block and a 32-bit delta per line. A block that spans more than 4 GB of
    // text (lines of hundreds of MB each) keeps 64-bit deltas instead.
    static constexpr int64_t kBlockLines = 4096;
    struct Block {
        uint64_t base = 0;
        std::unique_ptr<uint32_t[]> narrow;
        std::vector<uint64_t> wide;  // used instead of `narrow` when not empty
    };

    // Indexes `part` now or queues what `share` gives for the index's thread.
    void AddPart(const LeanText& part,
                 const std::function<std::shared_ptr<const LeanText>()>& share);

    // All below with mutex_ held.
    void Reset();
    void IndexText(const char* bytes, size_t size);
    void IndexBlanks(uint64_t count);
    void EndLine(uint64_t end, uint64_t nextStart);
    void StoreLineStart(int64_t line, uint64_t start);
    uint64_t StartOf(int64_t line) const;
    int64_t KnownLines() const;

    void Work();
    // Indexes `part` in chunks, unless `generation` is left behind meanwhile.
    void IndexInChunks(const LeanText& part, uint64_t generation);

    const size_t chunkBytes_;

    mutable std::mutex mutex_;
    // Told when lines become known or the index finishes.
    mutable std::condition_variable progress_;
    // Told when text is queued or the thread is to stop.
    std::condition_variable work_;
    std::deque<std::shared_ptr<const LeanText>> queue_;
    int64_t pending_ = 0;      // parts added and not yet indexed
    uint64_t generation_ = 0;  // counts Clear(): work from before is dropped
    bool stopping_ = false;
    std::thread worker_;  // started with the first text that it indexes

    std::vector<Block> blocks_;
    int64_t lineCount_ = 1;  // line 0 always starts at 0
    uint64_t indexed_ = 0;   // bytes indexed so far
    uint64_t lastStart_ = 0;
    uint64_t longest_ = 0;    // longest line that has its line end
    bool pendingCr_ = false;  // the last byte indexed was a CR
};

}  // namespace tessmoor
