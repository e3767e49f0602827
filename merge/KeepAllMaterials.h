// SPDX-License-Identifier: MIT
// The keep-everything merge's material library, inside merge/: the sources'
// libraries read (MaterialLibrary.h), each once, their materials named apart,
// their texture paths moved to the output's real folder.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KeepAll.h"
#include "MaterialLibrary.h"
#include "Merge.h"
#include "TextureCopies.h"

namespace tessmoor::keep {

// A path's folder with its last '/' ("" for none), and its last part.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// `path` with its name's last extension replaced by `extension` (".mtl"),
// or `extension` added when the name has none.
std::string WithExtension(const std::string& path, std::string_view extension);

// A texture's or library's path rewritten to reach `file` (absolute, links
// resolved) from `toFolder` (likewise): relative where both are on one root,
// `file` itself where they are not.
std::string RelativePath(const std::string& file, const std::string& toFolder);

// The merged library, built model by model in list order.
class MergedLibrary {
  public:
    // `outputPath`: the model's path, empty for standard output; with
    // Textures::Copied (and a path), the textures are copied beside it.
    // `savedBeside`: whether the library is saved beside the model (not for
    // glTF, which holds its materials), so that it must not replace a
    // source's library.
    MergedLibrary(SourceOpener& opener, const std::string& outputPath,
                  Textures textures = Textures::InPlace, bool savedBeside = true);

    void BeginModel(const std::string& modelPath);
    // Reads the libraries that an "mtllib" record of the model names; one
    // that cannot be read adds a warning naming it (`line`: the record's),
    // and the model's own MODEL.mtl is read in its place when there is one.
    // Throws MergeError (Save) when the merged library or the model would
    // replace a library that the model names.
    void ReadLibraries(std::string_view names, int64_t line);
    // The merged name of the model's material `name`, decided at its first
    // use and kept for the rest of the model, or until a library read later
    // defines a name that was no material (valid until then). A material defined with the
    // empty name is kept apart as "unnamed", as readers lose its faces'
    // material otherwise; the empty name of no material stays empty.
    const std::string& NameFor(std::string_view name);
    // Adds the materials the model defines but never used.
    void EndModel();
    // A name no material of the library has, for faces without a material.
    const std::string& NoMaterial();
    // Ends the library with a material of no statements (readers' default
    // look) when it has any, for faces before any "usemtl": Assimp gives
    // them the last material of the library it read.
    void Finish();
    // The name Finish gave that material; empty when it added none.
    const std::string& DefaultMaterial() const { return default_; }

    // True when `mergedName` is a material of the library with content.
    bool Defines(const std::string& mergedName) const;
    // The library's text; once asked, the textures' copies are named.
    std::string Text();
    std::vector<std::string>& Warnings() { return warnings_; }
    // The textures' copies, when they are copied; named once Text() was asked.
    const TextureCopies* Copies() const { return copies_.get(); }

  private:
    struct Material {
        std::string name;
        std::optional<std::string> content;  // none: a name in use, defined nowhere
    };
    struct Read {
        std::shared_ptr<const mtl::Library> library;  // or why it could not be read
        std::string failure;
    };
    // The library at `path`, read once in the merge by its real path.
    const Read& ReadOnce(const std::string& path, const std::string& real);
    // A library's path: as named when absolute, else in the model's folder.
    std::string InModelFolder(const std::string& name) const;
    // Takes the library's materials for the model; false when it failed.
    bool AddLibrary(const std::string& name, int64_t line);
    // The copy a texture statement names, when textures are copied and it is.
    std::optional<size_t> CopyOf(const mtl::Library& library, const mtl::Statement& statement);
    void Refuse(const std::string& target, const std::string& name, int64_t line) const;
    std::string Place(const std::string& name, const std::optional<std::string>& content);

    SourceOpener& opener_;
    std::string outputFolder_;   // real, ending in a separator
    std::string outputPath_;     // as given
    std::string modelTarget_;    // the model's real path; empty for standard output
    std::string libraryTarget_;  // its library's; empty when none is saved
    std::vector<std::string> warnings_;
    std::vector<Material> materials_;
    std::unordered_map<std::string, size_t> byName_;
    std::optional<std::string> noMaterial_;
    std::string default_;
    std::map<std::string, Read> read_;  // by real path
    // With copied textures: the copies, and their places in materials'
    // content, marked as '\0' INDEX '\0' until the copies are named (a NUL
    // byte of a source's own statements is made '_').
    std::unique_ptr<TextureCopies> copies_;
    // Asked of the file system once per merge: a library path's real path,
    // the real paths checked against the targets, and the targets' identities.
    const std::string& RealPathOf(const std::string& path);
    std::unordered_map<std::string, std::string> realPaths_;
    std::unordered_set<std::string> passed_;
    std::optional<std::pair<std::optional<FileIdentity>, std::optional<FileIdentity>>> targets_;

    // The model being merged.
    std::string modelPath_;
    std::string modelFolder_;
    std::vector<std::string> order_;  // its materials in the order defined
    std::unordered_map<std::string, std::string> defined_;
    std::unordered_map<std::string, std::string> decided_;
    std::vector<std::string> libraries_;  // real paths read for this model already
};

}  // namespace tessmoor::keep
