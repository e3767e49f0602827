// SPDX-License-Identifier: MIT
// The glTF save: the one merge through the glTF layout, its binary written
// as each model is added (into a GLB after room for its document, a scratch
// file for a GLB to standard output, the .bin itself for a .gltf), and the
// document put together at the end.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "DocumentOutput.h"
#include "Gltf.h"
#include "GltfLayout.h"
#include "GltfModel.h"
#include "KeepAllMaterials.h"
#include "LayoutMerge.h"
#include "SaveTogether.h"
#include "platform/ScratchFile.h"

namespace tessmoor {

namespace {

using keep::FileNameOf;
using keep::FolderOf;

// A relative URI for a file name: what is not unreserved is percent-encoded.
std::string UriOf(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 15];
        }
    }
    return uri;
}

// The glTF layout writes nothing while the models are read: its binary goes
// to its sink, and the document is put together once the materials are known.
class NoOutput final : public LayoutOutput {
  public:
    void Write(std::string_view /*bytes*/) override { Unexpected(); }
    void Write(const LeanText& /*text*/) override { Unexpected(); }

  private:
    [[noreturn]] static void Unexpected() {
        throw std::logic_error("the glTF layout wrote to its output while merging");
    }
};

class ScratchSink final : public gltf::BinarySink {
  public:
    explicit ScratchSink(ScratchFile& file) : file_(file) {}
    void Write(std::string_view bytes) override { file_.Write(bytes); }

  private:
    ScratchFile& file_;
};

// `size`: the bytes the GLB would take, or empty where it is not known yet.
[[noreturn]] void TooLarge(const std::string& path, const std::string& size) {
    const std::string what = size.empty() ? "more than the 4294967295 bytes it can hold"
                                          : size + " bytes, more than the 4294967295 it can hold";
    MergeError error(MergeErrorKind::Overflow,
                     "the glTF binary would be " + what + "; save it as .gltf instead");
    error.SetFile(path);
    throw error;
}

// The binary chunk of a GLB saved to a file. Past its first megabyte it goes
// into the output as it is made, after room for the document's start (the
// header and the JSON, known only at the end), which is written over that
// room once the document is done: the binary is written once, while the
// models are read, and never copied. A smaller binary is held, and written
// after the start, so that a small GLB has no room to spare; where the
// document outgrows its room, the binary is moved on in the file to make more.
class GlbBinary final : public gltf::BinarySink {
  public:
    GlbBinary(OutputFile& output, int32_t modelCount) : output_(output), models_(modelCount) {}
    // Before the first write: the writer whose models the room is reckoned from.
    void Of(const gltf::Writer& writer) { writer_ = &writer; }

    void Write(std::string_view bytes) override {
        if (start_ == 0) {
            held_.append(bytes);
            if (held_.size() >= kHeld) {
                Place();
            }
            return;
        }
        if (start_ + binary_ + bytes.size() > gltf::kGlbLimit) {
            TooLarge(output_.Path(), std::string());
        }
        output_.Write(bytes);
        binary_ += bytes.size();
    }

    // Puts the document's start in place; the output is then whole.
    void Finish(std::string_view json, MergeObserver& observer) {
        const uint64_t jsonLength = (json.size() + 3) / 4 * 4;
        if (start_ == 0) {
            const uint64_t binary = held_.size();
            const uint64_t total = 20 + jsonLength + (binary > 0 ? 8 + binary : 0);
            if (total > gltf::kGlbLimit) {
                TooLarge(output_.Path(), std::to_string(total));
            }
            observer.SaveOpened(static_cast<int64_t>(total), output_.Position());
            output_.Write(gltf::GlbStart(json, binary));
            if (binary > 0) {
                output_.Write(gltf::GlbBinaryChunkHeader(binary));
                output_.Write(held_);
            }
            return;
        }
        uint64_t room = start_ - 28;
        const uint64_t total = 28 + std::max(room, jsonLength) + binary_;
        if (total > gltf::kGlbLimit) {
            TooLarge(output_.Path(), std::to_string(total));
        }
        observer.SaveOpened(static_cast<int64_t>(total), output_.Position());
        if (jsonLength > room) {
            MoveBinaryOn(jsonLength - room);
            room = jsonLength;
        }
        output_.WriteAt(0,
                        gltf::GlbStart(json, binary_, room) + gltf::GlbBinaryChunkHeader(binary_));
    }

  private:
    static constexpr size_t kHeld = size_t{1} << 20;
    // Room for the materials' JSON and what the reckoning misses.
    static constexpr uint64_t kSpare = uint64_t{64} << 10;

    // The room: the JSON of the models added so far (a guess for the one
    // being added), for every model of the merge, a tenth more and the
    // spare; the binary then starts on a page.
    void Place() {
        // (None only in a merge of no models.)
        const uint64_t added = std::max<uint64_t>(1, writer_->ModelsAdded());
        const uint64_t perModel = writer_->DocumentBytesSoFar() / added;
        const uint64_t models = std::max<uint64_t>(added, static_cast<uint64_t>(models_));
        const uint64_t json = perModel * models / 10 * 11 + kSpare;
        start_ = (json + 28 + 4095) / 4096 * 4096;
        output_.WriteBlanks(start_);
        binary_ = held_.size();
        output_.Write(held_);
        held_ = std::string();
    }

    // The binary `by` bytes further on, from its end back.
    void MoveBinaryOn(uint64_t by) {
        std::string block(size_t{4} << 20, '\0');
        for (uint64_t end = binary_; end > 0;) {
            const uint64_t from = end - std::min<uint64_t>(end, block.size());
            const auto size = static_cast<size_t>(end - from);
            if (output_.ReadAt(start_ + from, block.data(), size) != size) {
                throw FileError(output_.Path(), "the file ended before its binary did");
            }
            output_.WriteAt(start_ + from + by, std::string_view(block.data(), size));
            end = from;
        }
        start_ += by;
    }

    OutputFile& output_;
    const int32_t models_;
    const gltf::Writer* writer_ = nullptr;
    std::string held_;
    uint64_t start_ = 0;   // the bytes before the binary, once it is placed
    uint64_t binary_ = 0;  // written after them
};

class FileBinarySink final : public gltf::BinarySink {
  public:
    FileBinarySink(OutputFile& file, MergeObserver& observer) : file_(file), progress_(observer) {}
    void Write(std::string_view bytes) override {
        file_.Write(bytes);
        progress_.Tell(file_.Position() - 1);
    }

  private:
    OutputFile& file_;
    WrittenProgress progress_;
};

// An image's bytes; one that no glTF binary could hold is not read, as
// reading it would only take the memory.
std::string ReadImage(SourceOpener& opener, const std::string& path) {
    const std::unique_ptr<RecordReader> reader = opener.OpenForBytes(path);
    if (static_cast<uint64_t>(reader->Length()) > gltf::kGlbLimit) {
        throw FileError(path, "it is " + std::to_string(reader->Length()) +
                                  " bytes, more than the 4294967295 a glTF binary holds");
    }
    return ReadToEnd(*reader);
}

// The bytes of a texture the library names, from the output's folder as the
// merged library's paths are.
gltf::ImageReader ImagesFor(SourceOpener& opener, const std::string& outputPath) {
    return [&opener, folder = FolderOf(outputPath)](
               const std::string& path, std::string& failure) -> std::optional<std::string> {
        const std::string at = std::filesystem::path(path).is_absolute() ? path : folder + path;
        try {
            return ReadImage(opener, at);
        } catch (const FileError& error) {
            failure = error.Reason();
        }
        if (at.find('\\') != std::string::npos) {
            // Written on Windows ("textures\\wood.png"), where it is the separator.
            std::string slashed = at;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            try {
                return ReadImage(opener, slashed);
            } catch (const FileError&) {
            }
        }
        return std::nullopt;
    };
}

// The merge and the writer's end, common to both forms.
std::string MergeInto(gltf::Writer& writer, int32_t modelCount, const PathSource& pathSource,
                      MergeObserver& observer, const std::string& path, SourceOpener& opener,
                      const MergeOptions& options, const std::string& bufferUri,
                      std::vector<std::string>& warnings) {
    keep::MergedLibrary library(opener, path, Textures::InPlace, false);
    gltf::GltfLayout layout(writer);
    NoOutput none;
    try {
        RunLayoutMerge(modelCount, pathSource, observer, layout, none, opener, options, library,
                       false);
    } catch (const MergeError&) {
        // A failure to write an earlier model's data came first.
        layout.Drain();
        throw;
    }
    warnings = std::move(library.Warnings());
    std::vector<gltf::Material> materials = gltf::ReadMaterials(library.Text());
    // The OBJ library's stand-in for faces before any material, for Assimp's
    // sake: glTF gives such faces its own default, so it would go unused.
    std::erase_if(materials, [&](const gltf::Material& material) {
        return !library.DefaultMaterial().empty() && material.name == library.DefaultMaterial();
    });
    std::unordered_map<std::string_view, int32_t> byName;
    for (size_t i = 0; i < materials.size(); ++i) {
        byName.try_emplace(materials[i].name, static_cast<int32_t>(i));
    }
    std::vector<int32_t> materialOf;
    for (const std::string& name : layout.MaterialNames()) {
        const auto found = byName.find(name);
        materialOf.push_back(found == byName.end() ? -1 : found->second);
    }
    std::vector<std::string> notes;
    std::string json =
        writer.Finish(materials, materialOf, ImagesFor(opener, path), bufferUri, notes);
    for (std::string& note : notes) {
        warnings.push_back(std::move(note));
    }
    return json;
}

}  // namespace

std::string BinaryPathFor(const std::string& documentPath) {
    return keep::WithExtension(documentPath, ".bin");
}

std::vector<std::string> MergeAndSaveGltf(int32_t modelCount, const PathSource& pathSource,
                                          MergeObserver& observer, const std::string& path,
                                          GltfForm form, SourceOpener& opener,
                                          const MergeOptions& options) {
    std::vector<std::string> warnings;
    try {
        if (form == GltfForm::Separate) {
            // The binary is written as it is made; both are completed before
            // either takes its name, and the document, which names the
            // binary, takes its name last, so that a failure leaves both old
            // files.
            const std::string binaryPath = BinaryPathFor(path);
            OutputFile document(path);
            OutputFile binary(binaryPath);
            FileBinarySink sink(binary, observer);
            gltf::Writer writer(sink);
            const std::string json =
                MergeInto(writer, modelCount, pathSource, observer, path, opener, options,
                          UriOf(FileNameOf(binaryPath)), warnings);
            observer.SaveOpened(-1, binary.Position());
            DocumentOutput out(document, observer);
            out.Write(json);
            // A document of no geometry names no binary: none is left beside it.
            std::vector<OutputFile*> beside;
            if (writer.BinaryLength() > 0) {
                binary.Complete();
                beside.push_back(&binary);
            }
            out.Complete();
            std::string failed;
            try {
                PutInPlace(beside, document, failed);
            } catch (const FileError& failure) {
                throw SaveFailure(failure, failed);
            }
            return warnings;
        }
        if (!path.empty()) {
            OutputFile output(path);
            GlbBinary binary(output, modelCount);
            gltf::Writer writer(binary);
            binary.Of(writer);
            const std::string json = MergeInto(writer, modelCount, pathSource, observer, path,
                                               opener, options, std::string(), warnings);
            binary.Finish(json, observer);
            DocumentOutput(output, observer).Close();
            return warnings;
        }
        // Standard output cannot be written out of order: the binary is set
        // aside until the document's start is known.
        OutputFile output(OutputFile::ToStandardOutput{});
        ScratchFile scratch(path);
        ScratchSink sink(scratch);
        gltf::Writer writer(sink);
        const std::string json = MergeInto(writer, modelCount, pathSource, observer, path, opener,
                                           options, std::string(), warnings);
        const uint64_t binary = writer.BinaryLength();
        const std::string start = gltf::GlbStart(json, binary);
        const uint64_t total = start.size() + (binary > 0 ? 8 + binary : 0);
        if (total > gltf::kGlbLimit) {
            TooLarge(path, std::to_string(total));
        }
        observer.SaveOpened(static_cast<int64_t>(total), output.Position());
        DocumentOutput out(output, observer);
        out.Write(start);
        if (binary > 0) {
            out.Write(gltf::GlbBinaryChunkHeader(binary));
            std::string block(size_t{4} << 20, '\0');
            while (const size_t got = scratch.Read(block.data(), block.size())) {
                out.Write(std::string_view(block.data(), got));
            }
        }
        out.Close();
        return warnings;
    } catch (const FileError& failure) {
        // To standard output, whatever failed (the output, the scratch file)
        // fails writing it: so it is told, and a reader that left is seen.
        throw SaveFailure(failure, path.empty() ? std::string() : failure.Path());
    }
}

}  // namespace tessmoor
