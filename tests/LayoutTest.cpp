// SPDX-License-Identifier: MIT
// The layout stage as a layout outside the engine's own sees it: each record
// resolved, in list and line order whatever the threads and chunks, the
// pieces joined in order, a piece's refusal placed, and the save of the
// output with the files beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "merge/Layout.h"
#include "platform/FileError.h"
#include "platform/OutputFile.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// Writes one line per record: its kind, line, fields and resolved corners
// (merge-wide, 1-based), so that what the grammar hands over shows as text.
class RecordingPiece final : public LayoutPiece {
  public:
    explicit RecordingPiece(const LayoutModel& model) : offset_(model.offset) {}
    void Record(const ResolvedRecord& record) override {
        if (record.keyword == "refuse") {
            throw MergeError(MergeErrorKind::Conversion, "refused by the layout");
        }
        text += std::to_string(static_cast<int>(record.kind)) + " " + std::to_string(record.line) +
                " " + std::string(record.keyword);
        for (const std::string_view field : record.fields) {
            text += " [" + std::string(field) + "]";
        }
        for (const Corner& c : record.corners) {
            text += " " + std::to_string(offset_.positions + c.position + 1) + "/" +
                    (c.textureCoordinate == Corner::kNone
                         ? std::string()
                         : std::to_string(offset_.textureCoordinates + c.textureCoordinate + 1)) +
                    "/" +
                    (c.normal == Corner::kNone ? std::string()
                                               : std::to_string(offset_.normals + c.normal + 1));
        }
        if (!record.rest.empty()) {
            text += " rest=" + std::string(record.rest);
        }
        text += "\n";
    }
    std::string text;

  private:
    ElementCounts offset_;
};

class RecordingLayout final : public Layout {
  public:
    std::unique_ptr<LayoutPiece> NewPiece(const LayoutModel& model,
                                          const ElementCounts& /*before*/) override {
        return std::make_unique<RecordingPiece>(model);
    }
    void Begin(const LayoutTarget& target) override { began = target.path; }
    void BeginModel(const LayoutModel& model, LayoutOutput& output) override {
        output.Write("model " + std::to_string(model.listIndex) + " " + std::string(model.name) +
                     "\n");
    }
    void JoinPiece(LayoutPiece& piece, LayoutOutput& output) override {
        output.Write(static_cast<RecordingPiece&>(piece).text);
    }
    void EndModel(const LayoutModel& /*model*/, const ElementCounts& records,
                  LayoutOutput& output) override {
        output.Write("end " + std::to_string(records.positions) + " " +
                     std::to_string(records.normals) + "\n");
    }
    std::vector<SideFile> Finish(LayoutOutput& output) override {
        output.Write("finished\n");
        if (began.empty()) {
            return {};
        }
        SideFile side;
        side.path = began + ".side";
        side.bytes.Append("beside\n");
        return {side};
    }
    std::string began;
};

class Gathered final : public LayoutOutput {
  public:
    void Write(std::string_view bytes) override { text += bytes; }
    void Write(const LeanText& bytes) override { text += bytes.ToString(); }
    std::string text;
};

// An output whose disk is full: its bytes, held until it is completed, fail
// to be written then, once the files beside it are written too.
class FullOutput final : public OutputFile {
  public:
    using OutputFile::OutputFile;

  protected:
    size_t WriteRaw(const char* /*data*/, size_t /*size*/) override {
        throw FileError(Path(), "No space left on device");
    }
};

const std::vector<std::string> kNames = {"a.obj", "b.obj"};

MemoryOpener Models(const std::string& second) {
    MemoryOpener opener;
    opener.files["a.obj"] = "v 0 0 0\nv 1 0 0\r\nvn 0 0 1\n# note\nf 1//1 2//1 -1//1\n";
    opener.files["b.obj"] = second;
    return opener;
}

std::string Merge(MemoryOpener& opener, const MergeOptions& options) {
    RecordingLayout layout;
    Gathered output;
    MergeObserver quiet;
    MergeThroughLayout(
        2, [](int32_t i) { return kNames.at(static_cast<size_t>(i)); }, quiet, layout, {}, output,
        opener, options);
    return output.text;
}

TEST(LayoutStage, getsEveryRecordResolvedInOrderOnAnyThreadsAndChunks) {
    MemoryOpener opener = Models(
        "g  body  part\nv 2 0 0 1\nvt 0.5 1\nv 3 0 \\\n 0\nf 1/1 2/1 1/-1\nl 1 2\n"
        "usemtl red paint\n");
    const std::string expected =
        "model 0 a.obj\n"
        "0 1 v [0] [0] [0]\n0 2 v [1] [0] [0]\n2 3 vn [0] [0] [1]\n"
        "4 5 f [1//1] [2//1] [-1//1] 1//1 2//1 2//1\nend 2 1\n"
        "model 1 b.obj\n"
        "7 1 g [body] [part] rest=body  part\n0 2 v [2] [0] [0] [1]\n1 3 vt [0.5] [1]\n"
        "0 4 v [3] [0] [0]\n"
        "4 6 f [1/1] [2/1] [1/-1] 3/1/ 4/1/ 3/1/\n5 7 l [1] [2] 3// 4//\n"
        "9 8 usemtl rest=red paint\nend 2 0\nfinished\n";
    for (const int threads : {1, 3}) {
        for (const size_t chunk : {size_t{16}, size_t{40}, size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
            EXPECT_EQ(Merge(opener, {threads, chunk}), expected);
        }
    }
}

TEST(LayoutStage, refusalsOfTheGrammarAndOfThePieceNameFileLineAndRecord) {
    const struct {
        const char* name;
        std::string second;
        std::string message;
    } rows[] = {
        {"PastTheModel", "v 1 1 1\nf 1 2 1\n",
         "b.obj, line 2: face \"f 1 2 1\": vertex reference \"2\" points past the 1 vertices of "
         "this model read so far"},
        {"RefusedByThePiece", "v 1 1 1\n\nrefuse this\n",
         "b.obj, line 3: record \"refuse this\": refused by the layout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryOpener opener = Models(row.second);
        try {
            Merge(opener, {3, 16});
            ADD_FAILURE() << "merged";
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Message(), row.message);
        }
    }
}

// A field read as a number is the nearest double to its decimal, whichever
// way it is read: the forms exporters write by a quick path, the rest by a
// general parser.
TEST(LayoutNumbers, readsEachFieldAsTheNearestDoubleOrRefusesIt) {
    const struct {
        const char* field;
        bool whole;    // read as a number whole
        bool leading;  // read by its leading number
        double value;
    } rows[] = {
        {"0.1", true, true, 0.1},
        {"-72.718593", true, true, -72.718593},
        {"9.999997", true, true, 9.999997},
        {"+2.5", true, true, 2.5},
        {"00012.5000", true, true, 12.5},
        {"9007199254740992", true, true, 9007199254740992.0},
        {"9007199254740993", true, true, 9007199254740992.0},
        {"0.30000000000000004", true, true, 0.30000000000000004},
        {"1234567890.123456789", true, true, 1234567890.123456789},
        {"0.0000000000000000000001", true, true, 1e-22},
        {"1.", true, true, 1.0},
        {".5", true, true, 0.5},
        {"1e5", true, true, 1e5},
        {"3.1+e2", false, true, 3.1},
        {"1.#QNAN", false, true, 1.0},
        {"-", false, false, 0},
        {"+", false, false, 0},
        {"x1", false, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        const std::string_view field = row.field;
        for (const auto& [form, read] : {std::pair{NumberField::Whole, row.whole},
                                         std::pair{NumberField::Leading, row.leading}}) {
            double value = -7;
            EXPECT_EQ(ParseNumbers(std::span(&field, 1), &value, 1, form), read);
            if (read) {
                EXPECT_EQ(value, row.value);
            }
        }
    }
    const std::string_view zero = "-0.0";
    double value = 1;
    ASSERT_TRUE(ParseNumbers(std::span(&zero, 1), &value, 1));
    EXPECT_TRUE(value == 0 && std::signbit(value));
}

TEST(LayoutStage, savesTheOutputAndTheFilesBesideItOrLeavesTheOldOnes) {
    TempFolder folder;
    const std::string target = folder / "out.txt";
    folder.Write("out.txt", "old\n");
    MergeObserver quiet;
    const auto save = [&](MemoryOpener& opener, bool full = false) {
        RecordingLayout layout;
        std::unique_ptr<OutputFile> output =
            full ? std::make_unique<FullOutput>(target) : std::make_unique<OutputFile>(target);
        MergeAndSaveThroughLayout(
            2, [](int32_t i) { return kNames.at(static_cast<size_t>(i)); }, quiet, layout, *output,
            opener);
    };
    MemoryOpener bad = Models("f 1 2 3\n");
    EXPECT_THROW(save(bad), MergeError);
    EXPECT_EQ(TempFolder::Read(target), "old\n");
    EXPECT_FALSE(std::filesystem::exists(target + ".side"));

    // A file beside it that cannot be saved, or the output itself once the
    // files beside it are written: the save's failure names it, and every
    // old file stays, no temporary and no file beside the old output.
    std::filesystem::create_directory(target + ".side");
    for (const bool full : {false, true}) {
        MemoryOpener blocked = Models("v 1 1 1\n");
        try {
            save(blocked, full);
            ADD_FAILURE() << "the save succeeded";
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Kind(), MergeErrorKind::Save);
            EXPECT_EQ(error.File(), full ? target : target + ".side");
        }
        EXPECT_EQ(TempFolder::Read(target), "old\n");
        const std::vector<std::string> left =
            full ? std::vector<std::string>{"out.txt"}
                 : std::vector<std::string>{"out.txt", "out.txt.side"};
        EXPECT_EQ(folder.Entries(), left);
        std::filesystem::remove(target + ".side");
    }

    MemoryOpener good = Models("v 1 1 1\n");
    save(good);
    MemoryOpener again = Models("v 1 1 1\n");
    EXPECT_EQ(TempFolder::Read(target), Merge(again, {}));
    EXPECT_EQ(TempFolder::Read(target + ".side"), "beside\n");
}

}  // namespace
}  // namespace tessmoor
