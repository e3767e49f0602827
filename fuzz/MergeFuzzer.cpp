// Feeds arbitrary bytes through the whole merge as one or more source models
// and traps on any departure from the layout.
//
// The input is cut at every byte 0x1E (the ASCII record separator) into at
// most kMaxModels models. Each input is merged over the in-memory reader and
// over the real file reader (a memfd reached by its /proc path), each on one
// thread and on several with tasks of a few bytes (sized from the input, so
// that task ends fall inside CR LF, byte-order marks and long lines). All
// must agree with each other and with a reference merge written here straight
// from the layout's rules, slot array by slot array, with no lean text, no
// sparse slots and no shared code. A failure must be a MergeError that names
// the model's file and the line of the record, or for a model of UTF-16 or
// UTF-32 text, refused whole, its path and its encoding.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "merge/Merge.h"

namespace {

using namespace tessmoor;

constexpr size_t kMaxModels = 16;
constexpr char kModelSeparator = '\x1E';

[[noreturn]] void Violation(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    __builtin_trap();
}

void Check(bool holds, const char* what) {
    if (!holds) {
        Violation(what);
    }
}

// ---------------------------------------------------------------------------
// The reference merge

struct Outcome {
    bool failed = false;
    MergeErrorKind kind = MergeErrorKind::Path;
    int32_t model = -1;    // list index of the failing model
    int64_t line = 0;      // 1-based; 0 when the model is refused whole
    std::string encoding;  // of a model refused for its encoding
    std::string document;
    // Blanks the document must hold: 4 in the header line, then per model one
    // in its group line, L in each of its two blocks and those of its kept
    // records (normalised ones for faces; renumbering keeps their number).
    uint64_t blanks = 4;
};

// Records by the reader's rules: LF, CR LF and a lone CR end a line; a last
// line without a line end is a record; a UTF-8 BOM at the start is left out.
std::vector<std::string> ReferenceRecords(const std::string& bytes) {
    std::vector<std::string> records;
    size_t at = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        at = 3;
        if (bytes.size() == 3) {
            records.emplace_back();  // the BOM alone still takes one read
        }
    }
    std::string record;
    while (at < bytes.size()) {
        const char c = bytes[at++];
        if (c == '\n') {
            records.push_back(record);
            record.clear();
        } else if (c == '\r') {
            if (at < bytes.size() && bytes[at] == '\n') {
                ++at;
            }
            records.push_back(record);
            record.clear();
        } else {
            record += c;
            if (at == bytes.size()) {
                records.push_back(record);
            }
        }
    }
    return records;
}

// A model whose text (after a UTF-8 BOM) begins with a UTF-16 or UTF-32 BOM
// is refused whole; empty when it is not such a model.
std::string ReferenceEncoding(const std::vector<std::string>& records) {
    if (records.empty()) {
        return {};
    }
    const std::string& first = records[0];
    const auto startsWith = [&](const char* mark, size_t size) {
        return first.size() >= size && first.compare(0, size, mark, size) == 0;
    };
    if (startsWith("\xFF\xFE\0\0", 4) || startsWith("\0\0\xFE\xFF", 4)) {
        return "UTF-32";
    }
    if (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)) {
        return "UTF-16";
    }
    return {};
}

enum class Field { Reference, Other, TooLarge };

// An optionally signed run of decimal digits, read digit by digit.
Field ClassifyField(const std::string& field, long long& value) {
    size_t at = 0;
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) {
        negative = field[at] == '-';
        ++at;
    }
    if (at == field.size()) {
        return Field::Other;
    }
    bool large = false;
    long long magnitude = 0;
    for (; at < field.size(); ++at) {
        if (field[at] < '0' || field[at] > '9') {
            return Field::Other;
        }
        if (!large) {
            magnitude = magnitude * 10 + (field[at] - '0');
            large = magnitude > 2147483648LL;
        }
    }
    value = negative ? -magnitude : magnitude;
    if (large || value > 2147483647LL || value < -2147483648LL) {
        return Field::TooLarge;
    }
    return Field::Reference;
}

// Throws the kind of failure the record must raise.
std::string ReferenceFace(const std::string& record, long long offset, long long verticesRead,
                          uint64_t& blanksKept) {
    std::string normalised;
    for (size_t i = 0; i < record.size(); ++i) {
        normalised += record[i];
        if (record[i] == ' ' && i + 1 < record.size() && record[i + 1] == ' ') {
            ++i;
        }
    }
    blanksKept += static_cast<uint64_t>(std::count(normalised.begin(), normalised.end(), ' '));
    std::vector<std::string> fields(1);
    for (const char c : normalised) {
        if (c == ' ') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    std::string result = fields[0];
    for (size_t k = 1; k < fields.size(); ++k) {
        long long r = 0;
        const Field kind = ClassifyField(fields[k], r);
        result += ' ';
        if (kind == Field::TooLarge) {
            throw MergeErrorKind::Overflow;
        }
        if (kind == Field::Other) {
            // Every corner must be a number; an empty field after the third
            // is only blanks and stays.
            if (k <= 3 || !fields[k].empty()) {
                throw MergeErrorKind::Conversion;
            }
            continue;
        }
        long long renumbered = offset + r;
        if (r < 0) {
            if (verticesRead + r + 1 < 1) {
                throw MergeErrorKind::OutOfRange;
            }
            renumbered = offset + verticesRead + r + 1;
        }
        if (renumbered > 2147483647LL) {
            throw MergeErrorKind::Overflow;
        }
        result += std::to_string(renumbered);
    }
    if (fields.size() < 4) {
        throw MergeErrorKind::OutOfRange;
    }
    return result;
}

// Joins L + 1 slots with one blank between neighbours.
std::string Block(const std::vector<std::string>& slots) {
    std::string block;
    for (size_t j = 0; j < slots.size(); ++j) {
        if (j > 0) {
            block += ' ';
        }
        block += slots[j];
    }
    return block;
}

Outcome ReferenceMerge(const std::vector<std::string>& models) {
    Outcome outcome;
    long long running = 0;
    long long offset = 0;
    std::string vertexSection;
    std::string groupSection;
    for (size_t k = 0; k < models.size(); ++k) {
        const size_t length = models[k].size();
        std::vector<std::string> vertexSlots(length + 1);
        std::vector<std::string> faceSlots(length + 1);
        const std::vector<std::string> records = ReferenceRecords(models[k]);
        if (std::string encoding = ReferenceEncoding(records); !encoding.empty()) {
            outcome.failed = true;
            outcome.kind = MergeErrorKind::Encoding;
            outcome.model = static_cast<int32_t>(k);
            outcome.encoding = std::move(encoding);
            return outcome;
        }
        long long verticesRead = 0;
        for (size_t j = 0; j < records.size(); ++j) {
            const std::string& record = records[j];
            const bool vertex = record.compare(0, 2, "v ") == 0;
            const bool face = record.compare(0, 2, "f ") == 0;
            try {
                if (vertex) {
                    vertexSlots[j] = record + "\r\n";
                    outcome.blanks +=
                        static_cast<uint64_t>(std::count(record.begin(), record.end(), ' '));
                    ++running;
                    ++verticesRead;
                }
                if (face) {
                    faceSlots[j] =
                        ReferenceFace(record, offset, verticesRead, outcome.blanks) + "\r\n";
                }
            } catch (MergeErrorKind kind) {
                outcome.failed = true;
                outcome.kind = kind;
                outcome.model = static_cast<int32_t>(k);
                outcome.line = static_cast<int64_t>(j) + 1;
                return outcome;
            }
        }
        offset = running;
        outcome.blanks += 2 * length + 1;
        groupSection += "g object" + std::to_string(k) + "\r\n" + Block(faceSlots) + "\r\n";
        vertexSection += Block(vertexSlots) + "\r\n";
    }
    outcome.document = std::string(kHeaderLine) + vertexSection + groupSection + "\r\n";
    return outcome;
}

// ---------------------------------------------------------------------------
// The engine's merge

std::string ModelName(int32_t index) {
    return "m" + std::to_string(index) + ".obj";
}

// Checks the order and values of the notifications against the models.
class CheckingObserver final : public MergeObserver {
  public:
    explicit CheckingObserver(const std::vector<std::string>& models) : models_(models) {}
    void ModelStarting(int32_t index) override {
        Check(index == next_, "models start in list order");
        Check(!open_, "a model starts only after the last one was read");
        current_ = index;
        ++next_;
        open_ = false;
    }
    void ModelOpened(int64_t length) override {
        Check(current_ >= 0 &&
                  length == static_cast<int64_t>(models_[static_cast<size_t>(current_)].size()),
              "ModelOpened reports the model's length");
        open_ = length > 0;  // an empty model reads no record
        consumed_ = 0;
        length_ = length;
    }
    void RecordRead(int64_t consumed) override {
        Check(open_, "records are read only from an opened model");
        Check(consumed > consumed_ && consumed <= length_,
              "every record uses up at least one byte and stays within L");
        consumed_ = consumed;
        if (consumed == length_) {
            open_ = false;
        }
    }
    // After a successful merge every model was reported, each read to its end.
    void CheckComplete() const {
        Check(next_ == static_cast<int32_t>(models_.size()), "every model was started");
        Check(!open_, "every model was read to its end");
    }

  private:
    const std::vector<std::string>& models_;
    int32_t next_ = 0;
    int32_t current_ = -1;
    bool open_ = false;
    int64_t consumed_ = 0;
    int64_t length_ = 0;
};

struct EngineResult {
    bool failed = false;
    MergeErrorKind kind = MergeErrorKind::Path;
    std::string file;
    int64_t line = 0;
    std::string message;
    MergedDocument document;
};

EngineResult EngineMerge(const std::vector<std::string>& models, SourceOpener& opener,
                         const std::vector<std::string>& paths, MergeOptions options,
                         Mesh* geometry = nullptr) {
    EngineResult result;
    CheckingObserver observer(models);
    options.geometry = geometry;
    try {
        result.document = MergeSourceModels(
            static_cast<int32_t>(models.size()),
            [&](int32_t index) { return paths[static_cast<size_t>(index)]; }, observer, opener,
            options);
        observer.CheckComplete();
    } catch (const MergeError& error) {
        result.failed = true;
        result.kind = error.Kind();
        result.file = error.File();
        result.line = error.Line();
        result.message = error.Message();
    }
    return result;
}

// The same models as files of the real file layer, in memory.
class MemoryFiles {
  public:
    explicit MemoryFiles(const std::vector<std::string>& models) {
        for (const std::string& model : models) {
            const int fd = ::memfd_create("model", MFD_CLOEXEC);
            Check(fd >= 0, "memfd_create");
            size_t done = 0;
            while (done < model.size()) {
                const ssize_t n = ::write(fd, model.data() + done, model.size() - done);
                Check(n > 0, "write to memfd");
                done += static_cast<size_t>(n);
            }
            fds_.push_back(fd);
            paths_.push_back("/proc/self/fd/" + std::to_string(fd));
        }
    }
    ~MemoryFiles() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;
    const std::vector<std::string>& Paths() const { return paths_; }

  private:
    std::vector<int> fds_;
    std::vector<std::string> paths_;
};

// The layout's invariants, checked on the engine's document on its own before
// it is compared with the reference.
void CheckDocument(const MergedDocument& document, const Outcome& expected,
                   const std::vector<std::string>& models) {
    const std::string bytes = document.ToString();
    Check(document.Size() == bytes.size(), "Size() matches the bytes");
    Check(bytes.compare(0, kHeaderLine.size(), kHeaderLine) == 0, "the header line comes first");
    Check(bytes.size() >= kHeaderLine.size() + 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0,
          "the document ends in CR LF");
    // Group lines stand in list order, one per model.
    size_t from = 0;
    for (size_t k = 0; k < models.size(); ++k) {
        const std::string group = "\ng object" + std::to_string(k) + "\r\n";
        const size_t at = bytes.find(group, from);
        Check(at != std::string::npos, "each model has its group line, in list order");
        from = at + group.size();
    }
    Check(static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), ' ')) == expected.blanks,
          "each block holds exactly L blanks besides its kept records");
    Check(bytes == expected.document, "the document matches the reference byte for byte");
    // Reading pieces gives the same bytes as the whole.
    char piece[97];
    for (uint64_t at = 0; at < bytes.size(); at += 89) {
        const size_t got = document.Read(at, piece, sizeof piece);
        Check(std::string_view(piece, got) == std::string_view(bytes).substr(at, sizeof piece),
              "Read() gives the document's bytes");
        Check(document.At(at) == bytes[at], "At() gives the document's byte");
    }
    std::string visited;
    document.Visit([&](std::string_view text) { visited.append(text); },
                   [&](uint64_t count) { visited.append(count, ' '); });
    Check(visited == bytes, "Visit() gives the document's bytes");
}

// The geometry of a merge: one part per model, whose runs follow each other
// and add up, every triangle's corners vertices of the mesh; and the same
// bytes whether the merge ran on one thread or in tasks.
void CheckGeometry(const Mesh& mesh, const Mesh& other, size_t models) {
    Check(mesh.parts.size() == models, "the geometry has a part for each model");
    uint64_t vertices = 0;
    uint64_t triangles = 0;
    for (const MeshPart& part : mesh.parts) {
        Check(part.firstVertex == vertices && part.firstTriangle == triangles,
              "each part's runs follow the part before");
        vertices += part.vertexCount;
        triangles += part.triangleCount;
    }
    Check(vertices == mesh.vertexCount && triangles == mesh.triangleCount,
          "the parts' runs make the whole mesh");
    std::string positions, corners;
    uint64_t pieceVertices = 0;
    for (const MeshPiece& piece : mesh.pieces) {
        Check(piece.positions.size() % 3 == 0 && piece.triangles.size() % 3 == 0,
              "pieces hold whole vertices and triangles");
        pieceVertices += piece.positions.size() / 3;
        for (const uint32_t corner : piece.triangles) {
            Check(corner < mesh.vertexCount, "every corner is a vertex of the mesh");
        }
        positions.append(reinterpret_cast<const char*>(piece.positions.data()),
                         piece.positions.size() * sizeof(float));
        corners.append(reinterpret_cast<const char*>(piece.triangles.data()),
                       piece.triangles.size() * sizeof(uint32_t));
    }
    Check(pieceVertices == mesh.vertexCount, "the pieces hold every vertex");
    std::string otherPositions, otherCorners;
    for (const MeshPiece& piece : other.pieces) {
        otherPositions.append(reinterpret_cast<const char*>(piece.positions.data()),
                              piece.positions.size() * sizeof(float));
        otherCorners.append(reinterpret_cast<const char*>(piece.triangles.data()),
                            piece.triangles.size() * sizeof(uint32_t));
    }
    Check(positions == otherPositions && corners == otherCorners,
          "one thread and tasks give the same geometry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> models;
    size_t begin = 0;
    for (;;) {
        const size_t cut = models.size() + 1 < kMaxModels ? input.find(kModelSeparator, begin)
                                                          : std::string_view::npos;
        models.emplace_back(input.substr(begin, cut == std::string_view::npos ? cut : cut - begin));
        if (cut == std::string_view::npos) {
            break;
        }
        begin = cut + 1;
    }

    const Outcome expected = ReferenceMerge(models);

    MemoryOpener memory;
    std::vector<std::string> names;
    for (size_t k = 0; k < models.size(); ++k) {
        names.push_back(ModelName(static_cast<int32_t>(k)));
        memory.files[names.back()] = models[k];
    }
    const MergeOptions oneThread{1, size_t{1} << 20};
    // Task sizes from 2 to 17 bytes, different for the two readers.
    const size_t small = 2 + (size > 0 ? data[size - 1] % 16 : 0);
    const MergeOptions inTasks{3, small};
    const MergeOptions inOtherTasks{2, 2 + (small * 7) % 16};
    // Two of the merges hand over their geometry too; their documents are
    // checked as the others' are.
    Mesh oneThreadMesh, inTasksMesh;
    const EngineResult inMemory = EngineMerge(models, memory, names, oneThread);
    const EngineResult inMemoryTasks = EngineMerge(models, memory, names, inTasks, &inTasksMesh);
    const MemoryFiles files(models);
    const EngineResult onDisk =
        EngineMerge(models, FileSystemOpener(), files.Paths(), oneThread, &oneThreadMesh);
    const EngineResult onDiskTasks =
        EngineMerge(models, FileSystemOpener(), files.Paths(), inOtherTasks);

    for (const EngineResult* result : {&inMemory, &inMemoryTasks, &onDisk, &onDiskTasks}) {
        const bool real = result == &onDisk || result == &onDiskTasks;
        Check(result->failed == expected.failed, "the merge fails exactly when the rules say");
        if (expected.failed) {
            const size_t model = static_cast<size_t>(expected.model);
            Check(result->kind == expected.kind, "the failure is of the kind the rules say");
            Check(result->file == (real ? files.Paths()[model] : names[model]),
                  "the failure names the failing model's file");
            Check(result->line == expected.line, "the failure names the failing record's line");
            const std::string& path = result->file;
            if (expected.kind == MergeErrorKind::Encoding) {
                Check(result->message ==
                          path + " is " + expected.encoding + " text; save it as UTF-8",
                      "the message names the model's path and its encoding");
            } else {
                const std::string place = path.substr(path.find_last_of('/') + 1) + ", line " +
                                          std::to_string(expected.line) + ": ";
                Check(result->message.compare(0, place.size(), place) == 0,
                      "the message begins with the file's name and the line");
            }
            Check(result->message.find('\n') == std::string::npos &&
                      result->message.find('\r') == std::string::npos,
                  "the message is one line");
        } else {
            CheckDocument(result->document, expected, models);
        }
    }
    if (!expected.failed) {
        Check(inMemory.document.ToString() == onDisk.document.ToString(),
              "both readers give the same document");
        CheckGeometry(oneThreadMesh, inTasksMesh, models.size());
    } else {
        // The message after the file's path or name.
        const auto reason = [&](const EngineResult& result) {
            return expected.kind == MergeErrorKind::Encoding
                       ? result.message.substr(result.file.size())
                       : result.message.substr(result.message.find(", line "));
        };
        Check(reason(inMemory) == reason(onDisk), "both readers fail alike");
        Check(inMemoryTasks.message == inMemory.message && onDiskTasks.message == onDisk.message,
              "the merge in tasks fails with the one thread's message");
    }
    return 0;
}
