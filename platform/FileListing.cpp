// SPDX-License-Identifier: MIT
// The listing's order, patterns and paths, the same on every system.
#include "platform/FileListing.h"

#include <algorithm>

namespace tessmoor {

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Fold(x) == Fold(y); });
}

// As bytes, not as char: a byte of 0x80 or above sorts after every ASCII one.
unsigned char FoldedByte(char c) {
    return static_cast<unsigned char>(Fold(c));
}

}  // namespace

bool ListedBefore(std::string_view a, std::string_view b) {
    const auto folded = [](char x, char y) { return FoldedByte(x) < FoldedByte(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) {
        return true;
    }
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) {
        return false;
    }
    return a < b;  // names equal but for case: a fixed order, bytes compared unsigned
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative glob with one backtrack point: linear in practice.
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string PathInFolder(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (!EndsInSeparator(path)) {
        path += '/';
    }
    path.append(name);
    return path;
}

std::vector<std::string> ListFolder(const std::string& folder, std::string_view pattern) {
    return FolderListing(folder, pattern).TakeNames();
}

std::vector<size_t> FolderListing::NamesOf(const std::string& path) const {
    const std::optional<FileLook> file = LookAtFile(path);
    return file ? NamesOf(*file, path) : std::vector<size_t>{};
}

std::vector<size_t> FolderListing::NamesOfStandardOutput() const {
    const std::optional<FileLook> file = LookAtStandardOutput();
    return file ? NamesOf(*file, StandardOutputPath()) : std::vector<size_t>{};
}

std::vector<size_t> FolderListing::NamesOf(const FileLook& file,
                                           const std::optional<std::string>& path) const {
    // Which of the files the listing did not look at may be `file`: with one
    // name, only the one listed by that name, and only when that name is in
    // this folder; with more names, or where its name is unknown, any.
    enum class Unseen { None, ByName, Any };
    Unseen unseen = Unseen::Any;
    std::string name;
    if (file.names == 1 && path && identity_) {
        const std::string real = RealPath(*path);  // absolute, "/" between parts
        const size_t slash = real.rfind('/');
        name = real.substr(slash + 1);
        if (name.empty() || name[0] == '.' || !MatchesPattern(name, pattern_)) {
            unseen = Unseen::None;  // listed by no name here
        } else {
            // With the slash, so that "C:/" stays the drive's root.
            unseen = IdentifyFile(real.substr(0, slash + 1)) == identity_ ? Unseen::ByName
                                                                          : Unseen::None;
        }
    }
    const auto find = [&](Unseen among, bool& byItsName) {
        std::vector<size_t> found;
        for (size_t i = 0; i < names_.size(); ++i) {
            const bool named = among == Unseen::ByName && SameIgnoringCase(names_[i], name);
            const bool is = seen_[i] ? *seen_[i] == file.identity
                            : among == Unseen::Any || named
                                ? IdentifyFile(PathInFolder(folder_, names_[i])) == file.identity
                                : false;
            if (is) {
                found.push_back(i);
                byItsName = byItsName || named;
            }
        }
        return found;
    };
    bool byItsName = false;
    std::vector<size_t> found = find(unseen, byItsName);
    // Not under the name it has (a name the file system spells otherwise, as
    // one that ignores case or normalises Unicode may): looked for by every
    // name rather than merged into itself.
    if (unseen == Unseen::ByName && !byItsName) {
        found = find(Unseen::Any, byItsName);
    }
    return found;
}

void FolderListing::Sort() {
    const auto before = [](std::string_view a, std::string_view b) { return ListedBefore(a, b); };
    // Mostly nothing was seen (no links): the names alone, moved in place.
    if (std::none_of(seen_.begin(), seen_.end(),
                     [](const auto& seen) { return seen.has_value(); })) {
        std::sort(names_.begin(), names_.end(), before);
        return;
    }
    std::vector<std::pair<std::string, std::optional<FileIdentity>>> entries;
    entries.reserve(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
        entries.emplace_back(std::move(names_[i]), seen_[i]);
    }
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    for (size_t i = 0; i < entries.size(); ++i) {
        names_[i] = std::move(entries[i].first);
        seen_[i] = entries[i].second;
    }
}

void FolderListing::Remove(const std::vector<size_t>& positions) {
    size_t kept = 0, next = 0;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        if (kept != i) {
            names_[kept] = std::move(names_[i]);
            seen_[kept] = seen_[i];
        }
        ++kept;
    }
    names_.resize(kept);
    seen_.resize(kept);
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
    try {
        return ListFolder(folder, pattern);
    } catch (const FileError&) {
        return {};
    }
}

}  // namespace tessmoor
