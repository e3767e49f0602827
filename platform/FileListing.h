// SPDX-License-Identifier: MIT
// The files of a folder, as a file list shows them. Plain C++ (no Qt). What
// asks the system (listing, the current folder, identities, separators) is in
// platform/posix/ and platform/win/, the rest is the same everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileError.h"

namespace tessmoor {

// Wildcard match as the file list uses it: "*" stands for any run of
// characters (none included), "?" for one; letters match ignoring case.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// The order of a listing: bytes compared as unsigned values with ASCII letters
// folded to lower case, then names equal but for case by their bytes. A name
// with a byte of 0x80 or above (UTF-8 beyond ASCII) sorts after every name
// that is ASCII up to that byte.
bool ListedBefore(std::string_view a, std::string_view b);

// The names of the regular files in `folder` that match `pattern`, sorted by
// ListedBefore, each as the bytes the file system holds. Folders, hidden
// (dot) files and dangling links are left out. Throws FileError (the folder
// and the system's reason) when the folder cannot be read, wholly or part way.
std::vector<std::string> ListFolder(const std::string& folder, std::string_view pattern);
// The names of the folders in `folder` (links to folders included, hidden
// ones left out), in ListedBefore's order, each as the bytes the file system
// holds; a folder that cannot be read has none. What a folder list shows.
std::vector<std::string> ListSubfolders(const std::string& folder);

// The current folder's path as the file system holds it, "." when the system
// cannot tell it.
std::string CurrentFolder();

// True when `path` ends in a separator of folders: "/", or on Windows "\"
// as well ("C:\models\" names its files "C:\models\a.obj").
bool EndsInSeparator(std::string_view path);

// The path of the file `name` in `folder`: joined by one slash, none added
// when the folder ends in one ("/" and "a/" stay as they are).
std::string PathInFolder(std::string_view folder, std::string_view name);

// What tells one file from another: its device (volume) and its number there.
// Two names of one file, hard links and symbolic links leading to it
// included, have the same identity.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t number = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file that `path` leads to, links followed; none when
// nothing is there or it cannot be looked at.
std::optional<FileIdentity> IdentifyFile(const std::string& path);
// The identity of the file that standard output writes to; none when it is
// no file that can be looked at.
std::optional<FileIdentity> IdentifyStandardOutput();

// A file's identity and how many names (hard links) it has: a file of one
// name can be found in a folder by that name alone.
struct FileLook {
    FileIdentity identity;
    uint64_t names = 1;
};
// As IdentifyFile and IdentifyStandardOutput, with the count of names.
std::optional<FileLook> LookAtFile(const std::string& path);
std::optional<FileLook> LookAtStandardOutput();
// The path of the file that standard output writes to, where the system tells
// it and the file there is the one written to; none otherwise.
std::optional<std::string> StandardOutputPath();

// The files of a folder as ListFolder lists them, with what the listing
// learnt of each on the way, so that the names that lead to a given file are
// found without looking at every listed file again: only the files the
// listing looked at already (links), or those whose name could be the file's.
class FolderListing {
  public:
    // Throws FileError as ListFolder does.
    FolderListing(const std::string& folder, std::string_view pattern);
    const std::string& Folder() const { return folder_; }
    // In ListedBefore's order.
    const std::vector<std::string>& Names() const { return names_; }
    std::vector<std::string> TakeNames() && { return std::move(names_); }
    // The positions in Names(), in order, of the names that lead to the file
    // at `path` (links followed), or to standard output's file; none when
    // there is no such file.
    std::vector<size_t> NamesOf(const std::string& path) const;
    std::vector<size_t> NamesOfStandardOutput() const;
    // Leaves the names at `positions` (in order) out of the listing.
    void Remove(const std::vector<size_t>& positions);

  private:
    std::vector<size_t> NamesOf(const FileLook& file, const std::optional<std::string>& path) const;
    // Puts the names, and what was seen of each, in ListedBefore's order.
    void Sort();

    std::string folder_;
    std::string pattern_;
    std::vector<std::string> names_;
    // Beside each name, the identity of its file where the listing looked at
    // it (links, and entries of no type): the others are regular files of
    // the folder itself, reached by no other name in it unless theirs has
    // hard links.
    std::vector<std::optional<FileIdentity>> seen_;
    std::optional<FileIdentity> identity_;  // the folder's own
};

// The absolute path that `path` leads to, with "." and "..", and every
// symbolic link on the way (the last part's too), resolved: what two paths of
// one file have alike, and what a relative path from one folder to another
// must start from. Where the file or a folder is missing, what is there is
// resolved and the rest joined as written; where nothing is, the path is
// made absolute by its name alone. Parts are joined by "/" (on Windows too,
// "C:/models/a.obj"). Never fails.
std::string RealPath(const std::string& path);

// As ListFolder, but a folder that cannot be read lists nothing: what a file
// list shows for it.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern);

}  // namespace tessmoor
