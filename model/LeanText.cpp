// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "LeanText.h"

namespace tessmoor {

namespace {

// Storage grows in arenas of at most this size, so growing never copies more
// than one arena and a finished arena never moves.
constexpr size_t kArenaSize = size_t{8} << 20;
// Also the least that Reserve() allocates, so a short text costs little.
constexpr size_t kFirstArena = 4096;
// An append starts a new arena when less than this is left in the current one.
constexpr size_t kArenaSlack = 64 << 10;

}  // namespace

// Finds the string to append to, leaving own_ set and ownIndex_ at its place in arenas_. With less
// than kArenaSlack left, an arena below kArenaSize grows and a larger one is left behind for a new
// one.
std::string& LeanText::OwnTail() {
    if (own_ && own_->capacity() - own_->size() >= kArenaSlack) {
        return *own_;
    }
    // A 4096-byte arena never has 64 KiB free, so successive small appends take it to 8192, 16384
    // and on. Growing may move the bytes, but pieces hold offsets, not pointers.
    if (own_ && own_->size() < kArenaSize && own_->capacity() < kArenaSize) {
        // Small texts grow their one arena as a string does.
        own_->reserve(std::min(kArenaSize, own_->capacity() * 2));
        return *own_;
    }
    auto fresh = std::make_shared<std::string>();
    fresh->reserve(own_ ? kArenaSize : kFirstArena);
    own_ = fresh;
    ownIndex_ = static_cast<uint32_t>(arenas_.size());
    arenas_.push_back(std::move(fresh));
    return *own_;
}

// Records what was written to own_ since its size was `before`. Empty writes make no piece, which
// keeps piece starts strictly rising for FindPiece().
void LeanText::Extend(size_t before) {
    const size_t added = own_->size() - before;
    if (added == 0) {
        return;
    }
    const uint32_t arena = ownIndex_;
    if (!pieces_.empty()) {
        Piece& last = pieces_.back();
        // A copy of this text holds the same own_ and may have appended to it in between. The last
        // piece grows only if it ends at `before`; otherwise a new piece skips the other text's
        // bytes.
        if (last.arena == arena && last.offset + last.length == before) {
            last.length += added;
            size_ += added;
            return;
        }
    }
    pieces_.push_back(Piece{size_, before, added, arena});
    size_ += added;
}

// Gives the index of `arena` in arenas_, adding it only when absent, so that each arena stands
// there once.
uint32_t LeanText::ShareArena(const std::shared_ptr<std::string>& arena) {
    if (!pieces_.empty() && pieces_.back().arena != kBlankPiece &&
        arenas_[pieces_.back().arena] == arena) {
        return pieces_.back().arena;
    }
    constexpr size_t kScanned = 16;  // fewer arenas than this are searched
    if (arenas_.size() < kScanned) {
        for (size_t i = arenas_.size(); i-- > 0;) {
            if (arenas_[i] == arena) {
                return static_cast<uint32_t>(i);
            }
        }
    } else {
        // The index catches up from its own size, which works because arenas_ holds no arena twice
        // and only grows until Clear(). The raw pointer keys stay valid while arenas_ keeps the
        // strings alive.
        if (arenaIndex_.size() < arenas_.size()) {
            for (size_t i = arenaIndex_.size(); i < arenas_.size(); ++i) {
                arenaIndex_.emplace(arenas_[i].get(), static_cast<uint32_t>(i));
            }
        }
        const auto found = arenaIndex_.find(arena.get());
        if (found != arenaIndex_.end()) {
            return found->second;
        }
    }
    arenas_.push_back(arena);
    return static_cast<uint32_t>(arenas_.size() - 1);
}

// Leaves own_ set even for 0 bytes, which AppendWith(expected, write) relies on. Free room in the
// old arena is given up.
void LeanText::Reserve(size_t bytes) {
    if (own_ && own_->capacity() - own_->size() >= bytes) {
        return;
    }
    auto fresh = std::make_shared<std::string>();
    fresh->reserve(std::max(bytes, kFirstArena));
    own_ = fresh;
    ownIndex_ = static_cast<uint32_t>(arenas_.size());
    arenas_.push_back(std::move(fresh));
}

void LeanText::Append(std::string_view text) {
    if (text.empty()) {
        return;
    }
    AppendWith([&](std::string& out) { out.append(text); });
}

void LeanText::AppendOwned(std::string&& text) {
    if (text.empty()) {
        return;
    }
    const auto length = static_cast<uint64_t>(text.size());
    arenas_.push_back(std::make_shared<std::string>(std::move(text)));
    pieces_.push_back(Piece{size_, 0, length, static_cast<uint32_t>(arenas_.size() - 1)});
    size_ += length;
}

void LeanText::AppendBlanks(uint64_t count) {
    if (count == 0) {
        return;
    }
    // A blank run at the end takes any count: 300 blanks and then 10 make one run of 310, while 10
    // after text are stored as text.
    if (!pieces_.empty() && pieces_.back().arena == kBlankPiece) {
        pieces_.back().length += count;
        size_ += count;
        return;
    }
    if (count < kBlankRunThreshold) {
        AppendWith([&](std::string& out) { out.append(static_cast<size_t>(count), ' '); });
        return;
    }
    pieces_.push_back(Piece{size_, 0, count, kBlankPiece});
    size_ += count;
}

void LeanText::Append(const LeanText& other) {
    Append(other, 0, other.size_);
}

void LeanText::Append(const LeanText& other, uint64_t offset, uint64_t count) {
    // The loop below would push to the very pieces_ it walks, invalidating `piece`. The copy
    // shares the arenas, so no text is duplicated.
    if (&other == this) {
        const LeanText copy = other;
        Append(copy, offset, count);
        return;
    }
    if (offset >= other.size_ || count == 0) {
        return;
    }
    // Clipping before adding keeps a huge `count` from wrapping. With pieces covering 0 to 5 and 5
    // to 12, offset 3 and count 6 give end 9 and shares of 2 and 4 bytes.
    const uint64_t end = offset + std::min(count, other.size_ - offset);
    for (size_t i = other.FindPiece(offset);
         i < other.pieces_.size() && other.pieces_[i].start < end; ++i) {
        const Piece& piece = other.pieces_[i];
        const uint64_t from = std::max(offset, piece.start);
        const uint64_t length = std::min(end, piece.start + piece.length) - from;
        if (piece.arena == kBlankPiece) {
            if (!pieces_.empty() && pieces_.back().arena == kBlankPiece) {
                pieces_.back().length += length;
            } else {
                pieces_.push_back(Piece{size_, 0, length, kBlankPiece});
            }
            size_ += length;
            continue;
        }
        const uint64_t at = piece.offset + (from - piece.start);
        const auto arena = ShareArena(other.arenas_[piece.arena]);
        if (!pieces_.empty()) {
            // Adjoining stretches of one arena, appended one after the other, join into one piece
            // again.
            Piece& last = pieces_.back();
            if (last.arena == arena && last.offset + last.length == at) {
                last.length += length;
                size_ += length;
                continue;
            }
        }
        pieces_.push_back(Piece{size_, at, length, arena});
        size_ += length;
    }
}

void LeanText::Clear() {
    arenas_.clear();
    arenaIndex_.clear();
    own_.reset();
    pieces_.clear();
    size_ = 0;
}

void LeanText::Seal() {
    if (own_) {
        // Shrinking copies the arena: worth it only for room that is not small.
        if (own_->capacity() - own_->size() > own_->capacity() / 8) {
            own_->shrink_to_fit();
        }
        // Only the hold for appending is dropped: arenas_ still keeps the bytes, and the next
        // append starts a new arena.
        own_.reset();
    }
}

// Finds the last piece starting at or before `offset`; the text must not be empty. With starts 0,
// 5 and 12, offset 7 stops the search at index 2 and gives 1.
size_t LeanText::FindPiece(uint64_t offset) const {
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                        [](uint64_t at, const Piece& p) { return at < p.start; });
    return static_cast<size_t>(after - pieces_.begin()) - 1;
}

size_t LeanText::Read(uint64_t offset, char* out, size_t count) const {
    if (offset >= size_ || count == 0) {
        return 0;
    }
    size_t copied = 0;
    for (size_t i = FindPiece(offset); i < pieces_.size() && copied < count; ++i) {
        const Piece& piece = pieces_[i];
        // Nonzero only in the first piece: after it, offset + copied is exactly the next piece's
        // start.
        const uint64_t skip = offset + copied - piece.start;
        const auto step =
            static_cast<size_t>(std::min<uint64_t>(piece.length - skip, count - copied));
        if (piece.arena == kBlankPiece) {
            std::memset(out + copied, ' ', step);
        } else {
            std::memcpy(out + copied, arenas_[piece.arena]->data() + piece.offset + skip, step);
        }
        copied += step;
    }
    return copied;
}

char LeanText::At(uint64_t offset) const {
    const Piece& piece = pieces_[FindPiece(offset)];
    if (piece.arena == kBlankPiece) {
        return ' ';
    }
    return (*arenas_[piece.arena])[static_cast<size_t>(piece.offset + offset - piece.start)];
}

// The slice has no own_, so appending to it starts a new arena rather than writing into the shared
// ones.
LeanText LeanText::Slice(uint64_t offset, uint64_t count) const {
    LeanText slice;
    slice.Append(*this, offset, count);
    return slice;
}

std::string LeanText::ToString() const {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size_));
    Visit([&](std::string_view text) { bytes.append(text); },
          [&](uint64_t count) { bytes.append(static_cast<size_t>(count), ' '); });
    return bytes;
}

bool LeanText::operator==(std::string_view bytes) const {
    if (bytes.size() != size_) {
        return false;
    }
    // Visit() cannot stop early, so once `same` is false the remaining calls compare nothing. The
    // equal sizes keep `at` within `bytes`.
    bool same = true;
    size_t at = 0;
    Visit(
        [&](std::string_view text) {
            same = same && bytes.substr(at, text.size()) == text;
            at += text.size();
        },
        [&](uint64_t count) {
            for (uint64_t i = 0; same && i < count; ++i) {
                same = bytes[at + i] == ' ';
            }
            at += static_cast<size_t>(count);
        });
    return same;
}

// Counts shared arenas in full, so a sum over several texts counts them repeatedly.
uint64_t LeanText::StorageBytes() const {
    uint64_t total = pieces_.capacity() * sizeof(Piece);
    for (const auto& arena : arenas_) {
        total += arena->capacity();
    }
    return total;
}

}  // namespace tessmoor
