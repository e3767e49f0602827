// SPDX-License-Identifier: MIT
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
// UTF-32 text, refused whole, its path and its encoding. The keep-everything
// merge is checked the same way against a reference of its own.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/GltfLayout.h"
#include "merge/GltfModel.h"
#include "merge/KeepAll.h"
#include "merge/KeepAllMaterials.h"
#include "merge/LayoutMerge.h"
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
    if (bytes.starts_with(kByteOrderMark)) {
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
                          uint64_t& blanksKept, long long& highest) {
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
    bool zero = false;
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
        zero = zero || r == 0;
        long long renumbered = offset + r;
        highest = std::max(highest, r);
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
    if (fields.size() < 4 || zero) {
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
        // The face that reaches furthest, the first of them: it must name
        // a vertex of its own model once the model is read.
        long long highest = 0;
        size_t highestLine = 0;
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
                    long long reach = 0;
                    faceSlots[j] =
                        ReferenceFace(record, offset, verticesRead, outcome.blanks, reach) + "\r\n";
                    if (reach > verticesRead && reach > highest) {
                        highest = reach;
                        highestLine = j + 1;
                    }
                }
            } catch (MergeErrorKind kind) {
                outcome.failed = true;
                outcome.kind = kind;
                outcome.model = static_cast<int32_t>(k);
                outcome.line = static_cast<int64_t>(j) + 1;
                return outcome;
            }
        }
        if (highest > verticesRead) {
            outcome.failed = true;
            outcome.kind = MergeErrorKind::OutOfRange;
            outcome.model = static_cast<int32_t>(k);
            outcome.line = static_cast<int64_t>(highestLine);
            return outcome;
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

// ---------------------------------------------------------------------------
// The keep-everything merge and its own reference

struct KeptOutcome {
    bool failed = false;
    MergeErrorKind kind = MergeErrorKind::Path;
    int32_t model = -1;
    int64_t line = 0;
    std::string document;
};

// The text of a model: a UTF-8 mark left out, UTF-16 and UTF-32 (either
// order, by its mark) decoded, a lone surrogate, a code past U+10FFFF or a
// cut last character as U+FFFD.
std::string KeptText(const std::string& bytes) {
    if (bytes.starts_with(kByteOrderMark)) {
        return bytes.substr(3);
    }
    const bool little32 = bytes.compare(0, 4, std::string("\xFF\xFE\0\0", 4)) == 0;
    const bool big32 = bytes.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0;
    const bool little = !little32 && bytes.compare(0, 2, "\xFF\xFE") == 0;
    if (!little32 && !big32 && !little && bytes.compare(0, 2, "\xFE\xFF") != 0) {
        return bytes;
    }
    std::vector<uint32_t> units;
    std::vector<uint32_t> codes;
    if (little32 || big32) {
        size_t at = 4;
        for (; at + 3 < bytes.size(); at += 4) {
            uint32_t c = 0;
            for (size_t i = 0; i < 4; ++i) {
                c = c << 8 | static_cast<unsigned char>(bytes[at + (big32 ? i : 3 - i)]);
            }
            codes.push_back(c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
        }
        if (at < bytes.size()) {
            codes.push_back(0xFFFD);
        }
    }
    for (size_t at = 2; !little32 && !big32 && at + 1 < bytes.size(); at += 2) {
        const uint32_t a = static_cast<unsigned char>(bytes[at]);
        const uint32_t b = static_cast<unsigned char>(bytes[at + 1]);
        units.push_back(little ? (b << 8 | a) : (a << 8 | b));
    }
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            codes.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            codes.push_back(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
    }
    if (!little32 && !big32 && bytes.size() % 2 == 1) {
        codes.push_back(0xFFFD);
    }
    std::string text;
    for (const uint32_t c : codes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

struct KeptRecord {
    std::string text;
    int64_t line;  // of its first line, 1-based
};

// Lines end in LF, CR LF or CR; a line that ends in a backslash before its
// line end goes on in the next, the two joined by one blank.
std::vector<KeptRecord> KeptRecords(const std::string& text) {
    struct Line {
        std::string text;
        bool ended;
    };
    std::vector<Line> lines;
    std::string line;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' || text[at] == '\r') {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
                ++at;
            }
            lines.push_back({line, true});
            line.clear();
        } else {
            line += text[at];
        }
    }
    if (!line.empty()) {
        lines.push_back({line, false});
    }
    std::vector<KeptRecord> records;
    for (size_t i = 0; i < lines.size(); ++i) {
        KeptRecord record{"", static_cast<int64_t>(i) + 1};
        for (;;) {
            const Line& l = lines[i];
            const bool goesOn = l.ended && !l.text.empty() && l.text.back() == '\\';
            record.text += goesOn ? l.text.substr(0, l.text.size() - 1) : l.text;
            if (!goesOn || i + 1 >= lines.size()) {
                break;
            }
            record.text += ' ';
            ++i;
        }
        records.push_back(record);
    }
    return records;
}

bool KeptBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::vector<std::string> KeptFields(const std::string& record) {
    std::vector<std::string> fields;
    std::string field;
    for (size_t at = 0; at <= record.size(); ++at) {
        if (at == record.size() || KeptBlank(record[at])) {
            if (!field.empty()) {
                if (field[0] == '#') {
                    return fields;
                }
                fields.push_back(field);
                field.clear();
            }
        } else {
            field += record[at];
        }
    }
    return fields;
}

struct KeptFailure {
    MergeErrorKind kind;
};

// A reference part: its number, saturated beyond 64 bits, resolved in the
// model and shifted by the earlier models.
int64_t KeptResolve(const std::string& part, int64_t read, int64_t offset) {
    size_t at = part.size() > 0 && part[0] == '-' ? 1 : 0;
    if (at == part.size()) {
        throw KeptFailure{MergeErrorKind::Conversion};
    }
    __int128 value = 0;
    for (; at < part.size(); ++at) {
        if (part[at] < '0' || part[at] > '9') {
            throw KeptFailure{MergeErrorKind::Conversion};
        }
        value = std::min<__int128>(value * 10 + (part[at] - '0'), __int128{1} << 64);
    }
    if (part[0] == '-') {
        value = -value;
    }
    if (value == 0 || value > read || value < -read) {
        throw KeptFailure{MergeErrorKind::OutOfRange};
    }
    return offset + static_cast<int64_t>(value > 0 ? value : read + value + 1);
}

KeptOutcome KeptReference(const std::vector<std::string>& models) {
    KeptOutcome outcome;
    std::string& out = outcome.document;
    // Merged for a file, the model names its library before every record.
    out = "# Produced by Dastrel's Corvellan\nmtllib out.mtl\n";
    int64_t before[4] = {};  // v, vt, vn, vp of the earlier models
    bool materials = false;
    bool smoothing = false;
    for (size_t k = 0; k < models.size(); ++k) {
        out += "o " + ModelName(static_cast<int32_t>(k)) + "\n";
        // Before the model's first element, what the models before left set
        // is undone, unless the model sets it first.
        const bool materialsBefore = materials;
        const bool smoothingBefore = smoothing;
        bool materialSet = false;
        bool smoothingSet = false;
        bool elementSeen = false;
        int64_t read[4] = {};
        for (const KeptRecord& record : KeptRecords(KeptText(models[k]))) {
            const std::vector<std::string> fields = KeptFields(record.text);
            // The keyword is the first run of non-blanks, comment or not.
            size_t start = 0;
            while (start < record.text.size() && KeptBlank(record.text[start])) {
                ++start;
            }
            size_t end = start;
            while (end < record.text.size() && !KeptBlank(record.text[end])) {
                ++end;
            }
            const std::string keyword = record.text.substr(start, end - start);
            std::string rest = record.text.substr(end);
            rest.erase(0, rest.find_first_not_of(" \t\f\v") == std::string::npos
                              ? rest.size()
                              : rest.find_first_not_of(" \t\f\v"));
            while (!rest.empty() && KeptBlank(rest.back())) {
                rest.pop_back();
            }
            if (keyword == "s") {
                smoothing = true;
                smoothingSet = true;
            }
            if (keyword == "usemtl") {
                materialSet = true;
            }
            if (keyword.empty() || keyword[0] == '#') {
                continue;
            }
            const auto joined = [&](const std::string& first, size_t from) {
                std::string line = first;
                for (size_t i = from; i < fields.size(); ++i) {
                    line += " " + fields[i];
                }
                return line + "\n";
            };
            try {
                const int kind = keyword == "v"    ? 0
                                 : keyword == "vt" ? 1
                                 : keyword == "vn" ? 2
                                 : keyword == "vp" ? 3
                                                   : -1;
                if (kind >= 0) {
                    ++read[kind];
                    out += joined(fields[0], 1);
                } else if (keyword == "f" || keyword == "l" || keyword == "p") {
                    const size_t most = keyword == "f" ? 3 : keyword == "l" ? 2 : 1;
                    if (!elementSeen) {
                        elementSeen = true;
                        out += materialsBefore && !materialSet ? "usemtl none\n" : "";
                        out += smoothingBefore && !smoothingSet ? "s off\n" : "";
                    }
                    if (fields.size() - 1 < most) {
                        throw KeptFailure{MergeErrorKind::OutOfRange};
                    }
                    std::string line = keyword;
                    for (size_t i = 1; i < fields.size(); ++i) {
                        std::vector<std::string> parts(1);
                        for (const char c : fields[i]) {
                            if (c == '/') {
                                parts.emplace_back();
                            } else {
                                parts.back() += c;
                            }
                        }
                        const bool formed = parts.size() <= most && !parts[0].empty() &&
                                            !parts.back().empty() &&
                                            (parts.size() != 2 || !parts[1].empty());
                        if (!formed) {
                            throw KeptFailure{MergeErrorKind::Conversion};
                        }
                        line += " " + std::to_string(KeptResolve(parts[0], read[0], before[0]));
                        if (parts.size() >= 2) {
                            line += "/";
                            if (!parts[1].empty()) {
                                line += std::to_string(KeptResolve(parts[1], read[1], before[1]));
                            }
                        }
                        if (parts.size() == 3) {
                            line += "/" + std::to_string(KeptResolve(parts[2], read[2], before[2]));
                        }
                    }
                    out += line + "\n";
                } else if (keyword == "o" || keyword == "g") {
                    out += joined("g", 1);
                } else if (keyword == "usemtl") {
                    out += rest.empty() ? "usemtl\n" : "usemtl " + rest + "\n";
                    materials = materials || !rest.empty();
                } else if (keyword == "mtllib") {
                } else if (keyword == "curv" || keyword == "curv2" || keyword == "surf" ||
                           keyword == "trim" || keyword == "hole" || keyword == "scrv" ||
                           keyword == "sp" || keyword == "con" || keyword == "parm") {
                    throw KeptFailure{MergeErrorKind::Conversion};
                } else {
                    out += joined(fields[0], 1);
                }
            } catch (const KeptFailure& failure) {
                outcome.failed = true;
                outcome.kind = failure.kind;
                outcome.model = static_cast<int32_t>(k);
                outcome.line = record.line;
                return outcome;
            }
        }
        for (int kind = 0; kind < 4; ++kind) {
            before[kind] += read[kind];
        }
    }
    return outcome;
}

// Serves each model only when the merge opens it as a model, just after
// asking for its path, so that an "mtllib" naming a model finds nothing.
class KeptModels final : public SourceOpener {
  public:
    explicit KeptModels(const std::vector<std::string>& models) {
        for (size_t k = 0; k < models.size(); ++k) {
            memory_.files[ModelName(static_cast<int32_t>(k))] = models[k];
        }
    }
    std::string PathOf(int32_t k) {
        expected_ = ModelName(k);
        return expected_;
    }
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        const bool model = path == expected_;
        expected_.clear();
        return memory_.OpenForInput(model ? path : "\n");
    }

  private:
    MemoryOpener memory_;
    std::string expected_;
};

// The glTF layout's binary, held.
class HeldBinary final : public gltf::BinarySink {
  public:
    void Write(std::string_view bytes) override { bytes_.append(bytes); }
    const std::string& Bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class NoLayoutOutput final : public LayoutOutput {
  public:
    void Write(std::string_view /*bytes*/) override { Violation("the glTF layout writes no text"); }
    void Write(const LeanText& /*text*/) override { Violation("the glTF layout writes no text"); }
};

// The glTF layout on the same models: it refuses what keeping everything
// refuses, and beyond that only numbers that glTF cannot hold; on one thread
// and in tasks it writes the same document and binary or fails alike.
void CheckGltfMerge(const std::vector<std::string>& models, size_t small,
                    const KeptOutcome& expected) {
    std::string first;
    // In tasks, every model is taken as large: put together as it is joined.
    for (const MergeOptions& options : {MergeOptions{1, size_t{1} << 20}, MergeOptions{3, small}}) {
        const uint64_t room = options.threads == 1 ? gltf::kModelsInFlightRoom : 0;
        KeptModels opener(models);
        const auto path = [&](int32_t k) { return opener.PathOf(k); };
        MergeObserver quiet;
        std::string result;
        try {
            HeldBinary binary;
            gltf::Writer writer(binary);
            keep::MergedLibrary library(opener, "out.glb");
            gltf::GltfLayout layout(writer, room);
            NoLayoutOutput none;
            RunLayoutMerge(static_cast<int32_t>(models.size()), path, quiet, layout, none, opener,
                           options, library, false);
            Check(!expected.failed, "the glTF layout refuses what keeping everything refuses");
            std::vector<std::string> notes;
            const gltf::ImageReader noImages = [](const std::string&, std::string& failure) {
                failure = "no image";
                return std::optional<std::string>();
            };
            result = writer.Finish({}, {}, noImages, std::string(), notes) + binary.Bytes();
        } catch (const MergeError& error) {
            Check(expected.failed || error.Kind() == MergeErrorKind::Conversion,
                  "the glTF layout refuses beyond keeping everything only numbers");
            result = "refused: " + error.Message();
        }
        Check(first.empty() || result == first,
              "the glTF layout writes the same bytes on one thread and in tasks");
        first = result;
    }
}

void CheckKeptMerge(const std::vector<std::string>& models, size_t small) {
    const KeptOutcome expected = KeptReference(models);
    CheckGltfMerge(models, small, expected);
    KeptModels opener(models);
    const auto path = [&](int32_t k) { return opener.PathOf(k); };
    std::string first;
    // On one thread and in tasks, each with the view's geometry, and once
    // without it: the model is the same bytes either way.
    Mesh oneThreadMesh, inTasksMesh;
    MergeOptions oneThread{1, size_t{1} << 20}, inTasks{3, small};
    oneThread.geometry = &oneThreadMesh;
    inTasks.geometry = &inTasksMesh;
    for (const MergeOptions& options : {MergeOptions{1, size_t{1} << 20}, inTasks, oneThread}) {
        CheckingObserver observer(models);
        try {
            const KeptModel kept = MergeKeepingAll(static_cast<int32_t>(models.size()), path,
                                                   observer, "out.obj", opener, options);
            Check(!expected.failed, "keeping everything fails exactly when the rules say");
            observer.CheckComplete();
            Check(kept.model.ToString() == expected.document,
                  "the kept model matches the reference byte for byte");
            Check(kept.library.empty(), "no library is read, so none is written");
            for (const std::string& warning : kept.warnings) {
                Check(warning.find('\n') == std::string::npos, "a warning is one line");
            }
        } catch (const MergeError& error) {
            Check(expected.failed, "keeping everything fails exactly when the rules say");
            Check(error.Kind() == expected.kind, "the kept failure is of the kind the rules say");
            Check(error.Line() == expected.line, "the kept failure names the record's line");
            Check(error.File() == ModelName(expected.model), "the kept failure names the model");
            Check(first.empty() || error.Message() == first, "in tasks it fails alike");
            first = error.Message();
        }
    }
    if (!expected.failed) {
        CheckGeometry(oneThreadMesh, inTasksMesh, models.size());
        std::string normals, otherNormals;
        for (const MeshPiece& piece : oneThreadMesh.pieces) {
            Check(piece.normals.size() ==
                      (oneThreadMesh.HasNormals() ? piece.positions.size() : size_t{0}),
                  "the mesh has a normal for every vertex or none");
            normals.append(reinterpret_cast<const char*>(piece.normals.data()),
                           piece.normals.size() * sizeof(float));
        }
        for (const MeshPiece& piece : inTasksMesh.pieces) {
            otherNormals.append(reinterpret_cast<const char*>(piece.normals.data()),
                                piece.normals.size() * sizeof(float));
        }
        Check(normals == otherNormals, "one thread and tasks give the same normals");
    }
}

}  // namespace

// A model of NUL bytes without the mark of UTF-16 or UTF-32 text, which
// every merge refuses as no text. Which failure comes first, that one or a
// record's before the NUL byte, depends on how the reads fall, so such
// inputs are checked for failing alone.
bool NoText(const std::string& model) {
    const auto startsWith = [&](const char* mark, size_t length) {
        return model.compare(0, length, mark, length) == 0;
    };
    const bool wide =
        startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2) || startsWith("\0\0\xFE\xFF", 4);
    return !wide && model.find('\0') != std::string::npos;
}

// Every merge fails, naming a model no later than the first that is no text.
void CheckRefusedAsNoText(const std::vector<std::string>& models, size_t first) {
    MemoryOpener memory;
    std::vector<std::string> names;
    for (size_t k = 0; k < models.size(); ++k) {
        names.push_back(ModelName(static_cast<int32_t>(k)));
        memory.files[names.back()] = models[k];
    }
    for (const MergeOptions& options : {MergeOptions{1, size_t{1} << 20}, MergeOptions{3, 5}}) {
        for (const bool keepAll : {false, true}) {
            MergeObserver quiet;
            const PathSource path = [&](int32_t k) { return names.at(static_cast<size_t>(k)); };
            bool failed = false;
            try {
                if (keepAll) {
                    MergeKeepingAll(static_cast<int32_t>(models.size()), path, quiet, "out.obj",
                                    memory, options);
                } else {
                    MergeSourceModels(static_cast<int32_t>(models.size()), path, quiet, memory,
                                      options);
                }
            } catch (const MergeError& error) {
                failed = true;
                const auto named = std::find(names.begin(), names.end(), error.File());
                Check(named != names.end() && static_cast<size_t>(named - names.begin()) <= first,
                      "the failure names the model that is no text or an earlier one");
            }
            Check(failed, "a model that is no text is refused");
        }
    }
}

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

    for (size_t k = 0; k < models.size(); ++k) {
        if (NoText(models[k])) {
            CheckRefusedAsNoText(models, k);
            return 0;
        }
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
    CheckKeptMerge(models, small);
    return 0;
}
