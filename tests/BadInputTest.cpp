// SPDX-License-Identifier: MIT
// Bad and unusual source models as whole files: listed from a real folder, read
// by the real file layer and merged by the merge loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "BadInputs.h"
#include "FaultDoubles.h"
#include "TempFolder.h"
#include "merge/Gltf.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "merge/MergeInternals.h"

namespace tessmoor {
namespace {

using testing::BadInput;
using testing::LaidOut;
using testing::TempFolder;

// Compares two documents without expanding large ones into one string.
void ExpectSameBytes(const MergedDocument& actual, const MergedDocument& expected) {
    ASSERT_EQ(actual.Size(), expected.Size());
    if (expected.Size() < (1u << 20)) {
        EXPECT_EQ(actual.ToString(), expected.ToString());
        return;
    }
    constexpr size_t kChunk = 1 << 20;
    std::string a(kChunk, '\0');
    std::string b(kChunk, '\0');
    for (uint64_t at = 0; at < expected.Size(); at += kChunk) {
        const size_t got = actual.Read(at, a.data(), kChunk);
        ASSERT_EQ(expected.Read(at, b.data(), kChunk), got);
        if (std::string_view(a.data(), got) != std::string_view(b.data(), got)) {
            size_t i = 0;
            while (a[i] == b[i]) {
                ++i;
            }
            FAIL() << "the documents differ at byte " << at + i;
        }
    }
}

MergedDocument MergeListed(const std::string& folder, const std::vector<std::string>& names,
                           SourceOpener& opener = FileSystemOpener()) {
    MergeObserver quiet;
    return MergeSourceModels(static_cast<int32_t>(names.size()), PathsInFolder(folder, names),
                             quiet, opener);
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, mergeToTheLaidOutDocumentOrFailWithTheExactMessage) {
    const BadInput& row = GetParam();
    TempFolder folder;
    row.make(folder.Path());
    const std::vector<std::string> names = ListSourceModels(folder.Path());
    if (row.afterListing) {
        row.afterListing(folder.Path());
    }
    if (row.document) {
        ExpectSameBytes(MergeListed(folder.Path(), names), row.document());
        return;
    }
    try {
        MergeListed(folder.Path(), names);
        FAIL() << "the merge did not fail";
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Message(), row.Message(folder.Path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(testing::BadInputs()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReaderFaults, aListedFileThatCannotBeOpenedOrReadFailsNamingItsPath) {
    struct Row {
        const char* name;
        int failAfterRecords;
        int error;
        std::string message;  // after the path
    } rows[] = {
        {"Unreadable", -1, EACCES, ": cannot be opened: Permission denied"},
        {"ReadFailsMidFile", 2, EIO, ": cannot be read after line 2: Input/output error"},
        {"ReadFailsAtOnce", 0, EIO, ": cannot be read before its first line: Input/output error"},
    };
    TempFolder folder;
    folder.Write("a.obj", "v 1\nf 1 1 1\n");
    folder.Write("b.obj", "v 2\nv 3\n# more\nf 1 2 1\n");
    const std::vector<std::string> names = ListSourceModels(folder.Path());
    ASSERT_EQ(names, (std::vector<std::string>{"a.obj", "b.obj"}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FaultyOpener opener;
        opener.failing = "b.obj";
        opener.fault = row.failAfterRecords < 0 ? testing::FaultyOpener::Fault::Open
                                                : testing::FaultyOpener::Fault::Records;
        opener.failAfter = static_cast<size_t>(std::max(row.failAfterRecords, 0));
        opener.error = row.error;
        try {
            MergeListed(folder.Path(), names, opener);
            ADD_FAILURE() << "the merge did not fail";
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Message(), folder / "b.obj" + row.message);
        }
    }
    // The same files merge once nothing fails.
    EXPECT_EQ(MergeListed(folder.Path(), names).ToString(),
              LaidOut({{12, {{0, "v 1"}}, {{1, "f 1 1 1"}}},
                       {23, {{0, "v 2"}, {1, "v 3"}}, {{3, "f 2 3 2"}}}})
                  .ToString());
}

// Opens each model as a file that ends `missing` bytes before the length it
// had when it was opened, as one cut short while it is merged does.
class CutShortOpener final : public SourceOpener {
  public:
    CutShortOpener(std::map<std::string, std::string> files, int64_t missing)
        : files_(std::move(files)), missing_(missing) {}
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        const std::string& bytes = files_.at(path);
        return ReadRecordsFrom(path, BytesInMemory(bytes),
                               static_cast<int64_t>(bytes.size()) + missing_);
    }

  private:
    std::map<std::string, std::string> files_;
    int64_t missing_;
};

// A model that ends before the size it had when it was opened is refused in
// every mode, on one thread and on many, rather than merged as far as it
// got; so is one whose bytes are no text.
TEST(ReaderFaults, aModelCutShortOrOfNulBytesIsRefusedInEveryMode) {
    const std::map<std::string, std::string> files = {{"a.obj", "v 1\nf 1 1 1\n"},
                                                      {"b.obj", "v 2\nv 3\nf 1 2 1\n"}};
    const std::vector<std::string> paths = {"a.obj", "b.obj"};
    const PathSource source = [&](int32_t i) { return paths.at(static_cast<size_t>(i)); };
    MemoryOpener nul;
    nul.files = {{"a.obj", "v 1\nf 1 1 1\n"}, {"b.obj", std::string("v 2\nv\0 3\n", 10)}};
    const std::string notText = "b.obj " + std::string(testing::bad_inputs::kNotText);
    for (const int threads : {1, 4}) {
        for (const bool keepAll : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) +
                         (keepAll ? " threads, keeping all" : " threads"));
            MergeOptions options;
            options.threads = threads;
            options.chunkBytes = 8;
            const auto merge = [&](SourceOpener& opener) {
                MergeObserver quiet;
                try {
                    if (keepAll) {
                        MergeKeepingAll(2, source, quiet, "m.obj", opener, options);
                    } else {
                        MergeSourceModels(2, source, quiet, opener, options);
                    }
                } catch (const MergeError& error) {
                    return error.Message();
                }
                return std::string("merged");
            };
            CutShortOpener cut(files, 5);
            EXPECT_EQ(merge(cut),
                      "a.obj: cannot be read after line 2: " + std::string(kChangedWhileRead));
            EXPECT_EQ(merge(nul), notText);
        }
    }
}

// A NUL byte makes the model no text wherever it stands: at its start, past
// the first mebibyte, in its last record or in a comment that every mode
// reads past. Each is refused in every mode, on one thread and on many, with
// the one line that names the file, and nothing is written.
TEST(ReaderFaults, aNulByteAnywhereInAModelRefusesItInEveryMode) {
    std::string records;
    while (records.size() <= (size_t{1} << 20)) {
        records += "v 1 2 3\nf -1 -1 -1\n";
    }
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"AtTheFirstByte", nul + records},
        {"JustPastTheFirstMebibyte",
         records.substr(0, (size_t{1} << 20) + 1) + nul + records.substr((size_t{1} << 20) + 1)},
        {"InTheLastRecord", records + "v 4 5 6" + nul},
        {"InACommentReadPast", records + "# made by" + nul + "\n" + records},
    };
    const std::vector<std::string> paths = {"a.obj", "b.obj"};
    const PathSource source = [&](int32_t i) { return paths.at(static_cast<size_t>(i)); };
    const std::string notText = "b.obj " + std::string(testing::bad_inputs::kNotText);
    TempFolder folder;
    const std::string glb = folder / "m.glb";
    for (const auto& row : rows) {
        MemoryOpener opener;
        opener.files = {{"a.obj", "v 1 1 1\nf 1 1 1\n"}, {"b.obj", row.bytes}};
        for (const int threads : {1, 4}) {
            for (const char* mode : {"default", "keeping all", "glTF"}) {
                SCOPED_TRACE(std::string(row.name) + ", " + mode + ", " + std::to_string(threads) +
                             " threads");
                MergeOptions options;
                options.threads = threads;
                options.chunkBytes = size_t{64} << 10;
                MergeObserver quiet;
                try {
                    if (mode == std::string_view("default")) {
                        MergeSourceModels(2, source, quiet, opener, options);
                    } else if (mode == std::string_view("keeping all")) {
                        MergeKeepingAll(2, source, quiet, "m.obj", opener, options);
                    } else {
                        MergeAndSaveGltf(2, source, quiet, glb, GltfForm::Binary, opener, options);
                    }
                    ADD_FAILURE() << "merged";
                } catch (const MergeError& error) {
                    EXPECT_EQ(error.Message(), notText);
                }
                EXPECT_FALSE(std::filesystem::exists(glb));
            }
        }
    }
}

// Two billion vertices cannot be read in a test, so these start the scan
// with a running vertex count close to the limit, as the merge would carry it
// in from earlier models, and read whole models after it.
TEST(VertexCountOverflow, theMergeHoldsExactly2147483647VerticesAndFailsOnTheNext) {
    struct Row {
        const char* name;
        int32_t startCount;
        std::vector<std::string> models;
        size_t failingModel;  // models.size() when all merge
        std::string message;
        std::vector<std::string> faces;  // of the last model, when all merge
    } rows[] = {
        {"ReachesTheLimit",
         INT32_MAX - 2,
         {"v 1\n", "# c\nv 2\nf -1 1 1\n"},
         2,
         "",
         {"f 2147483647 2147483647 2147483647"}},
        {"OnePastTheLimitInTheSameModel",
         INT32_MAX - 2,
         {"v 1\nv 2\n# c\nv 3\n"},
         0,
         "m0.obj, line 4: vertex \"v 3\": the merge has more than 2147483647 vertices",
         {}},
        {"OnePastTheLimitInALaterModel",
         INT32_MAX - 1,
         {"v 1\nf 1 1 1\n", "\r\n\r\nv 2\r\n"},
         1,
         "m1.obj, line 3: vertex \"v 2\": the merge has more than 2147483647 vertices",
         {}},
        {"AtTheLimitAFaceCannotShiftFurther",
         INT32_MAX,
         {"f 1 1 1\n"},
         0,
         "m0.obj, line 1: face \"f 1 1 1\": vertex reference \"1\" after adding the 2147483647 "
         "vertices of earlier models is beyond 2147483647",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each model a run of its own, placed after the vertex records before it.
        int64_t before = row.startCount;
        std::string message;
        SourceModelSlots last;
        MergedDocument vertices;
        MergedDocument faces;
        size_t merged = 0;
        try {
            for (; merged < row.models.size(); ++merged) {
                last = SourceModelSlots();
                last.place = {0, 0, before, before};
                try {
                    ScanSourceModel(row.models[merged], true, {}, last, vertices, faces);
                } catch (MergeError& error) {
                    error.SetFile("m" + std::to_string(merged) + ".obj");
                    throw;
                }
                before += last.vertexSlots.FilledCount();
            }
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Kind(), MergeErrorKind::Overflow);
            message = error.Message();
        }
        EXPECT_EQ(merged, row.failingModel);
        EXPECT_EQ(message, row.message);
        if (merged == row.models.size()) {
            std::vector<std::string> shifted;
            for (const auto& [record, text] : last.faceSlots.Filled(faces)) {
                shifted.push_back(text.substr(0, text.size() - 2));
            }
            EXPECT_EQ(shifted, row.faces);
        }
    }
}

}  // namespace
}  // namespace tessmoor
