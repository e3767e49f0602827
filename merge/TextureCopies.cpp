// SPDX-License-Identifier: MIT
#include "TextureCopies.h"

#include <algorithm>
#include <cstring>

#include "ImageKind.h"
#include "KeepAllMaterials.h"
#include "platform/FileKind.h"
#include "platform/FileListing.h"
#include "platform/OutputFile.h"
#include "platform/RecordReader.h"

namespace tessmoor::keep {

namespace {

bool StartsWith(std::string_view text, std::string_view start) {
    // substr stops at the end of the text, so a text shorter than `start` compares unequal and
    // does not throw.
    return text.substr(0, start.size()) == start;
}

char Lower(char c) {
    // Changes ASCII letters only, whatever the locale, and leaves the bytes of UTF-8 sequences
    // intact.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Used as a key where "Wood.PNG" and "wood.png" must clash, as they do on file systems that ignore
// case.
std::string Folded(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), Lower);
    return folded;
}

// The length of the UTF-8 sequence at `text[at]`, 0 when none starts there.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte alone gives the length. Continuation bytes, 0xC0, 0xC1 and everything from
    // 0xF5 up start no valid sequence and give 0.
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

// Windows reserves these names with any extension and in any case, so only the part before the
// first dot counts: "NUL.tar.gz" is one, "com10" is not.
bool DeviceName(std::string_view name) {
    const std::string stem = Folded(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    return stem.size() == 4 && (StartsWith(stem, "com") || StartsWith(stem, "lpt")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// `name` with "-N" before its extension ("wood.png" -> "wood-2.png").
std::string Numbered(const std::string& name, int number) {
    const auto dot = name.find_last_of('.');
    const std::string suffix = "-" + std::to_string(number);
    // A name without a dot, or with its only dot in front, has no extension to keep: ".png"
    // becomes ".png-2".
    if (dot == std::string::npos || dot == 0) {
        return name + suffix;
    }
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Reads up to `count` bytes, fewer only at the end.
size_t ReadFully(RecordReader& reader, char* out, size_t count) {
    // ReadBytes may return less than it was asked for, so it is called until the buffer is full or
    // it returns 0. Callers can therefore take a short count as the end of the file.
    size_t got = 0;
    while (got < count) {
        const size_t step = reader.ReadBytes(out + got, count - got);
        if (step == 0) {
            break;
        }
        got += step;
    }
    return got;
}

// The error's file is the output being saved, while the texture is named in the message. As this
// never returns, the reading lambda in WriteCopies needs no value after its catch.
[[noreturn]] void CannotCopy(const std::string& outputPath, const std::string& what,
                             const std::string& reason) {
    MergeError error(MergeErrorKind::Save, what + " cannot be copied: " + reason);
    error.SetFile(outputPath);
    throw error;
}

}  // namespace

// Turns a texture name as written in a library into a single file name. Both kinds of slash split
// folders on every platform, so "maps\Wood 1.png" gives "Wood_1.png". The result is never empty
// and holds no separator.
std::string CopyName(std::string_view written) {
    const auto slash = written.find_last_of("/\\");
    const std::string_view last =
        slash == std::string_view::npos ? written : written.substr(slash + 1);
    // These would name a folder or nothing at all.
    if (last.empty() || last == "." || last == "..") {
        return "texture";
    }
    // Long enough for any real name, short enough for a number to be added
    // within the 255 bytes file systems allow.
    constexpr size_t kLongest = 200;
    std::string name;
    for (size_t at = 0; at < last.size() && name.size() < kLongest;) {
        const size_t length = Utf8Length(last, at);
        const char c = last[at];
        // One bad byte becomes one underscore, and reading resumes at the next byte, so a valid
        // character after it is kept.
        if (length == 0) {
            name += '_';
            ++at;
        } else if (length == 1 && (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
                                   std::strchr("<>:\"/\\|?*", c) != nullptr)) {
            name += '_';
            ++at;
        } else {
            // The next character would cross the limit, and half of it would be invalid UTF-8.
            if (name.size() + length > kLongest) {
                break;
            }
            name.append(last.substr(at, length));
            at += length;
        }
    }
    // Each branch above adds as many bytes as it consumes, so a shorter name can only mean that
    // the limit ended the loop.
    if (name.size() < last.size()) {
        // Cut short: the extension stays, as readers go by it.
        const auto dot = last.find_last_of('.');
        if (dot != std::string_view::npos && last.size() - dot <= 16) {
            // The extension is cleaned by the same rules; at 16 bytes or fewer it cannot be cut in
            // turn. A 300-byte ASCII name ending in ".png" keeps 196 bytes before it, 200 in all.
            const std::string extension = CopyName(last.substr(dot));
            name = name.substr(0, kLongest - extension.size());
            // The cut may fall inside a character. Continuation bytes at the end are dropped, then
            // their lead byte, so a multi-byte character in last place goes entirely, even one
            // that was complete.
            while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) {
                name.pop_back();
            }
            if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) {
                name.pop_back();
            }
            name += extension;
        }
    }
    // A name that starts with a dash would read as an option on a command line.
    if (name[0] == '-') {
        name[0] = '_';
    }
    // Windows drops a dot at the end of a name, and the file would then differ from the reference
    // to it.
    if (name.back() == '.') {
        name.back() = '_';
    }
    // The underscore goes in front because the stem is what is reserved: "nul.png" becomes
    // "_nul.png".
    if (DeviceName(name)) {
        name.insert(0, "_");
    }
    return name;
}

TextureCopies::TextureCopies(SourceOpener& opener, std::string folder, std::string fromModel)
    : opener_(opener), folder_(std::move(folder)), fromModel_(std::move(fromModel)) {}

// Returns an index for Reference(), or nothing when the library should keep its own path. Either
// answer is remembered by path, so a texture named by many materials is examined once and warned
// about once. A texture that exists but cannot be read ends the merge instead.
std::optional<size_t> TextureCopies::Take(const std::string& path, const std::string& written,
                                          const std::string& where, const std::string& outputPath,
                                          std::vector<std::string>& warnings) {
    const auto known = byPath_.find(path);
    if (known != byPath_.end()) {
        return known->second;
    }
    const auto remember = [&](std::optional<size_t> copy) {
        byPath_.emplace(path, copy);
        return copy;
    };
    const std::string texture = "the texture \"" + MergeError::Visible(written) + "\"";
    const auto notCopied = [&](const std::string& why) {
        warnings.push_back(where + ": " + texture + " is not copied: " + why +
                           "; the library names it where it is");
        return remember(std::nullopt);
    };
    switch (KindOfFile(path)) {
        case FileKind::Missing:
            return notCopied("there is no such file");
        case FileKind::Folder:
            return notCopied("it is a folder");
        case FileKind::Other:
            // Never opened: a named pipe would hold the merge up.
            return notCopied("it is not a regular file");
        case FileKind::Regular:
            break;
    }
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (identity) {
        // Two paths can lead to one file, through links for example. The second gets the first
        // one's index, so the file is copied once.
        const auto same = byIdentity_.find({identity->device, identity->number});
        if (same != byIdentity_.end()) {
            return remember(same->second);
        }
    }
    std::string head(kImageHead, '\0');
    int64_t length = 0;
    try {
        const std::unique_ptr<RecordReader> reader = opener_.OpenForBytes(path);
        length = reader->Length();
        // Cut to what was read, so that a file shorter than kImageHead is not judged with padding
        // zeros behind its bytes.
        head.resize(ReadFully(*reader, head.data(), head.size()));
        reader->Close();
    } catch (const FileError& failure) {
        CannotCopy(outputPath, where + ": " + texture, failure.Reason());
    }
    if (KindOfImage(head, FileNameOf(path)) == ImageKind::None) {
        return notCopied("it is no image file (by its first bytes)");
    }
    const size_t copy = copies_.size();
    // The name stays empty until Name() runs. SIZE_MAX in sameAs marks a copy that stands for
    // itself, and the comparison notes whether the texture already lies in the target folder and
    // needs no copying.
    copies_.push_back(
        {path, written, length, FolderOf(path) == folder_ + "/", {}, SIZE_MAX, std::nullopt});
    if (identity) {
        byIdentity_.emplace(std::pair{identity->device, identity->number}, copy);
    }
    return remember(copy);
}

// Different lengths settle it without opening either file.
bool TextureCopies::SameBytes(const Copy& a, const Copy& b) {
    if (a.length != b.length) {
        return false;
    }
    try {
        const std::unique_ptr<RecordReader> first = opener_.OpenForBytes(a.path);
        const std::unique_ptr<RecordReader> second = opener_.OpenForBytes(b.path);
        std::string left(size_t{1} << 20, '\0'), right(left.size(), '\0');
        for (;;) {
            const size_t got = ReadFully(*first, left.data(), left.size());
            // ReadFully fills both blocks unless a file ends, so unequal counts already mean
            // unequal files.
            if (ReadFully(*second, right.data(), right.size()) != got ||
                std::memcmp(left.data(), right.data(), got) != 0) {
                return false;
            }
            // A short block is the end of both files. When the length is a multiple of the block
            // size, one more round reads 0 bytes from each and ends here.
            if (got < left.size()) {
                return true;
            }
        }
    } catch (const FileError&) {
        return false;  // copied apart; the copy says why it cannot be read
    }
}

// Computed on first need and then kept, so a file's digest is read at most once however many
// others it is compared with.
uint64_t TextureCopies::Digest(Copy& copy) {
    if (!copy.digest) {
        // FNV-1a: a fingerprint only; files of one digest are compared whole.
        uint64_t digest = 14695981039346656037ULL;
        try {
            const std::unique_ptr<RecordReader> reader = opener_.OpenForBytes(copy.path);
            std::string block(size_t{1} << 20, '\0');
            for (size_t got; (got = ReadFully(*reader, block.data(), block.size())) > 0;) {
                for (size_t k = 0; k < got; ++k) {
                    digest = (digest ^ static_cast<unsigned char>(block[k])) * 1099511628211ULL;
                }
                if (got < block.size()) {
                    break;
                }
            }
        } catch (const FileError&) {
            digest = 0;  // compared whole, if at all; the copy says why it cannot be read
        }
        copy.digest = digest;
    }
    return *copy.digest;
}

// Needs the full set of textures: call it after the last Take() and before Reference() or
// ToWrite(). It runs once, so a texture taken later would stay without a name.
void TextureCopies::Name() {
    if (named_) {
        return;
    }
    named_ = true;
    std::map<std::string, size_t> taken;  // by name folded to lower case
    // Files already in the folder claim their names first, whatever order they were taken in, so
    // no copy can be given the name of one and replace it.
    for (size_t i = 0; i < copies_.size(); ++i) {
        if (copies_[i].inFolder) {
            copies_[i].name = FileNameOf(copies_[i].path);
            taken.emplace(Folded(copies_[i].name), i);
        }
    }
    // A folder of exports often names one texture name many times, in files
    // of one size (BMP, TGA, DDS of one resolution): each is told from the
    // others of its name and length by its digest, read once, and its number
    // is sought from where the last of its name stopped, so that n of them
    // cost n reads, not n * n.
    struct Kin {
        std::vector<size_t> undigested;  // named copies of that name and length
        std::map<uint64_t, size_t> byDigest;
    };
    std::map<std::pair<std::string, int64_t>, Kin> kin;  // by folded name and length
    std::map<std::string, int> nextNumber;               // by folded name
    std::vector<std::string> bases(copies_.size());
    for (size_t i = 0; i < copies_.size(); ++i) {
        Copy& copy = copies_[i];
        if (copy.inFolder) {
            continue;
        }
        const std::string base = CopyName(copy.written);
        bases[i] = Folded(base);
        Kin& same = kin[{bases[i], copy.length}];
        // The first copy of a name and length is left undigested, so a texture with no likely twin
        // is not read here. Its digest is made when a second one turns up.
        if (!same.undigested.empty() || !same.byDigest.empty()) {
            for (const size_t other : same.undigested) {
                same.byDigest.emplace(Digest(copies_[other]), other);
            }
            same.undigested.clear();
            const auto found = same.byDigest.find(Digest(copy));
            // Equal digests only make a match likely, so the bytes decide.
            if (found != same.byDigest.end() && SameBytes(copy, copies_[found->second])) {
                copy.name = copies_[found->second].name;
                // Only copies that won a name of their own enter byDigest and `taken`, so sameAs
                // leads straight to the owner of the name and never through another duplicate.
                copy.sameAs = found->second;
                continue;
            }
        }
        int& next = nextNumber[bases[i]];
        // A new entry in nextNumber is 0, so the search starts at 1, the plain name. Three
        // different files written as "wood.png" become "wood.png", "wood-2.png" and "wood-3.png",
        // and the next search starts at 4.
        for (int number = std::max(next, 1);; ++number) {
            const std::string name = number == 1 ? base : Numbered(base, number);
            // One step both tests and claims the name. When it is taken, `at` points to its
            // holder.
            const auto [at, added] = taken.emplace(Folded(name), i);
            if (added) {
                copy.name = name;
                next = number + 1;
                // The digest exists only if this copy was compared above; otherwise it waits among
                // the undigested for the next of its kin.
                if (copy.digest) {
                    same.byDigest.emplace(*copy.digest, i);
                } else {
                    same.undigested.push_back(i);
                }
                break;
            }
            // A copy of this name and length is known to differ by now; one
            // named otherwise (in the folder, or "wood-2.png" as written) may
            // still hold the same bytes.
            const Copy& holder = copies_[at->second];
            // If "wood.png" in the folder has the same bytes, its name is used and nothing is
            // written; otherwise the next number is tried.
            if ((holder.inFolder || bases[at->second] != bases[i]) && SameBytes(copy, holder)) {
                copy.name = holder.name;
                copy.sameAs = at->second;
                break;
            }
        }
    }
}

// The path the library is given, relative to the model. A duplicate shares its owner's name and so
// gives the same reference.
std::string TextureCopies::Reference(size_t copy) const {
    return fromModel_ + "/" + copies_.at(copy).name;
}

std::vector<TextureCopy> TextureCopies::ToWrite() const {
    std::vector<TextureCopy> copies;
    for (const Copy& copy : copies_) {
        // Textures in the folder are there already, and a duplicate is written through its owner,
        // so each target appears once.
        if (!copy.inFolder && copy.sameAs == SIZE_MAX) {
            copies.push_back({copy.path, folder_ + "/" + copy.name});
        }
    }
    return copies;
}

// Writes each copy in full but renames none; the caller does that with the files it receives. On a
// throw, `files` already holds the copy in progress, and `failed` names its target.
void WriteCopies(const std::vector<TextureCopy>& copies, SourceOpener& opener,
                 const std::string& outputPath, std::vector<std::unique_ptr<OutputFile>>& files,
                 std::string& failed) {
    std::string block(size_t{1} << 20, '\0');
    for (const TextureCopy& copy : copies) {
        failed = copy.target;
        // Its name comes from the input: a link there is replaced, never
        // written through.
        files.push_back(std::make_unique<OutputFile>(copy.target, OutputFile::Temporary::Unnamed,
                                                     OutputFile::Links::Replaced));
        OutputFile& file = *files.back();
        const std::string texture = "the texture \"" + MergeError::Visible(copy.source) + "\"";
        // The reads' failures are the texture's, the writes' the copy's.
        const auto read = [&](RecordReader& reader) {
            try {
                return ReadFully(reader, block.data(), block.size());
            } catch (const FileError& failure) {
                CannotCopy(outputPath, texture, failure.Reason());
            }
        };
        std::unique_ptr<RecordReader> reader;
        try {
            reader = opener.OpenForBytes(copy.source);
        } catch (const FileError& failure) {
            CannotCopy(outputPath, texture, failure.Reason());
        }
        size_t got = read(*reader);
        // The kind is tested again because the file may have changed since Take() looked at it.
        // This comes before the first write, so a file that is no longer an image adds nothing to
        // the copy.
        if (KindOfImage(std::string_view(block.data(), std::min(got, kImageHead)),
                        FileNameOf(copy.source)) == ImageKind::None) {
            CannotCopy(outputPath, texture, std::string(kChangedWhileRead));
        }
        while (got > 0) {
            file.Write(std::string_view(block.data(), got));
            // A short block was the last, so no further read is made. A file of 1 MiB and 10 bytes
            // takes two reads; one of exactly 1 MiB also takes two, the second returning 0.
            got = got < block.size() ? 0 : read(*reader);
        }
        reader->Close();
        // Reached only once the whole texture has been read and written, so a copy that failed
        // midway is never completed.
        file.Complete();
    }
}

}  // namespace tessmoor::keep
