// SPDX-License-Identifier: MIT
// Text that a save holds back until its turn in the output (the faces, which
// stand after every vertex): in memory up to a budget, then in a scratch file
// beside the output, so that no model is read twice and memory stays bounded.
// Used only inside merge/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Merge.h"
#include "platform/ScratchFile.h"

namespace tessmoor {

class HeldText {
  public:
    // `besidePath`: the output's path, where the scratch file goes (empty
    // for standard output: the temporary folder); `budget`: the bytes of
    // storage held in memory before the text goes to the scratch file.
    HeldText(std::string besidePath, uint64_t budget);
    ~HeldText();
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    // Takes `text` after what is held, and leaves it empty. Throws FileError
    // when the scratch file cannot be made or written.
    void Append(MergedDocument& text);
    // Whether the text went past its budget to the scratch file.
    bool Spilled() const { return scratch_ != nullptr; }
    // Hands everything held to `write`, in order and in pieces of a few
    // megabytes, then holds nothing. Throws FileError as Append does.
    void WriteTo(const std::function<void(const MergedDocument&)>& write);

  private:
    // The scratch file holds the text as its pieces: each a header of eight
    // bytes, the piece's length times two plus one for a blank run, then a
    // text piece's bytes, so that a long run of blanks takes eight bytes.
    void Spill(const MergedDocument& text);

    std::string besidePath_;
    uint64_t budget_;
    MergedDocument held_;
    uint64_t heldBytes_ = 0;
    std::unique_ptr<ScratchFile> scratch_;
};

}  // namespace tessmoor
