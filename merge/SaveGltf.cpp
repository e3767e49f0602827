// SPDX-License-Identifier: MIT
// The glTF layout over the keep-everything merge: its records, checked and
// renumbered, are read back model by model into the writer's terms.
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
#include "KeepAll.h"
#include "KeepAllMaterials.h"
#include "KeepAllRecords.h"
#include "MergeInternals.h"
#include "platform/BinaryFile.h"
#include "platform/ScratchFile.h"
#include "platform/WorkerThread.h"

namespace tessmoor {

namespace {

using gltf::Corner;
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

// Reads the merge's records back, a model at a time: the merge writes each
// model as "o" and its file name, then its records with references counted
// across the whole merge, which become the model's own again here. Each
// model read goes to `done`.
class ModelReader {
  public:
    ModelReader(const PathSource& pathSource, std::function<void(gltf::SourceModel&&)> done)
        : pathSource_(pathSource), done_(std::move(done)) {}

    void Take(std::string_view text) {
        while (!text.empty()) {
            const size_t end = text.find('\n');
            if (end == std::string_view::npos) {
                carry_.append(text);
                return;
            }
            if (carry_.empty()) {
                Record(text.substr(0, end));
            } else {
                carry_.append(text.substr(0, end));
                Record(carry_);
                carry_.clear();
            }
            text.remove_prefix(end + 1);
        }
    }

    // The last model, once the merge is done.
    void Finish() {
        if (!carry_.empty()) {
            Record(carry_);
            carry_.clear();
        }
        EndModel();
    }

    const std::vector<std::string>& MaterialNames() const { return materialNames_; }

  private:
    [[noreturn]] void Refuse(MergeErrorKind kind, const std::string& reason) {
        MergeError error(kind, reason);
        error.SetFile(SourceModelPath(pathSource_, modelIndex_));
        throw error;
    }

    // Fields 1.. of `record` as numbers into `out` (at most `most`, missing
    // ones left as they are); returns how many there were.
    size_t Numbers(std::string_view record, size_t most, float* out) {
        size_t count = 0;
        const char* at = record.data() + record.find(' ');
        const char* const end = record.data() + record.size();
        while (at < end && count < most) {
            ++at;  // the one blank between fields
            float value = 0;
            // A sign of its own ("+1"), which from_chars does not take.
            const char* from = at < end && *at == '+' ? at + 1 : at;
            // A number and then more ("3.1+e2") is the number, as readers take it.
            const auto [stop, failure] = std::from_chars(from, end, value);
            const char* fieldEnd = stop;
            while (fieldEnd < end && *fieldEnd != ' ') {
                ++fieldEnd;
            }
            if (failure != std::errc() || !std::isfinite(value)) {
                Refuse(MergeErrorKind::Conversion,
                       "record \"" + MergeError::Shown(record) + "\": \"" +
                           MergeError::Shown(std::string_view(at, size_t(fieldEnd - at))) +
                           "\" is not a finite number");
            }
            out[count++] = value;
            at = fieldEnd;
        }
        return count;
    }

    // One record of the merge's output: keyword and fields joined by one blank.
    void Record(std::string_view record) {
        if (record.empty() || record[0] == '#') {
            return;
        }
        const size_t blank = record.find(' ');
        const std::string_view keyword = record.substr(0, blank);
        gltf::SourceModel& model = model_;
        if (keyword == "v") {
            float values[6] = {0, 0, 0, 1, 1, 1};
            const size_t count = Numbers(record, 7, values);
            model.positions.insert(model.positions.end(), values, values + 3);
            if (count >= 6 || !model.colours.empty()) {
                // Vertices before the first with a colour are white.
                model.colours.resize(model.positions.size() - 3, 1.0F);
                const float white[3] = {1, 1, 1};
                const float* colour = count >= 6 ? values + 3 : white;
                model.colours.insert(model.colours.end(), colour, colour + 3);
            }
            CheckCount(model.positions.size() / 3, "vertices");
        } else if (keyword == "vt") {
            float values[3] = {0, 0, 0};
            Numbers(record, 3, values);
            model.texcoords.insert(model.texcoords.end(), values, values + 2);
            CheckCount(model.texcoords.size() / 2, "texture coordinates");
        } else if (keyword == "vn") {
            float values[3] = {0, 0, 0};
            Numbers(record, 3, values);
            model.normals.insert(model.normals.end(), values, values + 3);
            CheckCount(model.normals.size() / 3, "normals");
        } else if (keyword == "f" || keyword == "l" || keyword == "p") {
            Element(record, keyword[0] == 'f'   ? ElementKind::Face
                            : keyword[0] == 'l' ? ElementKind::Line
                                                : ElementKind::Point);
        } else if (keyword == "g") {
            group_ = blank == std::string_view::npos ? 0 : GroupOf(record.substr(blank + 1));
        } else if (keyword == "usemtl") {
            material_ = blank == std::string_view::npos ? -1 : MaterialOf(record.substr(blank + 1));
        } else if (keyword == "o") {
            EndModel();
            ++modelIndex_;
            model.name = blank == std::string_view::npos ? std::string()
                                                         : std::string(record.substr(blank + 1));
            offset_ = counts_;
        }
    }

    void CheckCount(size_t count, const char* what) {
        if (count >= kNone) {
            Refuse(MergeErrorKind::Overflow,
                   std::string("a glTF model holds fewer than 4294967295 ") + what);
        }
    }

    void Element(std::string_view record, ElementKind kind) {
        gltf::SourceModel& model = model_;
        const size_t first = model.corners.size();
        const uint64_t known[3] = {model.positions.size() / 3, model.texcoords.size() / 2,
                                   model.normals.size() / 3};
        const char* at = record.data() + 1;
        const char* const end = record.data() + record.size();
        while (at < end) {
            ++at;
            Corner corner;
            uint32_t* parts[3] = {&corner.v, &corner.vt, &corner.vn};
            for (size_t part = 0; part < 3 && at < end && *at != ' '; ++part) {
                if (*at != '/') {
                    uint64_t global = 0;
                    const auto [stop, failure] = std::from_chars(at, end, global);
                    const uint64_t local = global - 1 - uint64_t(offset_[part]);
                    if (failure != std::errc() || global <= uint64_t(offset_[part]) ||
                        local >= known[part]) {
                        // The merge has checked every reference; this is a fault of its own.
                        Refuse(MergeErrorKind::OutOfRange,
                               "record \"" + MergeError::Shown(record) +
                                   "\" names what its model does not hold");
                    }
                    *parts[part] = static_cast<uint32_t>(local);
                    at = stop;
                }
                if (at < end && *at == '/') {
                    ++at;
                }
            }
            model.corners.push_back(corner);
        }
        CheckCount(model.corners.size(), "corners");
        model.elements.push_back({kind, group_, material_, static_cast<uint32_t>(first),
                                  static_cast<uint32_t>(model.corners.size() - first)});
    }

    uint32_t GroupOf(std::string_view name) {
        const auto [found, added] = groupOf_.try_emplace(std::string(name), 0);
        if (added) {
            found->second = static_cast<uint32_t>(model_.groups.size());
            model_.groups.emplace_back(name);
        }
        return found->second;
    }

    int32_t MaterialOf(std::string_view name) {
        const auto [found, added] = materialOf_.try_emplace(std::string(name), 0);
        if (added) {
            found->second = static_cast<int32_t>(materialNames_.size());
            materialNames_.emplace_back(name);
        }
        return found->second;
    }

    void EndModel() {
        if (modelIndex_ >= 0) {
            counts_[0] += int64_t(model_.positions.size() / 3);
            counts_[1] += int64_t(model_.texcoords.size() / 2);
            counts_[2] += int64_t(model_.normals.size() / 3);
            done_(std::move(model_));
        }
        model_ = gltf::SourceModel();
        groupOf_.clear();
        group_ = 0;
        material_ = -1;
    }

    const PathSource& pathSource_;
    const std::function<void(gltf::SourceModel&&)> done_;
    std::string carry_;  // a record not yet ended
    int32_t modelIndex_ = -1;
    gltf::SourceModel model_;
    std::array<int64_t, 3> counts_{};  // v, vt, vn of the models before
    std::array<int64_t, 3> offset_{};
    std::unordered_map<std::string, uint32_t> groupOf_;
    uint32_t group_ = 0;
    int32_t material_ = -1;
    std::unordered_map<std::string, int32_t> materialOf_;
    std::vector<std::string> materialNames_;
};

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

// The glTF layout as the merge's sink: the merged records go, in batches,
// to a thread that reads them back into models, and each model to a thread
// that adds it to the document. At most a few batches wait, and one model is
// added while the next is read, so memory stays bounded by the largest model.
class GltfLayout final : public KeptSink {
  public:
    GltfLayout(gltf::Writer& writer, const PathSource& pathSource)
        : models_([&writer](gltf::SourceModel& model) { writer.AddModel(model); }, 1),
          reader_(pathSource,
                  [this](gltf::SourceModel&& model) { models_.Push(std::move(model)); }),
          text_([this](std::string& text) { reader_.Take(text); }, 4) {}

    void Put(const MergedDocument& piece) override {
        piece.Visit([&](std::string_view text) { Take(text); },
                    [&](uint64_t count) { Take(std::string(count, ' ')); });
    }
    void Put(std::string_view piece) override { Take(piece); }

    // Once the merge is done: the last model read and added.
    void Finish() {
        text_.Push(std::move(batch_));
        text_.Finish();
        reader_.Finish();
        models_.Finish();
    }

    const std::vector<std::string>& MaterialNames() const { return reader_.MaterialNames(); }

  private:
    static constexpr size_t kBatch = size_t{1} << 20;

    void Take(std::string_view text) {
        batch_.append(text);
        if (batch_.size() >= kBatch) {
            text_.Push(std::move(batch_));
            batch_ = std::string();
            batch_.reserve(kBatch + kBatch / 2);
        }
    }

    Handoff<gltf::SourceModel> models_;
    ModelReader reader_;
    Handoff<std::string> text_;
    std::string batch_;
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
    GltfLayout layout(writer, pathSource);
    KeptModel kept;
    try {
        kept = MergeKeepingAll(modelCount, pathSource, observer, path, opener, options, &layout);
    } catch (const MergeError&) {
        // What the layout found in the records before is the first failure.
        layout.Finish();
        throw;
    }
    layout.Finish();
    warnings = std::move(kept.warnings);
    std::vector<gltf::Material> materials = gltf::ReadMaterials(kept.library);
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
