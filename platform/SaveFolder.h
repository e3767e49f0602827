// SPDX-License-Identifier: MIT
// A folder that a save puts files into, made when it is missing. Plain C++
// (no Qt).
#pragma once

#include <string>

#include "platform/FileError.h"

namespace tessmoor {

// The folder at `path` for the files of one save: taken as it is when it is
// there, made (with the user's default permissions) when it is not, so that
// the save's output files can be opened in it. A folder this object made is
// removed again when it is destroyed, unless Keep() was called: a save that
// fails before its files take their names leaves no new folder. (It is
// removed only while it is empty; the files' temporaries are gone by then.)
// Throws FileError naming `path` when it cannot be made or is no folder; a
// link there, to a folder or not, is refused too, as the names of the files
// put in it may come from the input.
class SaveFolder {
  public:
    explicit SaveFolder(std::string path);
    ~SaveFolder();
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Whether this object made the folder.
    bool Made() const { return made_; }
    // The save is done: the folder stays.
    void Keep() { kept_ = true; }

  private:
    std::string path_;
    bool made_ = false;
    bool kept_ = false;
};

}  // namespace tessmoor
