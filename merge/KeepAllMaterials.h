// SPDX-License-Identifier: MIT
// The keep-everything merge's material library, inside merge/: the sources'
// libraries read, their materials named apart, their texture paths moved.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Merge.h"

namespace tessmoor::keep {

// The whole text of a file opened through `opener`, with a UTF-8 mark left
// out and UTF-16 decoded. Throws FileError.
std::string ReadWholeText(SourceOpener& opener, const std::string& path);

// A path's folder with its last '/' ("" for none), and its last part.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// `path` with its name's last extension replaced by `extension` (".mtl"),
// or `extension` added when the name has none.
std::string WithExtension(const std::string& path, std::string_view extension);

// A texture record's path rewritten from `fromFolder` (the source library's)
// to `toFolder` (the output's), both as given (relative to the working folder
// or absolute); absolute paths stay as they are.
std::string MovedPath(std::string_view path, const std::string& fromFolder,
                      const std::string& toFolder);

// The merged library, built model by model in list order.
class MergedLibrary {
  public:
    MergedLibrary(SourceOpener& opener, const std::string& outputPath);

    void BeginModel(const std::string& modelPath);
    // Reads the libraries that an "mtllib" record of the model names; one
    // that cannot be read adds a warning naming it (`line`: the record's).
    void ReadLibraries(std::string_view names, int64_t line);
    // The merged name of the model's material `name`, decided at its first
    // use and kept for the rest of the model.
    const std::string& NameFor(std::string_view name);
    // Adds the materials the model defines but never used.
    void EndModel();
    // A name no material of the library has, for faces without a material.
    const std::string& NoMaterial();

    // True when `mergedName` is a material of the library with content.
    bool Defines(const std::string& mergedName) const;
    std::string Text() const;
    std::vector<std::string>& Warnings() { return warnings_; }

  private:
    struct Material {
        std::string name;
        std::optional<std::string> content;  // none: a name in use, defined nowhere
    };
    std::string Read(const std::string& path, std::string& failure);
    // A library's path: as named when absolute, else in the model's folder.
    std::string InModelFolder(const std::string& name) const;
    void AddLibrary(const std::string& path, const std::string& text);
    std::string Place(const std::string& name, const std::optional<std::string>& content);

    SourceOpener& opener_;
    std::string outputFolder_;
    std::vector<std::string> warnings_;
    std::vector<Material> materials_;
    std::unordered_map<std::string, size_t> byName_;
    std::optional<std::string> noMaterial_;
    // Libraries already read, by path: their text, or why they could not be.
    std::map<std::string, std::pair<bool, std::string>> read_;

    // The model being merged.
    std::string modelPath_;
    std::string modelFolder_;
    std::vector<std::string> order_;  // its materials in the order defined
    std::unordered_map<std::string, std::string> defined_;
    std::unordered_map<std::string, std::string> decided_;
    std::vector<std::string> libraries_;  // read for this model already
};

}  // namespace tessmoor::keep
