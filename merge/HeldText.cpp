// SPDX-License-Identifier: MIT
#include "HeldText.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace tessmoor {

namespace {

// Holds text in memory until the storage added up passes the budget, then moves it to a scratch
// file and later plays it back in order. Once that file exists, Append sends each text straight to
// it, so the file's order is the order of the appends. WriteTo decodes the headers that Spill
// encodes, so the two must change together.
constexpr size_t kHeader = sizeof(uint64_t);
// What the scratch file is read back in, and handed on in.
constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kHandedOn = size_t{4} << 20;

}  // namespace

HeldText::HeldText(std::string besidePath, uint64_t budget)
    : besidePath_(std::move(besidePath)), budget_(budget) {}

HeldText::~HeldText() = default;

void HeldText::Append(MergedDocument& text) {
    if (scratch_) {
        Spill(text);
    } else {
        // The storage of each text taken, summed as it comes: asking the
        // held text would cost a pass over all of it at each append.
        heldBytes_ += text.StorageBytes();
        held_.Append(text);
        if (heldBytes_ > budget_) {
            scratch_ = std::make_unique<ScratchFile>(besidePath_);
            // What was held goes first, since every later text is written behind it.
            Spill(held_);
            held_.Clear();
        }
    }
    text.Clear();
}

void HeldText::Spill(const MergedDocument& text) {
    // The lowest bit tells the kinds apart: 5 bytes of text give 10, a run of 5 blanks gives 11.
    const auto header = [&](uint64_t length, bool blanks) {
        const uint64_t value = length * 2 + (blanks ? 1 : 0);
        char bytes[kHeader];
        std::memcpy(bytes, &value, kHeader);
        scratch_->Write(std::string_view(bytes, kHeader));
    };
    text.Visit(
        [&](std::string_view piece) {
            if (!piece.empty()) {
                header(piece.size(), false);
                scratch_->Write(piece);
            }
        },
        [&](uint64_t count) { header(count, true); });
}

void HeldText::WriteTo(const std::function<void(const MergedDocument&)>& write) {
    if (!scratch_) {
        if (!held_.Empty()) {
            write(held_);
        }
        held_.Clear();
        return;
    }
    MergedDocument batch;
    size_t batched = 0;  // text bytes in the batch
    const auto handOn = [&] {
        if (!batch.Empty()) {
            write(batch);
            batch.Clear();
            batched = 0;
        }
    };
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    size_t at = 0;
    size_t have = 0;
    uint64_t textLeft = 0;  // of the text piece being read
    char header[kHeader];
    size_t headerHave = 0;
    // A read can end inside a header or a piece, so textLeft and headerHave carry over from one
    // block to the next.
    for (;;) {
        if (at == have) {
            have = scratch_->Read(block.get(), kBlock);
            at = 0;
            if (have == 0) {
                break;
            }
        }
        if (textLeft > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(textLeft, have - at));
            batch.Append(std::string_view(block.get() + at, take));
            batched += take;
            at += take;
            textLeft -= take;
        } else {
            // With 3 bytes left in the block, this takes 3 of the header and the next block gives
            // the other 5.
            const size_t take = std::min(kHeader - headerHave, have - at);
            std::memcpy(header + headerHave, block.get() + at, take);
            headerHave += take;
            at += take;
            if (headerHave < kHeader) {
                continue;
            }
            headerHave = 0;
            uint64_t value;
            std::memcpy(&value, header, kHeader);
            if (value % 2 == 1) {
                batch.AppendBlanks(value / 2);
            } else {
                textLeft = value / 2;
            }
        }
        // Blank runs do not count towards the limit. A batch passes it by less than one block, and
        // a long piece may be split between batches.
        if (batched >= kHandedOn) {
            handOn();
        }
    }
    handOn();
    // Dropped only after the last write, so if `write` throws the file is still held.
    scratch_.reset();
}

}  // namespace tessmoor
