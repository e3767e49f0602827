// SPDX-License-Identifier: MIT
// Lean text: a long text held as text pieces and counted blank runs.
//
// Plain C++ that knows nothing of what the text says; the merge engine builds
// its documents in it and the preview shows them from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessmoor {

// A long text held as text pieces and blank runs: runs of blanks are kept as
// counts, never expanded, and appending one text to another shares its
// storage instead of copying it. Copies are cheap and share storage too.
// Appended bytes never change afterwards.
class LeanText {
  public:
    LeanText() = default;

    uint64_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    void Append(std::string_view text);
    void AppendBlanks(uint64_t count);
    // Appends `other` by sharing its storage; `other` may go on growing.
    void Append(const LeanText& other);
    // Appends bytes `offset` to `offset + count` of `other` by sharing its
    // storage (clipped to its end).
    void Append(const LeanText& other, uint64_t offset, uint64_t count);
    // Appends `text` by taking its storage: no byte is copied.
    void AppendOwned(std::string&& text);
    // Makes room for `bytes` more of text in this text's own storage, so
    // that appending them copies nothing twice.
    void Reserve(size_t bytes);
    // Appends what `write` appends to the string it is given (the tail of
    // this text's own storage). If `write` throws, nothing is appended.
    template <class Writer>
    void AppendWith(Writer&& write);
    // The same for a writer that appends about `expected` bytes: they go to
    // storage with that much room, so that none of it is copied again.
    template <class Writer>
    void AppendWith(size_t expected, Writer&& write);
    void Clear();
    // Clear(), handing `give(std::string&&)` each storage of this text that
    // no other text shares, to be used again. Only for texts whose sharers
    // were let go on threads that have handed this one over since.
    template <class Give>
    void Recycle(Give&& give);
    // Gives back the unused room of this text's storage when it is more
    // than a little; later appends start new storage. For texts that are
    // done growing.
    void Seal();

    // Visits the text in order: text(std::string_view) for each text
    // piece (which may hold blanks too), blanks(uint64_t) for each blank run.
    template <class TextFn, class BlankFn>
    void Visit(TextFn&& text, BlankFn&& blanks) const;

    // Copies up to `count` bytes starting at byte `offset` into `out`;
    // returns how many were copied (fewer only at the end).
    size_t Read(uint64_t offset, char* out, size_t count) const;
    // Byte at `offset`, which must be below Size().
    char At(uint64_t offset) const;
    // The bytes from `offset` on, at most `count` of them, sharing storage.
    LeanText Slice(uint64_t offset, uint64_t count) const;

    // The text's exact bytes (tests, small texts).
    std::string ToString() const;
    bool operator==(std::string_view bytes) const;

    // Bytes of storage that this text keeps alive.
    uint64_t StorageBytes() const;

    // Runs of blanks at least this long are kept as counts; shorter ones are
    // stored as text, which costs less than a piece for them.
    static constexpr uint64_t kBlankRunThreshold = 256;

  private:
    static constexpr uint32_t kBlankPiece = UINT32_MAX;
    struct Piece {
        uint64_t start;   // offset of the piece in the text
        uint64_t offset;  // offset in its arena; unused for a blank run
        uint64_t length;
        uint32_t arena;  // index into arenas_, or kBlankPiece
    };

    std::string& OwnTail();
    template <class Writer>
    void WriteTail(std::string& tail, Writer& write);
    void Extend(size_t before);
    size_t FindPiece(uint64_t offset) const;
    uint32_t ShareArena(const std::shared_ptr<std::string>& arena);

    std::vector<std::shared_ptr<std::string>> arenas_;
    std::shared_ptr<std::string> own_;  // the arena that this text appends to
    uint32_t ownIndex_ = 0;             // own_'s place in arenas_
    // Each arena's place in arenas_, built once there are many of them, so
    // that appending stays linear in the number of arenas.
    std::unordered_map<const std::string*, uint32_t> arenaIndex_;
    std::vector<Piece> pieces_;
    uint64_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Template members

template <class Writer>
void LeanText::AppendWith(Writer&& write) {
    WriteTail(OwnTail(), write);
}

template <class Writer>
void LeanText::AppendWith(size_t expected, Writer&& write) {
    Reserve(expected);
    WriteTail(*own_, write);
}

template <class Writer>
void LeanText::WriteTail(std::string& tail, Writer& write) {
    const size_t before = tail.size();
    try {
        write(tail);
    } catch (...) {
        tail.resize(before);
        throw;
    }
    Extend(before);
}

template <class Give>
void LeanText::Recycle(Give&& give) {
    own_.reset();
    for (const std::shared_ptr<std::string>& arena : arenas_) {
        if (arena.use_count() == 1) {
            give(std::move(*arena));
        }
    }
    Clear();
}

template <class TextFn, class BlankFn>
void LeanText::Visit(TextFn&& text, BlankFn&& blanks) const {
    for (const Piece& piece : pieces_) {
        if (piece.arena == kBlankPiece) {
            blanks(piece.length);
        } else {
            text(std::string_view(arenas_[piece.arena]->data() + piece.offset, piece.length));
        }
    }
}

}  // namespace tessmoor
