// SPDX-License-Identifier: MIT
// The listing's order, patterns and paths, the same on every system.
#include "platform/FileListing.h"

#include <algorithm>

namespace tessmoor {

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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

std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
    try {
        return ListFolder(folder, pattern);
    } catch (const FileError&) {
        return {};
    }
}

}  // namespace tessmoor
