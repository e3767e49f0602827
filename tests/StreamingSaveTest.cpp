// SPDX-License-Identifier: MIT
// The merge that saves as it goes (MergeAndSaveMergedDocument) against the
// merge held whole and saved: the same bytes, the same first failure, each
// model read once whether the faces are held in memory or in a scratch file;
// a full disk or a failing write leave the old output as it was and nothing
// beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "BadInputs.h"
#include "FaultDoubles.h"
#include "TempFolder.h"
#include "merge/Merge.h"
#include "platform/WorkerThread.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

constexpr std::string_view kOld = "old output\n";

// The saved bytes, or the failure's message with the output checked to be
// the old one and alone in its folder.
struct Saved {
    std::string bytes;
    std::string failure;
};

bool operator==(const Saved& a, const Saved& b) {
    return a.bytes == b.bytes && a.failure == b.failure;
}

void PrintTo(const Saved& saved, std::ostream* out) {
    *out << (saved.failure.empty() ? "saved " + std::to_string(saved.bytes.size()) + " bytes"
                                   : "failed: " + saved.failure);
}

// Runs `save` against out.obj of a fresh folder that holds an old out.obj.
template <class Save>
Saved Outcome(Save&& save) {
    TempFolder out;
    const std::string path = out.Write("out.obj", std::string(kOld));
    Saved saved;
    try {
        save(path);
        saved.bytes = TempFolder::Read(path);
    } catch (const MergeError& error) {
        saved.failure = error.Message();
        EXPECT_EQ(TempFolder::Read(path), kOld) << "the old output changed";
    }
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"out.obj"}) << "something was left";
    return saved;
}

// The merge held whole, then saved.
Saved InMemory(int32_t count, const PathSource& paths, SourceOpener& opener,
               const MergeOptions& options = {}) {
    return Outcome([&](const std::string& path) {
        MergeObserver quiet;
        SaveMergedDocument(path, MergeSourceModels(count, paths, quiet, opener, options));
    });
}

// What a streaming merge told its observer, in short.
struct Heard final : MergeObserver {
    void ModelStarting(int32_t listIndex) override {
        log += "start " + std::to_string(listIndex) + ", ";
    }
    void SaveOpened(int64_t size, int64_t /*position*/) override {
        log += "opened " + std::to_string(size) + ", ";
    }
    void BytesWritten(int64_t written) override { lastWritten = written; }
    std::string log;
    int64_t lastWritten = -1;
};

// `held`: the group section's storage held in memory before it goes to a
// scratch file; 0 puts it there whatever its size.
Saved Streamed(int32_t count, const PathSource& paths, SourceOpener& opener,
               const MergeOptions& options = {}, uint64_t held = 0, Heard* heard = nullptr) {
    return Outcome([&](const std::string& path) {
        Heard quiet;
        OutputFile output(path);
        MergeAndSaveMergedDocument(count, paths, heard ? *heard : quiet, output, opener, options,
                                   held);
    });
}

// Held in a scratch file, and in memory.
const uint64_t kHeld[] = {0, kHeldGroupBytes};

const MergeOptions kOptions[] = {{1, size_t{1} << 20}, {1, 3}, {3, 2}, {3, 7}, {0, 64}};

std::string Describe(const MergeOptions& options) {
    return std::to_string(options.threads) + " threads, tasks of " +
           std::to_string(options.chunkBytes) + " bytes";
}

class BadInputsStreamed : public ::testing::TestWithParam<testing::BadInput> {};

TEST_P(BadInputsStreamed, saveTheHeldDocumentsBytesOrFailAlike) {
    const testing::BadInput& row = GetParam();
    TempFolder folder;
    row.make(folder.Path());
    const std::vector<std::string> names = ListSourceModels(folder.Path());
    if (row.afterListing) {
        row.afterListing(folder.Path());
    }
    const auto count = static_cast<int32_t>(names.size());
    const PathSource paths = PathsInFolder(folder.Path(), names);
    const Saved expected = InMemory(count, paths, FileSystemOpener());
    EXPECT_EQ(expected.failure, row.document ? "" : row.Message(folder.Path()));
    for (const MergeOptions& options : {kOptions[0], MergeOptions{3, size_t{1} << 20}}) {
        for (const uint64_t held : kHeld) {
            SCOPED_TRACE(Describe(options) + ", " + std::to_string(held) + " bytes held");
            EXPECT_EQ(Streamed(count, paths, FileSystemOpener(), options, held), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputsStreamed, ::testing::ValuesIn(testing::BadInputs()),
                         [](const auto& p) { return std::string(p.param.name); });

std::string Repeat(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out.append(text);
    }
    return out;
}

// Models in a folder, read through an opener that may fail one of them: the
// first failure in list and line order is the one told, whichever pass
// would meet a later one first.
TEST(StreamedFailures, areTheHeldMergesFirstFailure) {
    using Fault = testing::FaultyOpener::Fault;
    struct Row {
        const char* name;
        std::vector<std::string> models;
        Fault fault = Fault::None;
        const char* failing = "";  // the model the opener fails
        size_t failAfter = 0;
    };
    const std::string good = "v 1\nv 2\nf 1 2 1\n";
    const Row rows[] = {
        {"TwoGoodModels", {good, "vn 1\n" + good + "\n\n"}},
        {"NoModel", {}},
        {"EmptyModels", {"", "", "v 1"}},
        {"FaceFailureBeforeALaterReadFailure",
         {"v 1\nf 1 2\n", good},
         Fault::Records,
         "m101.obj",
         1},
        {"FaceFailureBeforeALaterOpenFailure", {"v 1\nf 1 x 1\n", good}, Fault::Open, "m101.obj"},
        {"FaceFailureBeforeAFailingByte",
         {"v 1\n" + Repeat("v 2\n", 3000) + "f 1 2 3 x\n", good},
         Fault::Bytes,
         "m101.obj",
         5},
        {"FaceFailureBeforeAUtf16Model", {"v 1\nf 1 2\n", std::string("\xFF\xFEv\0 \0", 6)}},
        {"ReadFailureBeforeALaterFaceFailure",
         {good + good, "f 1 2\n"},
         Fault::Records,
         "m100.obj",
         4},
        {"EarlyFaceFailureAfterLongVertexRecords",
         {"v" + Repeat(" 1.5", 400) + "\nf 1 2\n" + Repeat("v 3\n", 500)}},
        {"RelativeReferenceBeforeTheModel", {good, "v 1\nf -2 1 1\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        std::vector<std::string> names;
        for (size_t k = 0; k < row.models.size(); ++k) {
            names.push_back("m" + std::to_string(100 + k) + ".obj");
            folder.Write(names.back(), row.models[k]);
        }
        testing::FaultyOpener opener;
        opener.fault = row.fault;
        opener.failing = row.failing;
        opener.failAfter = row.failAfter;
        const auto count = static_cast<int32_t>(names.size());
        const PathSource paths = PathsInFolder(folder.Path(), names);
        const Saved expected = InMemory(count, paths, opener, {1, size_t{1} << 20});
        EXPECT_EQ(expected.bytes.empty(), row.fault != Fault::None || !expected.failure.empty());
        for (const auto& [options, held] : {std::pair{kOptions[0], kHeld[0]},
                                            {kOptions[1], kHeld[0]},
                                            {kOptions[2], kHeld[0]},
                                            {kOptions[3], kHeld[1]},
                                            {kOptions[4], kHeld[1]},
                                            {kOptions[4], uint64_t{40}}}) {
            SCOPED_TRACE(Describe(options) + ", " + std::to_string(held) + " bytes held");
            Heard heard;
            EXPECT_EQ(Streamed(count, paths, opener, options, held, &heard), expected);
            if (expected.failure.empty()) {
                // Each model is told once, the save's start after the reading.
                std::string log;
                for (int32_t k = 0; k < count; ++k) {
                    log += "start " + std::to_string(k) + ", ";
                }
                EXPECT_EQ(heard.log, log + "opened -1, ");
                EXPECT_EQ(heard.lastWritten, static_cast<int64_t>(expected.bytes.size()));
            }
        }
    }
}

// Counts the opens of each path.
class CountingOpener final : public SourceOpener {
  public:
    explicit CountingOpener(SourceOpener& opener) : opener_(opener) {}
    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        ++opens[path];
        return opener_.OpenForInput(path);
    }
    std::map<std::string, int> opens;

  private:
    SourceOpener& opener_;
};

// Each model is opened and read once, whether the faces held back until the
// vertices are written stay in memory or go to a scratch file, and a model
// that changes after it is read changes nothing of the save.
TEST(StreamedReads, openEachModelOnceWhereverTheFacesAreHeld) {
    MemoryOpener files;
    std::vector<std::string> names;
    for (int k = 0; k < 5; ++k) {
        names.push_back("m" + std::to_string(k) + ".obj");
        std::string model;
        for (int i = 0; i < 300 * (k + 1); ++i) {
            model += i % 3 == 2 ? "f 1 -1 -2\n" : "v " + std::to_string(i) + " 2 3\n";
        }
        files.files["models/" + names.back()] =
            model + (k == 2 ? "# " + std::string(500, 'x') : "");
    }
    const PathSource paths = PathsInFolder("models", names);
    const Saved whole = InMemory(5, paths, files);
    ASSERT_EQ(whole.failure, "");
    for (const MergeOptions& options : kOptions) {
        for (const uint64_t held : {uint64_t{0}, uint64_t{1024}, kHeldGroupBytes}) {
            SCOPED_TRACE(Describe(options) + ", " + std::to_string(held) + " bytes held");
            CountingOpener opener(files);
            EXPECT_EQ(Streamed(5, paths, opener, options, held), whole);
            for (const std::string& name : names) {
                EXPECT_EQ(opener.opens["models/" + name], 1) << name;
            }
        }
    }
}

// m.obj of `records` short records, every fifth a face.
MemoryOpener OneModel(int records) {
    MemoryOpener opener;
    std::string model;
    for (int i = 0; i < records; ++i) {
        model += i % 5 == 4 ? "f 1 2 3\n" : "v 1 2 3\n";
    }
    opener.files["m.obj"] = model;
    return opener;
}

// The writes run on a thread of their own, but the observer hears every
// call on the caller's thread (a window's progress may not be touched from
// another); and where no thread can start, the caller writes the same bytes.
TEST(StreamedSaveThreads, tellTheCallersThreadAndNeedNoThreadOfTheirOwn) {
    MemoryOpener opener = OneModel(400000);
    const PathSource path = [](int32_t) { return std::string("m.obj"); };
    const Saved whole = InMemory(1, path, opener);
    ASSERT_EQ(whole.failure, "");

    struct Threads final : MergeObserver {
        void SaveOpened(int64_t, int64_t) override { Note(); }
        void BytesWritten(int64_t written) override {
            Note();
            last = written;
        }
        void Note() { others += std::this_thread::get_id() != caller ? 1 : 0; }
        std::thread::id caller = std::this_thread::get_id();
        int others = 0;
        int64_t last = -1;
    };
    for (const int starts : {-1, 0}) {
        SCOPED_TRACE(starts < 0 ? "threads start" : "no thread starts");
        for (const uint64_t held : kHeld) {
            Threads heard;
            WorkerThread::LimitStarts(starts);
            const Saved saved = Outcome([&](const std::string& target) {
                OutputFile output(target);
                MergeAndSaveMergedDocument(1, path, heard, output, opener, {2, 4096}, held);
            });
            WorkerThread::LimitStarts(-1);
            EXPECT_EQ(saved, whole);
            EXPECT_EQ(heard.others, 0);
            EXPECT_EQ(heard.last, static_cast<int64_t>(whole.bytes.size()));
        }
    }
}

// A disk that takes a millisecond for every 64 KB.
class SlowOutput final : public OutputFile {
  public:
    using OutputFile::OutputFile;

  protected:
    size_t WriteRaw(const char* data, size_t size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return OutputFile::WriteRaw(data, std::min<size_t>(size, 64 << 10));
    }
};

// The group section held in memory is one piece of 16 MB of blanks, written
// after the merge is done: the progress goes on while it is written, on a
// thread of its own or on the caller's.
TEST(StreamedSaveThreads, tellTheProgressOfTheHeldSectionAsItIsWritten) {
    MemoryOpener opener;
    opener.files["m.obj"] = "v 1 2 3\n#" + std::string(16 << 20, 'x') + "\nf 1 1 1\n";
    const PathSource path = [](int32_t) { return std::string("m.obj"); };
    struct Reports final : MergeObserver {
        void SaveOpened(int64_t, int64_t) override { opened = true; }
        void BytesWritten(int64_t) override { after += opened ? 1 : 0; }
        bool opened = false;
        int after = 0;
    };
    for (const int starts : {-1, 0}) {
        SCOPED_TRACE(starts < 0 ? "threads start" : "no thread starts");
        Reports heard;
        WorkerThread::LimitStarts(starts);
        Outcome([&](const std::string& target) {
            SlowOutput output(target);
            MergeAndSaveMergedDocument(1, path, heard, output, opener, {}, kHeldGroupBytes);
        });
        WorkerThread::LimitStarts(-1);
        EXPECT_GE(heard.after, 3);
    }
}

// A disk that fills or fails part way, in the vertex section or in the group
// section: the write's failure, the old output kept, no temporary left.
TEST(StreamedSaveFaults, aWriteThatFailsMidwayLeavesTheOldOutput) {
    using Fault = testing::FaultyOutput::Fault;
    MemoryOpener opener = OneModel(125000);
    const PathSource path = [](int32_t) { return std::string("m.obj"); };
    const Saved whole = InMemory(1, path, opener);
    ASSERT_EQ(whole.failure, "");
    const uint64_t size = whole.bytes.size();
    struct Row {
        const char* name;
        uint64_t budget;
        Fault fault;
        const char* reason;
    };
    const Row rows[] = {
        {"ErrorInTheHeader", 10, Fault::Error, "Input/output error"},
        {"ErrorInTheVertexSection", size / 4, Fault::Error, "Input/output error"},
        {"FullInTheGroupSection", size * 3 / 4, Fault::NoProgress, "No space left on device"},
        {"FullBeforeTheLastLineEnd", size - 1, Fault::NoProgress, "No space left on device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const uint64_t held : kHeld) {
            std::string target;
            const Saved saved = Outcome([&](const std::string& at) {
                target = at;
                testing::FaultyOutput output(at, row.budget, 4093, row.fault);
                MergeAndSaveMergedDocument(1, path, NoProgress(), output, opener, {}, held);
            });
            EXPECT_EQ(saved.failure,
                      "The model was not saved to \"" + target + "\": " + std::string(row.reason));
        }
    }
    // With room for all of it, the same bytes as the held document.
    for (const uint64_t held : kHeld) {
        const Saved room = Outcome([&](const std::string& target) {
            testing::FaultyOutput output(target, size, 4093, Fault::NoProgress);
            MergeAndSaveMergedDocument(1, path, NoProgress(), output, opener, {}, held);
        });
        EXPECT_EQ(room, whole);
    }
}

}  // namespace
}  // namespace tessmoor
