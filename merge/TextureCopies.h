// SPDX-License-Identifier: MIT
// Keeping everything's textures copied beside the model, inside merge/: which
// textures a merged library names are copied, under which names, and the
// copies written as files of the save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KeepAll.h"
#include "Merge.h"

namespace tessmoor::keep {

// The name a copy of the texture written as `written` (a path as a library
// holds it, "/" or "\" between folders) takes: its last part, with what a
// reader or a system would take otherwise made '_': blanks (readers split
// the statement there), control bytes, bytes that are no UTF-8, the
// characters Windows refuses (<>:"/\|?*), a '-' first (an option to readers),
// a '.' or blank last and Windows' device names (CON.png). "texture" for a
// name with nothing left.
std::string CopyName(std::string_view written);

// The copies of one merge's textures, in the folder beside the model.
class TextureCopies {
  public:
    // `folder`: the copies' folder, a real path; `fromModel`: the same as the
    // model's library names it ("castle_textures").
    TextureCopies(SourceOpener& opener, std::string folder, std::string fromModel);

    // The copy of the texture that `written` names, found at `path` (real,
    // links resolved); `where` names the statement for the messages (a
    // library and its line). Nullopt for one that is not copied: missing,
    // no regular file or no image, each with one warning in `warnings`, the
    // library then naming the original. Throws MergeError (Save, naming
    // `outputPath`) for one that is there but cannot be read.
    std::optional<size_t> Take(const std::string& path, const std::string& written,
                               const std::string& where, const std::string& outputPath,
                               std::vector<std::string>& warnings);

    // Gives every copy its name, once all are taken (again: nothing changes): a texture already in
    // the folder keeps its own; the others their CopyName, numbered ("wood-2.png")
    // where two different files would take one name (ignoring case, as
    // Windows and macOS do), one copy for files of the same bytes.
    void Name();
    // The copy's path as the library names it ("castle_textures/wood.png").
    std::string Reference(size_t copy) const;
    // The copies to write (those not in the folder already), each once.
    std::vector<TextureCopy> ToWrite() const;
    const std::string& Folder() const { return folder_; }

  private:
    struct Copy {
        std::string path;     // real
        std::string written;  // as the first library to name it writes it
        int64_t length = 0;
        bool inFolder = false;           // already in the copies' folder: named in place
        std::string name;                // once named
        size_t sameAs = SIZE_MAX;        // another copy of the same bytes
        std::optional<uint64_t> digest;  // of its bytes, once asked; 0 when unreadable
    };
    bool SameBytes(const Copy& a, const Copy& b);
    uint64_t Digest(Copy& copy);

    SourceOpener& opener_;
    std::string folder_;
    std::string fromModel_;
    std::vector<Copy> copies_;
    // Each file once, by its real path and by its identity.
    std::map<std::string, std::optional<size_t>> byPath_;
    std::map<std::pair<uint64_t, uint64_t>, size_t> byIdentity_;
    bool named_ = false;
};

// Writes each copy under a temporary name in its folder and completes it:
// its bytes read through `opener` (and checked to be an image still) and
// synced. The files are added to `files`, to be put in place with the model;
// `failed` names each target as it is written. Throws FileError, and
// MergeError (Save, naming `outputPath`) for a texture that cannot be read or
// is no image any more.
void WriteCopies(const std::vector<TextureCopy>& copies, SourceOpener& opener,
                 const std::string& outputPath, std::vector<std::unique_ptr<OutputFile>>& files,
                 std::string& failed);

}  // namespace tessmoor::keep
