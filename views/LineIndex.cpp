// SPDX-License-Identifier: MIT
#include "views/LineIndex.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

namespace tessmoor {

namespace {

// What indexing a part costs: its text, for blank runs take no time.
uint64_t TextBytes(const LeanText& part) {
    uint64_t bytes = 0;
    part.Visit([&](std::string_view text) { bytes += text.size(); }, [](uint64_t) {});
    return bytes;
}

}  // namespace

LineIndex::LineIndex(size_t chunkBytes) : chunkBytes_(std::max<size_t>(1, chunkBytes)) {
    Reset();
}

LineIndex::~LineIndex() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void LineIndex::Clear() {
    std::deque<std::shared_ptr<const LeanText>> dropped;
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        dropped.swap(queue_);
        pending_ = 0;
        Reset();
    }
    progress_.notify_all();
}

void LineIndex::Add(const LeanText& part) {
    AddPart(part, [&] { return std::make_shared<const LeanText>(part); });
}

void LineIndex::Add(std::shared_ptr<const LeanText> part) {
    const LeanText& text = *part;
    AddPart(text, [&] { return std::move(part); });
}

void LineIndex::AddPart(const LeanText& part,
                        const std::function<std::shared_ptr<const LeanText>()>& share) {
    {
        const std::lock_guard lock(mutex_);
        auto indexNow = [&] {
            part.Visit([&](std::string_view text) { IndexText(text.data(), text.size()); },
                       [&](uint64_t blanks) { IndexBlanks(blanks); });
        };
        if (pending_ == 0 && TextBytes(part) <= chunkBytes_) {
            indexNow();
            return;
        }
        queue_.push_back(share());
        ++pending_;
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { Work(); });
            } catch (const std::system_error&) {
                // No thread to be had: this part, the only one queued, is
                // indexed here (held until then: its share may be the last).
                const std::shared_ptr<const LeanText> held = std::move(queue_.back());
                queue_.pop_back();
                --pending_;
                indexNow();
                return;
            }
        }
    }
    work_.notify_one();
}

void LineIndex::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const uint64_t generation = generation_;
        bool failed = false;
        {
            // Let go of the part before taking the lock again: it may hold
            // the last share of its storage.
            const std::shared_ptr<const LeanText> part = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                IndexInChunks(*part, generation);
            } catch (const std::bad_alloc&) {
                // Out of memory for more line starts: what follows the lines
                // found so far stays one last line.
                failed = true;
            }
        }
        lock.lock();
        if (generation == generation_) {
            if (failed) {
                queue_.clear();
                pending_ = 0;
            } else {
                --pending_;
            }
        }
        progress_.notify_all();
    }
}

void LineIndex::IndexInChunks(const LeanText& part, uint64_t generation) {
    bool current = true;
    // A chunk at a time with the lock held, so that the reader always sees
    // whole lines and never waits long.
    auto chunk = [&](auto&& index) {
        if (!current) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            current = generation == generation_ && !stopping_;
            if (current) {
                index();
            }
        }
        progress_.notify_all();
    };
    part.Visit(
        [&](std::string_view text) {
            for (size_t at = 0; at < text.size() && current; at += chunkBytes_) {
                const size_t size = std::min(chunkBytes_, text.size() - at);
                chunk([&] { IndexText(text.data() + at, size); });
            }
        },
        [&](uint64_t blanks) { chunk([&] { IndexBlanks(blanks); }); });
}

bool LineIndex::Finished() const {
    const std::lock_guard lock(mutex_);
    return pending_ == 0;
}

void LineIndex::WaitUntilFinished() const {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return pending_ == 0; });
}

int64_t LineIndex::KnownLines() const {
    if (pending_ == 0) {
        return lineCount_;
    }
    // The last line's end is still to come; after a CR, the line before it
    // ends with a LF as well if one comes next.
    return lineCount_ - (pendingCr_ ? 2 : 1);
}

int64_t LineIndex::LineCount() const {
    const std::lock_guard lock(mutex_);
    return lineCount_;
}

LineIndex::Span LineIndex::Lines(int64_t first, int64_t count) const {
    Span span;
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return pending_ == 0 || KnownLines() >= first + count; });
    const int64_t last = std::min(first + count, KnownLines());
    if (first < 0 || first >= last) {
        return span;
    }
    span.bounds.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t line = first; line < last; ++line) {
        span.bounds.push_back(StartOf(line));
    }
    span.endsText = last == lineCount_;
    span.bounds.push_back(span.endsText ? indexed_ : StartOf(last));
    return span;
}

uint64_t LineIndex::LongestLine() const {
    const std::lock_guard lock(mutex_);
    return std::max(longest_, indexed_ - lastStart_);
}

uint64_t LineIndex::Bytes() const {
    const std::lock_guard lock(mutex_);
    uint64_t bytes = blocks_.capacity() * sizeof(Block);
    for (const Block& block : blocks_) {
        bytes += block.narrow ? kBlockLines * sizeof(uint32_t)
                              : block.wide.capacity() * sizeof(uint64_t);
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Indexing, with mutex_ held

void LineIndex::Reset() {
    blocks_.clear();
    lineCount_ = 1;
    StoreLineStart(0, 0);
    indexed_ = 0;
    lastStart_ = 0;
    longest_ = 0;
    pendingCr_ = false;
}

void LineIndex::StoreLineStart(int64_t line, uint64_t start) {
    const auto blockIndex = static_cast<size_t>(line / kBlockLines);
    const auto slot = static_cast<size_t>(line % kBlockLines);
    if (blockIndex == blocks_.size()) {
        Block block;
        block.base = start;
        block.narrow = std::make_unique_for_overwrite<uint32_t[]>(kBlockLines);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_[blockIndex];
    const uint64_t delta = start - block.base;
    if (block.narrow && delta > UINT32_MAX) {
        block.wide.assign(block.narrow.get(), block.narrow.get() + slot);
        block.wide.resize(kBlockLines);
        block.narrow.reset();
    }
    if (block.narrow) {
        block.narrow[slot] = static_cast<uint32_t>(delta);
    } else {
        block.wide[slot] = delta;
    }
}

uint64_t LineIndex::StartOf(int64_t line) const {
    const Block& block = blocks_[static_cast<size_t>(line / kBlockLines)];
    const auto slot = static_cast<size_t>(line % kBlockLines);
    return block.base + (block.narrow ? block.narrow[slot] : block.wide[slot]);
}

void LineIndex::EndLine(uint64_t end, uint64_t nextStart) {
    longest_ = std::max(longest_, end - lastStart_);
    StoreLineStart(lineCount_, nextStart);
    ++lineCount_;
    lastStart_ = nextStart;
}

void LineIndex::IndexBlanks(uint64_t count) {
    // A blank run holds no line end; it only settles a CR before it.
    pendingCr_ = false;
    indexed_ += count;
}

void LineIndex::IndexText(const char* bytes, size_t size) {
    if (size == 0) {
        return;
    }
    const uint64_t origin = indexed_;
    auto at = [&](const char* p) { return origin + static_cast<uint64_t>(p - bytes); };
    const char* p = bytes;
    const char* const end = bytes + size;
    if (pendingCr_) {
        pendingCr_ = false;
        if (*p == '\n') {
            // The CR that ended the last part and this LF are one line end.
            lastStart_ = at(p + 1);
            StoreLineStart(lineCount_ - 1, lastStart_);
            ++p;
        }
    }
    while (p < end) {
        const auto* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* const stop = lf ? lf : end;
        // Lone CRs before the LF (or the end) end lines of their own.
        for (const char* q = p; q < stop;) {
            const auto* cr =
                static_cast<const char*>(std::memchr(q, '\r', static_cast<size_t>(stop - q)));
            if (!cr || cr + 1 == lf) {
                break;
            }
            EndLine(at(cr), at(cr + 1));
            q = cr + 1;
        }
        if (!lf) {
            pendingCr_ = end[-1] == '\r';
            break;
        }
        const bool crlf = lf > bytes && lf[-1] == '\r';
        EndLine(at(crlf ? lf - 1 : lf), at(lf + 1));
        p = lf + 1;
    }
    indexed_ += size;
}

}  // namespace tessmoor
