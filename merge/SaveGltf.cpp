// SPDX-License-Identifier: MIT
// The glTF layout: the one engine's records, resolved per model, put into the
// writer's terms model by model, and the document saved at the end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "DocumentOutput.h"
#include "Gltf.h"
#include "GltfModel.h"
#include "KeepAllMaterials.h"
#include "Layout.h"
#include "LayoutMerge.h"
#include "platform/BinaryFile.h"
#include "platform/ScratchFile.h"
#include "platform/WorkerThread.h"

namespace tessmoor {

namespace {

using gltf::ElementKind;
using gltf::kNone;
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

// Hands items to a thread of its own, in order, with at most `capacity`
// waiting or being worked on: the reading of the records and the writer's work go on beside
// the merge. Where no thread can be started, the work is done in Push.
// A failure of the work is raised by the next Push or by Finish.
template <class T>
class Handoff {
  public:
    Handoff(std::function<void(T&)> work, size_t capacity)
        : work_(std::move(work)), capacity_(capacity) {
        try {
            thread_ = std::make_unique<WorkerThread>([this] { Run(); });
        } catch (const std::system_error&) {
        }
    }
    ~Handoff() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.reset();
    }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    void Push(T item) {
        if (!thread_) {
            work_(item);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The item being worked on counts, so that `capacity` bounds all.
        changed_.wait(lock,
                      [&] { return failure_ || items_.size() + (busy_ ? 1 : 0) < capacity_; });
        Raise();
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    // Waits until every item is done.
    void Finish() {
        if (!thread_) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (items_.empty() && !busy_); });
        Raise();
    }

  private:
    // A failure stays: every later call raises it again.
    void Raise() {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !items_.empty(); });
            if (stop_) {
                return;
            }
            T item = std::move(items_.front());
            items_.pop_front();
            busy_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                work_(item);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            if (failure) {
                failure_ = failure;
                items_.clear();
            }
            changed_.notify_all();
            if (failure) {
                changed_.wait(lock, [&] { return stop_; });
                return;
            }
        }
    }

    const std::function<void(T&)> work_;
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<WorkerThread> thread_;  // last: stopped before the rest goes
};

// A number of a record's field: a sign of its own ("+1") taken, and a
// number followed by more ("3.1+e2") read as the number, as readers take it.
// Throws MergeError for a field that is no finite number.
float FieldNumber(std::string_view field) {
    const char* from = field.data() + (!field.empty() && field[0] == '+' ? 1 : 0);
    float value = 0;
    const auto [stop, failure] = std::from_chars(from, field.data() + field.size(), value);
    if (failure != std::errc() || !std::isfinite(value)) {
        throw MergeError(MergeErrorKind::Conversion,
                         "\"" + MergeError::Shown(field) + "\" is not a finite number");
    }
    return value;
}

uint32_t Index(int64_t index, const char* what) {
    if (index == tessmoor::Corner::kNone) {
        return kNone;
    }
    if (index >= int64_t{kNone}) {
        throw MergeError(MergeErrorKind::Overflow,
                         std::string("a glTF model holds fewer than 4294967295 ") + what);
    }
    return static_cast<uint32_t>(index);
}

// What one stretch of a model's records adds to it, read on a worker thread:
// its numbers, its elements' corners (the model's own indices), and where
// the group or the material changes, resolved when the stretch is joined.
class GltfPiece final : public LayoutPiece {
  public:
    struct Change {
        size_t element;    // it applies from this element of the piece on
        bool material;     // else a group
        std::string name;  // empty: the default group, or no material
    };

    void Record(const ResolvedRecord& record) override {
        switch (record.kind) {
            case RecordKind::Position: {
                if (record.fields.size() < 3) {
                    throw MergeError(MergeErrorKind::Conversion, "a vertex needs x, y and z");
                }
                for (size_t k = 0; k < 3; ++k) {
                    positions.push_back(FieldNumber(record.fields[k]));
                }
                if (record.fields.size() >= 6 || !colours.empty()) {
                    // Vertices before the first with a colour are white.
                    colours.resize(positions.size() - 3, 1.0F);
                    for (size_t k = 3; k < 6; ++k) {
                        colours.push_back(record.fields.size() >= 6 ? FieldNumber(record.fields[k])
                                                                    : 1.0F);
                    }
                }
                break;
            }
            case RecordKind::TextureCoordinate:
                texcoords.push_back(record.fields.empty() ? 0 : FieldNumber(record.fields[0]));
                texcoords.push_back(record.fields.size() < 2 ? 0 : FieldNumber(record.fields[1]));
                break;
            case RecordKind::Normal:
                for (size_t k = 0; k < 3; ++k) {
                    normals.push_back(k < record.fields.size() ? FieldNumber(record.fields[k]) : 0);
                }
                break;
            case RecordKind::Face:
            case RecordKind::Line:
            case RecordKind::Point: {
                const size_t first = corners.size();
                for (const tessmoor::Corner& corner : record.corners) {
                    corners.push_back({Index(corner.position, "vertices"),
                                       Index(corner.textureCoordinate, "texture coordinates"),
                                       Index(corner.normal, "normals")});
                }
                elements.push_back({record.kind == RecordKind::Face   ? ElementKind::Face
                                    : record.kind == RecordKind::Line ? ElementKind::Line
                                                                      : ElementKind::Point,
                                    0, -1, static_cast<uint32_t>(first),
                                    static_cast<uint32_t>(corners.size() - first)});
                break;
            }
            case RecordKind::Group:
            case RecordKind::Object:
                changes.push_back({elements.size(), false, std::string(record.rest)});
                break;
            case RecordKind::Material:
                changes.push_back({elements.size(), true, std::string(record.material)});
                break;
            default:
                break;
        }
    }

    std::vector<float> positions, colours, texcoords, normals;
    std::vector<gltf::Corner> corners;
    std::vector<gltf::Element> elements;
    std::vector<Change> changes;
};

// The glTF layout of the one engine: pieces read their stretches on the
// merge's workers; the calling thread puts each model together from them in
// order, and a thread of its own adds each model to the document while the
// next is read, so memory stays bounded by the largest model.
class GltfLayout final : public Layout {
  public:
    explicit GltfLayout(gltf::Writer& writer)
        : models_([&writer](gltf::SourceModel& model) { writer.AddModel(model); }, 1) {}

    std::unique_ptr<LayoutPiece> NewPiece(const LayoutModel& /*model*/,
                                          const ElementCounts& /*before*/) override {
        return std::make_unique<GltfPiece>();
    }

    void BeginModel(const LayoutModel& model, LayoutOutput& /*output*/) override {
        model_ = gltf::SourceModel();
        model_.name = std::string(model.name);
        groupOf_.clear();
        group_ = 0;
        material_ = -1;
    }

    void JoinPiece(LayoutPiece& layoutPiece, LayoutOutput& /*output*/) override {
        auto& piece = static_cast<GltfPiece&>(layoutPiece);
        gltf::SourceModel& model = model_;
        const size_t before = model.positions.size();
        if (!piece.colours.empty() || !model.colours.empty()) {
            model.colours.resize(before, 1.0F);
            model.colours.insert(model.colours.end(), piece.colours.begin(), piece.colours.end());
            model.colours.resize(before + piece.positions.size(), 1.0F);
        }
        Append(model.positions, piece.positions);
        Append(model.texcoords, piece.texcoords);
        Append(model.normals, piece.normals);
        const auto cornerBase = static_cast<uint32_t>(model.corners.size());
        Append(model.corners, piece.corners);
        size_t change = 0;
        for (size_t e = 0; e <= piece.elements.size(); ++e) {
            for (; change < piece.changes.size() && piece.changes[change].element == e; ++change) {
                const GltfPiece::Change& c = piece.changes[change];
                if (c.material) {
                    material_ = c.name.empty() ? -1 : MaterialOf(c.name);
                } else {
                    group_ = c.name.empty() ? 0 : GroupOf(c.name);
                }
            }
            if (e < piece.elements.size()) {
                gltf::Element element = piece.elements[e];
                element.first += cornerBase;
                element.group = group_;
                element.material = material_;
                model.elements.push_back(element);
            }
        }
    }

    void EndModel(const LayoutModel& /*model*/, const ElementCounts& /*records*/,
                  LayoutOutput& /*output*/) override {
        models_.Push(std::move(model_));
        model_ = gltf::SourceModel();
    }

    // Once the merge is done: the last model added.
    void Drain() { models_.Finish(); }

    const std::vector<std::string>& MaterialNames() const { return materialNames_; }

  private:
    template <class T>
    static void Append(std::vector<T>& to, std::vector<T>& from) {
        if (to.empty()) {
            to = std::move(from);
        } else {
            to.insert(to.end(), from.begin(), from.end());
        }
        from = std::vector<T>();
    }

    uint32_t GroupOf(const std::string& name) {
        const auto [found, added] = groupOf_.try_emplace(name, 0);
        if (added) {
            found->second = static_cast<uint32_t>(model_.groups.size());
            model_.groups.push_back(name);
        }
        return found->second;
    }

    int32_t MaterialOf(const std::string& name) {
        const auto [found, added] = materialOf_.try_emplace(name, 0);
        if (added) {
            found->second = static_cast<int32_t>(materialNames_.size());
            materialNames_.push_back(name);
        }
        return found->second;
    }

    Handoff<gltf::SourceModel> models_;
    gltf::SourceModel model_;
    std::unordered_map<std::string, uint32_t> groupOf_;
    uint32_t group_ = 0;
    int32_t material_ = -1;
    std::unordered_map<std::string, int32_t> materialOf_;
    std::vector<std::string> materialNames_;
};

// The layout writes nothing as it goes: the document is put together at the end.
class NoOutput final : public LayoutOutput {
  public:
    void Write(std::string_view /*bytes*/) override {}
    void Write(const LeanText& /*text*/) override {}
};

class ScratchSink final : public gltf::BinarySink {
  public:
    explicit ScratchSink(ScratchFile& file) : file_(file) {}
    void Write(std::string_view bytes) override { file_.Write(bytes); }

  private:
    ScratchFile& file_;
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

MergeError SaveFailure(const FileError& failure) {
    MergeError error(MergeErrorKind::Save, failure.Reason());
    error.SetFile(failure.Path());
    return error;
}

// The bytes of a texture the library names, from the output's folder as the
// merged library's paths are. Images are no text: read as they are.
gltf::ImageReader ImagesFor(const std::string& outputPath) {
    return [folder = FolderOf(outputPath)](const std::string& path,
                                           std::string& failure) -> std::optional<std::string> {
        const std::string at = std::filesystem::path(path).is_absolute() ? path : folder + path;
        try {
            return ReadBinaryFile(at);
        } catch (const FileError& error) {
            failure = error.Reason();
        }
        if (at.find('\\') != std::string::npos) {
            // Written on Windows ("textures\\wood.png"), where it is the separator.
            std::string slashed = at;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            try {
                return ReadBinaryFile(slashed);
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
    keep::MergedLibrary library(opener, path);
    GltfLayout layout(writer);
    NoOutput output;
    try {
        RunLayoutMerge(modelCount, pathSource, observer, layout, output, opener, options, library,
                       false);
    } catch (const MergeError&) {
        // A model being added may have failed first (a write of the binary).
        layout.Drain();
        throw;
    }
    layout.Drain();
    warnings = std::move(library.Warnings());
    std::vector<gltf::Material> materials = gltf::ReadMaterials(library.Text());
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
    std::string json = writer.Finish(materials, materialOf, ImagesFor(path), bufferUri, notes);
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
            // The binary is written as it is made; the document, which names
            // it, takes its name last, so that a failure leaves both old files.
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
            if (writer.BinaryLength() > 0) {
                binary.Close();
            }
            out.Close();
            return warnings;
        }
        std::unique_ptr<OutputFile> output =
            path.empty() ? std::make_unique<OutputFile>(OutputFile::ToStandardOutput{})
                         : std::make_unique<OutputFile>(path);
        ScratchFile scratch(path);
        ScratchSink sink(scratch);
        gltf::Writer writer(sink);
        const std::string json = MergeInto(writer, modelCount, pathSource, observer, path, opener,
                                           options, std::string(), warnings);
        const uint64_t binary = writer.BinaryLength();
        const std::string start = gltf::GlbStart(json, binary);
        const uint64_t total = start.size() + (binary > 0 ? 8 + binary : 0);
        if (total > gltf::kGlbLimit) {
            MergeError error(MergeErrorKind::Overflow,
                             "the glTF binary would be " + std::to_string(total) +
                                 " bytes, more than the 4294967295 it can hold; save it as "
                                 ".gltf instead");
            error.SetFile(path);
            throw error;
        }
        observer.SaveOpened(static_cast<int64_t>(total), output->Position());
        DocumentOutput out(*output, observer);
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
        throw SaveFailure(failure);
    }
}

}  // namespace tessmoor
