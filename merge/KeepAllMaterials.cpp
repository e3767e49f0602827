// SPDX-License-Identifier: MIT
#include "KeepAllMaterials.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "KeepAllRecords.h"

namespace tessmoor::keep {

namespace {

bool IsTextureKeyword(std::string_view keyword) {
    static constexpr std::string_view kKeywords[] = {
        "map_Kd", "map_Ka", "map_Ks", "map_Ns", "map_d",  "map_Bump", "bump",
        "disp",   "decal",  "refl",   "map_Ke", "map_Pr", "map_Pm",   "norm"};
    for (const std::string_view k : kKeywords) {
        if (EqualsIgnoringCase(keyword, k)) {
            return true;
        }
    }
    return false;
}

bool IsNumber(std::string_view field) {
    double value = 0;
    const auto [stop, failure] = std::from_chars(field.data(), field.data() + field.size(), value);
    return failure == std::errc() && stop == field.data() + field.size();
}

// Fields after a texture option: the values it takes.
size_t OptionValues(std::string_view option, const std::vector<std::string_view>& fields,
                    size_t next) {
    if (option == "-o" || option == "-s" || option == "-t") {
        size_t count = 0;
        while (count < 3 && next + count + 1 < fields.size() && IsNumber(fields[next + count])) {
            ++count;
        }
        return count;
    }
    return option == "-mm" ? 2 : 1;
}

// A texture record with its options as they are and its path moved.
std::string TextureRecord(std::string_view record, const std::vector<std::string_view>& fields,
                          const std::string& fromFolder, const std::string& toFolder) {
    std::string out(fields[0]);
    size_t at = 1;
    while (at + 1 < fields.size() && fields[at].size() > 1 && fields[at][0] == '-' &&
           !IsNumber(fields[at])) {
        const size_t values = OptionValues(fields[at], fields, at + 1);
        for (size_t k = 0; k <= values && at + 1 < fields.size(); ++k) {
            out += ' ';
            out += fields[at++];
        }
    }
    if (at < fields.size()) {
        // The path is the rest of the record: a name may hold blanks.
        std::string_view path =
            record.substr(static_cast<size_t>(fields[at].data() - record.data()));
        while (!path.empty() && IsBlank(path.back())) {
            path.remove_suffix(1);
        }
        out += ' ';
        out += MovedPath(path, fromFolder, toFolder);
    }
    return out;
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

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string WithExtension(const std::string& path, std::string_view extension) {
    const auto slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return path + std::string(extension);
    }
    return path.substr(0, dot) + std::string(extension);
}

std::string ReadWholeText(SourceOpener& opener, const std::string& path) {
    const std::unique_ptr<RecordReader> reader = opener.OpenForInput(path);
    std::string bytes;
    bytes.resize(static_cast<size_t>(reader->Length()));
    size_t used = 0;
    while (used < bytes.size()) {
        const size_t got = reader->ReadBytes(bytes.data() + used, bytes.size() - used);
        if (got == 0) {
            break;
        }
        used += got;
    }
    bytes.resize(used);
    reader->Close();
    const TextMark mark = MarkOf(bytes);
    return mark == TextMark::None ? bytes : DecodeWide(bytes, mark);
}

std::string MovedPath(std::string_view path, const std::string& fromFolder,
                      const std::string& toFolder) {
    namespace fs = std::filesystem;
    const fs::path given{std::string(path)};
    if (given.is_absolute()) {
        return std::string(path);
    }
    std::error_code failure;
    const fs::path from = fs::absolute(fromFolder.empty() ? "." : fromFolder, failure);
    const fs::path to = fs::absolute(toFolder.empty() ? "." : toFolder, failure);
    if (failure) {
        return std::string(path);
    }
    const fs::path target = (from / given).lexically_normal();
    const fs::path moved = target.lexically_relative(to.lexically_normal());
    return moved.empty() ? target.generic_string() : moved.generic_string();
}

MergedLibrary::MergedLibrary(SourceOpener& opener, const std::string& outputPath)
    : opener_(opener), outputFolder_(FolderOf(outputPath)) {}

void MergedLibrary::BeginModel(const std::string& modelPath) {
    modelPath_ = modelPath;
    modelFolder_ = FolderOf(modelPath);
    order_.clear();
    defined_.clear();
    decided_.clear();
    libraries_.clear();
}

std::string MergedLibrary::Read(const std::string& path, std::string& failure) {
    auto found = read_.find(path);
    if (found == read_.end()) {
        std::pair<bool, std::string> result;
        try {
            result = {true, ReadWholeText(opener_, path)};
        } catch (const FileError& error) {
            result = {false, error.Reason()};
        }
        found = read_.emplace(path, std::move(result)).first;
    }
    if (!found->second.first) {
        failure = found->second.second;
        return {};
    }
    failure.clear();
    return found->second.second;
}

std::string MergedLibrary::InModelFolder(const std::string& name) const {
    return std::filesystem::path(name).is_absolute() ? name : modelFolder_ + name;
}

void MergedLibrary::ReadLibraries(std::string_view names, int64_t line) {
    // Names are separated by blanks, but a name may hold blanks too: the
    // longest run of fields that names a library that can be read is one name.
    std::vector<std::string_view> fields;
    SplitFields(names, fields, false);
    const auto joined = [&](size_t from, size_t to) {
        const char* begin = fields[from].data();
        const char* end = fields[to].data() + fields[to].size();
        return std::string(begin, static_cast<size_t>(end - begin));
    };
    std::string failure;
    for (size_t i = 0; i < fields.size();) {
        bool found = false;
        for (size_t j = fields.size(); j-- > i;) {
            const std::string name = joined(i, j);
            const std::string path = InModelFolder(name);
            std::string text = Read(path, failure);
            if (failure.empty()) {
                AddLibrary(path, text);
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
        while (j + 1 < fields.size() &&
               !(fields[j].size() >= 4 &&
                 EqualsIgnoringCase(fields[j].substr(fields[j].size() - 4), ".mtl"))) {
            ++j;
        }
        const std::string name = joined(i, j);
        Read(InModelFolder(name), failure);
        warnings_.push_back(MergeError::Visible(FileNameOf(modelPath_)) + ", line " +
                            std::to_string(line) + ": material library \"" +
                            MergeError::Visible(name) + "\" cannot be read: " + failure +
                            "; the model is merged without its materials");
        i = j + 1;
    }
}

void MergedLibrary::AddLibrary(const std::string& path, const std::string& text) {
    for (const std::string& library : libraries_) {
        if (library == path) {
            return;
        }
    }
    libraries_.push_back(path);
    const std::string folder = FolderOf(path);
    std::vector<std::string_view> fields;
    std::string joined;
    std::string* current = nullptr;
    ForEachRecord(text.data(), text.data() + text.size(), joined,
                  [&](std::string_view record, int64_t) {
                      SplitFields(record, fields);
                      if (fields.empty()) {
                          return;
                      }
                      if (fields[0] == "newmtl") {
                          const std::string name(RestAfterKeyword(record));
                          // The first definition of a name counts, as readers take it.
                          const auto [at, added] = defined_.emplace(name, std::string());
                          current = added ? &at->second : nullptr;
                          if (added) {
                              order_.push_back(name);
                          }
                          return;
                      }
                      if (current == nullptr) {
                          return;  // before any material, or a repeated one
                      }
                      if (IsTextureKeyword(fields[0]) && fields.size() > 1) {
                          *current += TextureRecord(record, fields, folder, outputFolder_);
                      } else {
                          for (size_t i = 0; i < fields.size(); ++i) {
                              *current += i == 0 ? "" : " ";
                              *current += fields[i];
                          }
                      }
                      *current += '\n';
                  });
}

std::string MergedLibrary::Place(const std::string& name,
                                 const std::optional<std::string>& content) {
    for (int suffix = 1;; ++suffix) {
        const std::string candidate = suffix == 1 ? name : name + "." + std::to_string(suffix);
        const auto found = byName_.find(candidate);
        if (found == byName_.end()) {
            byName_.emplace(candidate, materials_.size());
            materials_.push_back({candidate, content});
            return candidate;
        }
        if (materials_[found->second].content == content) {
            return candidate;
        }
    }
}

const std::string& MergedLibrary::NameFor(std::string_view name) {
    const std::string key(name);
    const auto decided = decided_.find(key);
    if (decided != decided_.end()) {
        return decided->second;
    }
    const auto defined = defined_.find(key);
    const std::optional<std::string> content =
        defined == defined_.end() ? std::nullopt : std::optional<std::string>(defined->second);
    return decided_.emplace(key, Place(key, content)).first->second;
}

void MergedLibrary::EndModel() {
    for (const std::string& name : order_) {
        NameFor(name);
    }
}

const std::string& MergedLibrary::NoMaterial() {
    if (!noMaterial_) {
        noMaterial_ = Place("none", std::nullopt);
    }
    return *noMaterial_;
}

bool MergedLibrary::Defines(const std::string& mergedName) const {
    const auto found = byName_.find(mergedName);
    return found != byName_.end() && materials_[found->second].content.has_value();
}

std::string MergedLibrary::Text() const {
    std::string text;
    for (const Material& material : materials_) {
        if (material.content) {
            text += "newmtl " + material.name + "\n" + *material.content;
        }
    }
    return text;
}

}  // namespace tessmoor::keep
