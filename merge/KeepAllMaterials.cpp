// SPDX-License-Identifier: MIT
#include "KeepAllMaterials.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "KeepAll.h"
#include "KeepAllRecords.h"
#include "platform/FileKind.h"
#include "platform/FileListing.h"

namespace tessmoor::keep {

namespace {

// Builds one material library out of the libraries that several models name, keeping their
// materials apart where they differ. For a model, BeginModel resets the per-model state,
// ReadLibraries gathers definitions, NameFor turns the model's names into merged ones, and
// EndModel adds the materials left unused. Merged materials, library reads and resolved paths
// outlast a model, so later models can share them. Finish closes the list after the last model,
// and Text then writes it, swapping the marks that stand for copied textures for their final
// references.
constexpr std::string_view kUnnamed = "unnamed";

// Cuts back to the last separator and keeps it, so "/out/a.obj" gives "/out/" and a path without a
// separator gives "". Unlike FolderOf, it takes a backslash as a separator too.
std::string FolderWithSeparator(const std::string& path) {
    std::string folder = path;
    while (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot counts only after the first character of the last path part. "scan.v2.obj" becomes
// "scan.v2.mtl", while the dots in "a.b/c" and "dir/.obj" are no extension, so the new one is
// appended there.
std::string WithExtension(const std::string& path, std::string_view extension) {
    const auto slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return path + std::string(extension);
    }
    return path.substr(0, dot) + std::string(extension);
}

// The comparison is purely lexical and asks nothing of the file system, which is why both paths
// must have their links resolved beforehand. "/a/tex/w.png" seen from "/a/out/" becomes
// "../tex/w.png"; an empty result means there is no relative way, and the file's own path is kept.
std::string RelativePath(const std::string& file, const std::string& toFolder) {
    namespace fs = std::filesystem;
    const fs::path moved = fs::path(file).lexically_relative(fs::path(toFolder));
    return moved.empty() ? file : moved.generic_string();
}

MergedLibrary::MergedLibrary(SourceOpener& opener, const std::string& outputPath, Textures textures,
                             bool savedBeside)
    : opener_(opener) {
    // For standard output, texture paths are made relative to the current folder. The added "/"
    // keeps that folder's own name from being cut off. Returning here leaves the targets empty,
    // which turns off the check in AddLibrary, and leaves copies_ null even when copying was asked
    // for.
    if (outputPath.empty()) {
        outputFolder_ = FolderWithSeparator(RealPath(".") + "/");
        return;
    }
    outputPath_ = outputPath;
    modelTarget_ = RealPath(outputPath);
    if (savedBeside) {
        // Derived from the real model path, so that it names the place a link leads to rather than
        // the link's own folder.
        libraryTarget_ = LibraryPathFor(modelTarget_);
    }
    outputFolder_ = FolderWithSeparator(modelTarget_);
    if (textures == Textures::Copied) {
        const std::string folder = TexturesFolderFor(modelTarget_);
        copies_ = std::make_unique<TextureCopies>(opener_, folder, FileNameOf(folder));
    }
}

// Must come before the model's ReadLibraries and NameFor calls, and after EndModel of the model
// before: clearing order_ and defined_ drops materials that have not been placed yet. References
// returned by NameFor end here as well.
void MergedLibrary::BeginModel(const std::string& modelPath) {
    modelPath_ = modelPath;
    modelFolder_ = FolderOf(modelPath);
    order_.clear();
    defined_.clear();
    decided_.clear();
    libraries_.clear();
}

// Failures are remembered like successes, so a missing library is tried once and its dropped lines
// are reported once, however many models name it. Only FileError is turned into a stored reason;
// other exceptions pass through. The returned reference stays good while more libraries are read,
// since a std::map does not move its entries.
const MergedLibrary::Read& MergedLibrary::ReadOnce(const std::string& path,
                                                   const std::string& real) {
    auto found = read_.find(real);
    if (found == read_.end()) {
        Read result;
        try {
            result.library = std::make_shared<const mtl::Library>(mtl::ReadLibrary(opener_, path));
        } catch (const FileError& error) {
            result.failure = error.Reason();
        }
        found = read_.emplace(real, std::move(result)).first;
        if (const mtl::Library* library = found->second.library.get();
            library != nullptr && library->dropped > 0) {
            // Counted, not quoted: the file may be no library at all.
            warnings_.push_back(
                "material library \"" + MergeError::Visible(path) +
                "\": " + std::to_string(library->dropped) +
                (library->dropped == 1 ? " line" : " lines") + " left out, from line " +
                std::to_string(library->firstDroppedLine) + ": only material statements are kept");
        }
    }
    return found->second;
}

std::string MergedLibrary::InModelFolder(const std::string& name) const {
    return std::filesystem::path(name).is_absolute() ? name : modelFolder_ + name;
}

// Does not return. The target decides the wording: "it" for the model itself, otherwise the
// library's path. The error is filed under the output path as the caller gave it.
void MergedLibrary::Refuse(const std::string& target, const std::string& name, int64_t line) const {
    MergeError error(
        MergeErrorKind::Save,
        (target == modelTarget_ ? std::string("it")
                                : "its material library \"" + MergeError::Visible(target) + "\"") +
            " would replace the material library \"" + MergeError::Visible(name) + "\" that " +
            MergeError::Visible(FileNameOf(modelPath_)) + " names (line " + std::to_string(line) +
            "); save the merged model under another name");
    error.SetFile(outputPath_);
    throw error;
}

// The cache is keyed by the path as spelled, so two spellings of one file take two lookups but end
// in the same real path.
const std::string& MergedLibrary::RealPathOf(const std::string& path) {
    auto found = realPaths_.find(path);
    if (found == realPaths_.end()) {
        found = realPaths_.emplace(path, RealPath(path)).first;
    }
    return found->second;
}

// Returns true also for a library this model has already taken, without adding its materials
// again. False means it could not be read, which lets ReadLibraries use this method to probe
// candidate names.
bool MergedLibrary::AddLibrary(const std::string& name, int64_t line) {
    const std::string path = InModelFolder(name);
    const std::string real = RealPathOf(path);
    // Checked before the library is read: one skipped (too large, a pipe, not
    // text) is still the source's own, and replacing it would lose it. The
    // targets are replaced only once the merge is done, so a library that
    // passed once passes for every model that names it.
    if (!modelTarget_.empty() && !passed_.contains(real)) {
        if (const std::optional<FileIdentity> identity = IdentifyFile(real)) {
            // The targets are identified on first need and kept, so that later libraries cost one
            // lookup instead of three.
            if (!targets_) {
                targets_ = {IdentifyFile(libraryTarget_), IdentifyFile(modelTarget_)};
            }
            const std::pair<const std::string&, const std::optional<FileIdentity>&> targets[] = {
                {libraryTarget_, targets_->first}, {modelTarget_, targets_->second}};
            for (const auto& [target, targetIdentity] : targets) {
                // Equal paths are not the only way to hit a target: the identities also match when
                // two different paths lead to one file. A target without an identity cannot match
                // here, because the library's own is known to be present.
                if (!target.empty() && (real == target || identity == targetIdentity)) {
                    Refuse(target, name, line);
                }
            }
        }
        passed_.insert(real);
    }
    const Read& read = ReadOnce(path, real);
    if (!read.library) {
        return false;
    }
    for (const std::string& library : libraries_) {
        if (library == real) {
            return true;
        }
    }
    // Recorded only after a successful read, so a library that failed is not mistaken for one
    // already taken.
    libraries_.push_back(real);
    const mtl::Library& library = *read.library;
    for (const mtl::Material& material : library.materials) {
        // The first definition of a name counts, as readers take it.
        const auto [at, added] = defined_.emplace(material.name, std::string());
        if (!added) {
            continue;
        }
        // A name used before the library that defines it was no material
        // there (tinyobjloader looks names up where they are used), and is
        // this one from here on.
        decided_.erase(material.name);
        order_.push_back(material.name);
        std::string& content = at->second;
        for (const mtl::Statement& statement : material.statements) {
            // The file name is replaced by a mark, as copies get their names later: copy 12 is
            // written as NUL, "12", NUL. The continue matters, since the NUL replacement further
            // down would destroy the mark.
            if (const std::optional<size_t> copy = CopyOf(library, statement)) {
                content += mtl::StatementLine(
                    statement, std::string(1, '\0') + std::to_string(*copy) + std::string(1, '\0'));
                continue;
            }
            // Statements that name no texture, and textures with an empty or absolute name, keep
            // their text. Other texture paths are rewritten, because they were relative to the
            // source library and must now be reached from the output's folder.
            std::string kept =
                !statement.texture || statement.file.empty() ||
                        std::filesystem::path(statement.file).is_absolute()
                    ? mtl::StatementLine(statement, statement.file)
                    : mtl::StatementLine(
                          statement,
                          RelativePath(mtl::TextureFile(library, statement), outputFolder_));
            // With copies, Text reads a NUL as the start of a mark, so one from the source must
            // not get through. Without copies, Text looks for no marks and the bytes can stay.
            if (copies_) {
                std::replace(kept.begin(), kept.end(), '\0', '_');
            }
            content += kept;
        }
    }
    return true;
}

std::optional<size_t> MergedLibrary::CopyOf(const mtl::Library& library,
                                            const mtl::Statement& statement) {
    if (!copies_ || !statement.texture || statement.file.empty()) {
        return std::nullopt;
    }
    // As written first; then as some exporters mean it: in quotes for its
    // blanks ("\"my wood.png\""), and written on Windows ("textures\\wood.png"),
    // where '\\' is the separator.
    mtl::Statement found = statement;
    std::string path = mtl::TextureFile(library, statement);
    const std::string& file = statement.file;
    const bool quoted = file.size() > 2 && file.front() == '"' && file.back() == '"';
    // The variant's bits choose the changes: 1 removes the quotes, 2 turns backslashes into
    // slashes, 3 does both. The loop ends as soon as a path exists. For an unquoted
    // "textures\wood.png", 1 and 3 are skipped and only 2 is tried.
    for (int variant = 1; variant < 4 && KindOfFile(path) == FileKind::Missing; ++variant) {
        const bool unquote = (variant & 1) != 0, slash = (variant & 2) != 0;
        if ((unquote && !quoted) || (slash && file.find('\\') == std::string::npos)) {
            continue;
        }
        // Starts from the statement as written, so changes from an earlier variant do not carry
        // over. If no variant exists, path and found keep the original spelling for Take.
        mtl::Statement other = statement;
        if (unquote) {
            other.file = file.substr(1, file.size() - 2);
        }
        if (slash) {
            std::replace(other.file.begin(), other.file.end(), '\\', '/');
        }
        if (std::string otherPath = mtl::TextureFile(library, other);
            KindOfFile(otherPath) != FileKind::Missing) {
            path = std::move(otherPath);
            found = std::move(other);
        }
    }
    return copies_->Take(path, found.file,
                         "material library \"" + MergeError::Visible(library.path) + "\", line " +
                             std::to_string(statement.line),
                         outputPath_, warnings_);
}

void MergedLibrary::ReadLibraries(std::string_view names, int64_t line) {
    // Names are separated by blanks, but a name may hold blanks too: the
    // longest run of fields that names a library that can be read is one name.
    // Runs are tried up to a length no real name comes near, so that a long
    // line of missing names costs a few tries per name, not one per pair.
    constexpr size_t kLongestName = 16;
    std::vector<std::string_view> fields;
    // A '#' does not end the fields here, so it can be part of a library's name.
    SplitFields(names, fields, false);
    // The fields are views into one text, so taking the span from the first to the last keeps the
    // blanks between them exactly as written.
    const auto joined = [&](size_t from, size_t to) {
        const char* begin = fields[from].data();
        const char* end = fields[to].data() + fields[to].size();
        return std::string(begin, static_cast<size_t>(end - begin));
    };
    for (size_t i = 0; i < fields.size();) {
        bool found = false;
        // Goes from the longest run down to the single field i. For "my lib.mtl other.mtl" it
        // tries all three fields, then "my lib.mtl"; if that can be read, i moves to 2 and
        // "other.mtl" is next.
        for (size_t j = std::min(fields.size(), i + kLongestName); j-- > i;) {
            if (AddLibrary(joined(i, j), line)) {
                i = j + 1;
                found = true;
                break;
            }
        }
        if (found) {
            continue;
        }
        // Missing: the name runs to the next field that ends in ".mtl".
        size_t j = i;
        // With "my lib.mtl" missing, "my" lacks the ending, so the name grows to both fields. If
        // no field has the ending, the rest of the line is taken as one name.
        while (j + 1 < fields.size() && !EndsInAnyCase(fields[j], ".mtl")) {
            ++j;
        }
        const std::string name = joined(i, j);
        const std::string path = InModelFolder(name);
        const std::string failure = ReadOnce(path, RealPathOf(path)).failure;
        i = j + 1;
        // As readers do, the library named after the model stands in.
        const std::string own = LibraryNameFor(modelPath_);
        const std::string ownReal = RealPathOf(LibraryPathFor(modelPath_));
        const bool fallback =
            ownReal != RealPathOf(path) &&
            std::find(libraries_.begin(), libraries_.end(), ownReal) == libraries_.end() &&
            AddLibrary(own, line);
        warnings_.push_back(MergeError::Visible(FileNameOf(modelPath_)) + ", line " +
                            std::to_string(line) + ": material library \"" +
                            MergeError::Visible(name) + "\" cannot be read: " + failure +
                            (fallback ? "; its materials are read from \"" +
                                            MergeError::Visible(own) + "\" beside it instead"
                                      : "; the model is merged without its materials"));
    }
}

// Equal name and equal content share one material; otherwise a number is added until a free or
// matching entry turns up. If "wood" exists with content A, a "wood" with content B becomes
// "wood.2", and a later model's "wood" with B finds "wood.2" again. A missing content equals only
// another missing one.
std::string MergedLibrary::Place(const std::string& name,
                                 const std::optional<std::string>& content) {
    for (int suffix = 1;; ++suffix) {
        const std::string candidate = suffix == 1 ? name : name + "." + std::to_string(suffix);
        const auto found = byName_.find(candidate);
        if (found == byName_.end()) {
            // The index is taken before the append, so it is the position the new material is
            // about to get.
            byName_.emplace(candidate, materials_.size());
            materials_.push_back({candidate, content});
            return candidate;
        }
        if (materials_[found->second].content == content) {
            return candidate;
        }
    }
}

// The result refers into decided_, so it lasts until AddLibrary erases that name or BeginModel
// clears the map; copy it to keep it longer.
const std::string& MergedLibrary::NameFor(std::string_view name) {
    const std::string key(name);
    const auto decided = decided_.find(key);
    if (decided != decided_.end()) {
        return decided->second;
    }
    const auto defined = defined_.find(key);
    if (key.empty() && defined == defined_.end()) {
        // A bare "usemtl" that names nothing stays one: readers ignore it.
        return decided_.emplace(key, std::string()).first->second;
    }
    // A material defined without statements has empty content, which is different from none: it is
    // still written to the library, while an undefined name is not.
    const std::optional<std::string> content =
        defined == defined_.end() ? std::nullopt : std::optional<std::string>(defined->second);
    return decided_.emplace(key, Place(key.empty() ? std::string(kUnnamed) : key, content))
        .first->second;
}

// NameFor is called for its effect: names already used just return their decision, and the others
// are placed in the order they were defined.
void MergedLibrary::EndModel() {
    for (const std::string& name : order_) {
        NameFor(name);
    }
}

// Placed without content, so it takes "none.2" when "none" is already a defined material. The name
// is then kept for the whole merge.
const std::string& MergedLibrary::NoMaterial() {
    if (!noMaterial_) {
        noMaterial_ = Place("none", std::nullopt);
    }
    return *noMaterial_;
}

// Call it after the last EndModel and before Text, since a material placed later would follow this
// one and it would no longer be the last.
void MergedLibrary::Finish() {
    if (std::none_of(materials_.begin(), materials_.end(),
                     [](const Material& m) { return m.content.has_value(); })) {
        return;
    }
    // Assimp's own name for it; always the last material, so always new.
    const std::string name = "DefaultMaterial";
    for (int suffix = 1;; ++suffix) {
        const std::string candidate = suffix == 1 ? name : name + "." + std::to_string(suffix);
        // Unlike Place, this does not reuse an entry with equal content: a source's own
        // "DefaultMaterial" stays where it is, and the new one becomes "DefaultMaterial.2".
        if (byName_.emplace(candidate, materials_.size()).second) {
            materials_.push_back({candidate, std::string()});
            default_ = candidate;
            return;
        }
    }
}

bool MergedLibrary::Defines(const std::string& mergedName) const {
    const auto found = byName_.find(mergedName);
    return found != byName_.end() && materials_[found->second].content.has_value();
}

std::string MergedLibrary::Text() {
    // The copies must have their names before Reference is asked for them in the loop below.
    if (copies_) {
        copies_->Name();
    }
    std::string text;
    for (const Material& material : materials_) {
        // A name that no library defined gets no "newmtl", so readers go on finding it undefined,
        // as in the source.
        if (!material.content) {
            continue;
        }
        text += "newmtl " + material.name + "\n";
        const std::string& content = *material.content;
        // The copies' marks, each made by AddLibrary.
        for (size_t at = 0; at < content.size();) {
            const size_t mark = content.find('\0', at);
            if (mark == std::string::npos || !copies_) {
                text.append(content, at);
                break;
            }
            // Marks come in pairs, so the closing NUL is there. With NULs at 7 and 9 and "3"
            // between them, bytes 0 to 6 are copied, the reference of copy 3 is added, and reading
            // goes on at 10.
            const size_t end = content.find('\0', mark + 1);
            text.append(content, at, mark - at);
            text += copies_->Reference(std::stoul(content.substr(mark + 1, end - mark - 1)));
            at = end + 1;
        }
    }
    return text;
}

}  // namespace tessmoor::keep
