// SPDX-License-Identifier: MIT
// The merge on several threads against the merge on one: the same document,
// byte for byte, and the same failure, whatever the size of the tasks the
// input is cut into.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FaultDoubles.h"
#include "FlatMesh.h"
#include "TempFolder.h"
#include "merge/Merge.h"
#include "merge/StagedWorkers.h"
#include "platform/WorkerThread.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// Tasks from a couple of bytes, so that their ends fall everywhere, to the
// default size.
const size_t kTaskSizes[] = {2, 3, 4, 5, 7, 11, 64, size_t{1} << 20};

// What one merge gave, for comparison with another. Document and failure exclude each other: the
// document is assigned only once the merge has returned, so a MergeError leaves it empty, while
// counts keeps what was heard before the failure.
struct Outcome {
    std::string document;
    std::string failure;
    std::string counts;  // "vertices/faces " of each model merged, as the observer heard them
};

class CountsHeard : public MergeObserver {
  public:
    explicit CountsHeard(std::string& counts) : counts_(counts) {}
    void ModelMerged(int64_t vertices, int64_t faces) override {
        counts_ += std::to_string(vertices) + "/" + std::to_string(faces) + " ";
    }

  private:
    std::string& counts_;
};

// Only a MergeError becomes part of the outcome; another exception leaves the function and fails
// the test. The models are merged in the order of names, read from disk unless an opener is given.
Outcome MergeFiles(const std::string& folder, const std::vector<std::string>& names,
                   const MergeOptions& options, SourceOpener& opener = FileSystemOpener()) {
    Outcome outcome;
    CountsHeard counts(outcome.counts);
    try {
        outcome.document = MergeSourceModels(static_cast<int32_t>(names.size()),
                                             PathsInFolder(folder, names), counts, opener, options)
                               .ToString();
    } catch (const MergeError& error) {
        outcome.failure = error.Message();
    }
    return outcome;
}

std::string Repeat(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out.append(text);
    }
    return out;
}

struct ModelsCase {
    const char* name;
    std::vector<std::string> models;
};

// Each case runs with every task size, so cuts can fall inside line ends, marks and long records.
// A case must give either a failure or a document with at least one byte, as the test asserts. The
// UTF-16 text is split between two literals because \0 followed directly by the digit 1 would be
// read as the one octal escape \01.
const ModelsCase kModels[] = {
    {"WorkedExample",
     {"v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
      "vn 0 0 1\r\nv 0 0 1\r\nv 1 0 1\r\nv 0 1 1\r\nf 1 2 3\r\n"}},
    {"CrLfLoneCrAndLf", {"v 1\r\nv 2\rv 3\n\r\n\r\rf 1 2 3\r", "\r\n\r\nv 4\r\nf -1 1 2"}},
    {"ByteOrderMarks",
     {"\xEF\xBB\xBFv 1\r\nf 1 1 1", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBFv 2\n", "\xEF\xBB",
      "\xEF\xBB\xBF\r\nv 3\nf 1 2 3"}},
    {"EmptyAndBlankModels", {"", "\n", "", "   ", "v 1", ""}},
    {"LongDroppedLines",
     {"# " + Repeat("comment ", 40) + "\r\nv 1\r\nvt" + Repeat("0.5 ", 30) + "\nf 1 1 1",
      Repeat("x", 300), "\xEF\xBB\xBF# " + Repeat("y", 100) + "\r"}},
    {"LongVertexLines",
     {"v" + Repeat(" 1.5", 200) + "\r\nf 1 1 1\r\n", "v " + Repeat("9", 500),
      "\xEF\xBB\xBFv " + Repeat("2", 70) + "\r", "v " + Repeat("3", 90) + "\r\n"}},
    {"LongFaceLines", {"v 1\nv 2\n", "v 3\nf" + Repeat(" 1 2", 100) + "\r\nf  1  2  3   x\n"}},
    {"SparseRecordsAndLongGaps",
     {Repeat("#\n", 600) + "v 1\n" + Repeat("vn 1\r\n", 300) + "f 1 1 1\n" + Repeat("\n", 400)}},
    {"ManySmallModels",
     [] {
         std::vector<std::string> models;
         for (int i = 0; i < 60; ++i) {
             // Models 3, 10, 17 and so on are empty. The rest have one vertex, to which both -1
             // and 1 refer, so each face shows whether references were moved by the right number
             // of vertices.
             models.push_back(i % 7 == 3 ? "" : "v " + std::to_string(i) + "\nf -1 1 1\n");
         }
         return models;
     }()},
    // Small models go to the workers in batches: a model's failure found
    // when it ends comes before a later model's, in the same batch or the
    // next, and the models after the first failure are not merged.
    {"ManySmallModelsFailingInTheirBatches",
     [] {
         std::vector<std::string> models;
         // Model 299 has one vertex, so its references 2 and 3 point past it; model 301 has a
         // corner that is no number. Whichever worker comes first, the failure told has to be that
         // of 299. The good models have two vertices and reach the second by 2 and by -1.
         for (int i = 0; i < 600; ++i) {
             models.push_back(i == 299   ? "v 1\nf 1 2 3\n"
                              : i == 301 ? "v 1\nf x 1 1\n"
                                         : "v " + std::to_string(i) + "\nv 2\nf 1 2 -1\n");
         }
         return models;
     }()},
    {"FaceFailsInALaterModel", {"v 1\nf 1 1 1\n", Repeat("v 2\n", 40) + "f 1 2\n" + "f x y z\n"}},
    {"EarlierFailureWins", {"v 1\n" + Repeat("#\n", 50) + "f 1 -2 1\n", "f 1/1 2 3\n"}},
    {"FailureOnTheLastRecordWithoutLineEnd", {"v 1\r\nf 1\t2\t3"}},
    {"FailureOnALaterCorner", {"v 1\nf 1 1 1 1\n", Repeat("v 2\n", 9) + "f 1 2 3   x\n"}},
    {"LaterCornersRenumbered", {"v 1\nf 1 1 1 1\n", Repeat("v 2\n", 9) + "f 1 2 3 4 -1 \n"}},
    // A mark is told from the model's first bytes, wherever a task ends.
    {"Utf16AfterAGoodModel",
     {"v 1\nf 1 1 1\n", "\xFF\xFE" + Repeat(std::string("v\0 \0"
                                                        "1\0\n\0",
                                                        8),
                                            20)}},
    {"Utf16BigEndianAfterAUtf8Mark",
     {"\xEF\xBB\xBF\xFE\xFF\0v\0 \0"
      "1\0\n"}},
    {"Utf32WithALongFirstLine",
     {"v 1\n", std::string("\xFF\xFE\0\0", 4) + Repeat(std::string("v\0\0\0 \0\0\0", 8), 40)}},
    {"Utf32BigEndianOnly", {"", std::string("\0\0\xFE\xFF", 4)}},
    {"MarksLaterInTheModelMerge",
     {"v 1\n\xFF\xFE\nf 1 1 1\n", std::string("#\n\xFF\xFE\0\0\n", 7) + "v 2\n"}},
};

// Lets only `count` more worker threads start for as long as it lives (a
// negative count: all of them).
class StartsLimited {
  public:
    explicit StartsLimited(int count) { WorkerThread::LimitStarts(count); }
    // Lifts the limit altogether rather than restoring an earlier one, so two of these must not
    // overlap. It also runs when an exception leaves the scope, which keeps the limit from
    // reaching later tests.
    ~StartsLimited() { WorkerThread::LimitStarts(-1); }
    // A copy would lift the limit when it goes, while the first still lives.
    StartsLimited(const StartsLimited&) = delete;
    StartsLimited& operator=(const StartsLimited&) = delete;
};

class InTasks : public ::testing::TestWithParam<ModelsCase> {};

// The one-thread merge from disk sets what is right. For each of the 8 task sizes, 2 thread counts
// and 3 numbers of started workers, 48 rounds a case, three merges are held against it: from disk,
// from memory, and from memory with geometry.
TEST_P(InTasks, giveTheOneThreadMergesDocumentOrFailure) {
    const ModelsCase& c = GetParam();
    TempFolder folder;
    std::vector<std::string> names;
    MemoryOpener memory;
    for (size_t k = 0; k < c.models.size(); ++k) {
        names.push_back("m" + std::to_string(100 + k) + ".obj");
        folder.Write(names.back(), c.models[k]);
        memory.files[PathInFolder(folder.Path(), names.back())] = c.models[k];
    }
    const Outcome oneThread = MergeFiles(folder.Path(), names, {1, size_t{1} << 20});
    Mesh oneThreadMesh;
    MergeOptions oneThreadGeometry{1, size_t{1} << 20};
    oneThreadGeometry.geometry = &oneThreadMesh;
    EXPECT_TRUE(MergeFiles(folder.Path(), names, oneThreadGeometry).document == oneThread.document);
    // Compares two booleans: exactly one of document and failure may be empty. A case giving
    // neither or both would prove nothing in the loops below.
    ASSERT_NE(oneThread.document.empty(), oneThread.failure.empty());
    for (const size_t taskSize : kTaskSizes) {
        for (const int threads : {2, 5}) {
            // Workers that cannot be started leave the work to fewer, or to
            // the calling thread alone.
            for (const int started : {threads, 1, 0}) {
                SCOPED_TRACE("tasks of " + std::to_string(taskSize) + " bytes on " +
                             std::to_string(threads) + " threads, " + std::to_string(started) +
                             " of them started");
                const StartsLimited limit(started == threads ? -1 : started);
                const MergeOptions options{threads, taskSize};
                const Outcome files = MergeFiles(folder.Path(), names, options);
                EXPECT_EQ(files.failure, oneThread.failure);
                EXPECT_TRUE(files.document == oneThread.document);
                EXPECT_EQ(files.counts, oneThread.counts);
                const Outcome inMemory = MergeFiles(folder.Path(), names, options, memory);
                EXPECT_EQ(inMemory.failure, oneThread.failure);
                EXPECT_TRUE(inMemory.document == oneThread.document);
                // Asking for the geometry changes nothing of the document, and
                // gives the one thread's geometry.
                Mesh mesh;
                MergeOptions withGeometry = options;
                withGeometry.geometry = &mesh;
                const Outcome asked = MergeFiles(folder.Path(), names, withGeometry, memory);
                EXPECT_EQ(asked.failure, oneThread.failure);
                EXPECT_TRUE(asked.document == oneThread.document);
                if (asked.failure.empty()) {
                    EXPECT_TRUE(testing::FlatMesh(mesh) == testing::FlatMesh(oneThreadMesh));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InTasks, ::testing::ValuesIn(kModels),
                         [](const auto& p) { return std::string(p.param.name); });

// The first model counts 2/2: the vn record and the commented face are left out, and the last face
// counts though no line end follows. The empty model is told as 0/0, and in the third a lone CR
// ends a record, giving 3/1. When d.obj fails, only the counts of a.obj have been heard.
TEST(ModelMerged, countsEachModelsVertexAndFaceRecordsUpToTheFailure) {
    TempFolder folder;
    folder.Write("a.obj", "v 1\r\nvn 1\r\nv 2\r\n# f 1 1 1\r\nf 1 2 1\r\nf 2 2 2");
    folder.Write("b.obj", "");
    folder.Write("c.obj", "v " + std::string(300, '9') + "\nv 2\rv 3\nf -1 -2 -3\n");
    folder.Write("d.obj", "v 1\nf 1 2\n");
    for (const MergeOptions& options : {MergeOptions{1, 1 << 20}, MergeOptions{3, 5}}) {
        SCOPED_TRACE(std::to_string(options.threads) + " threads");
        EXPECT_EQ(MergeFiles(folder.Path(), {"a.obj", "b.obj", "c.obj"}, options).counts,
                  "2/2 0/0 3/1 ");
        const Outcome failed = MergeFiles(folder.Path(), {"a.obj", "d.obj"}, options);
        EXPECT_FALSE(failed.failure.empty());
        EXPECT_EQ(failed.counts, "2/2 ");
    }
}

TEST(ModelMerged, smallModelsMergedInBatchesAreToldUpToTheFirstFailureInListOrder) {
    TempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        names.push_back("m" + std::to_string(1000 + i) + ".obj");
        folder.Write(names.back(), i == 299   ? "v 1\nf 1 2 3\n"
                                   : i == 301 ? "v 1\nf x 1 1\n"
                                              : "v 1\nv 2\nf 1 2 -1\n");
    }
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Outcome outcome = MergeFiles(folder.Path(), names, {threads, size_t{1} << 20});
        // The name is 1000 + 299. Reference 2 points past the single vertex as well, yet the
        // message names 3.
        EXPECT_EQ(outcome.failure,
                  "m1299.obj, line 2: face \"f 1 2 3\": vertex reference \"3\" points past the 1 "
                  "vertex of this model");
        std::string counts;
        // Models 0 to 298 come before the failure. Model 300 is good but follows it in the list,
        // so it must not be told even if a worker has already read it.
        for (int i = 0; i < 299; ++i) {
            counts += "2/1 ";
        }
        EXPECT_EQ(outcome.counts, counts);
    }
}

TEST(ReadFailures, areReportedWithTheLineWhereverTheReadFails) {
    struct Row {
        const char* name;
        std::string bytes;
        size_t good;          // bytes read before the failure
        std::string message;  // after the path
    } rows[] = {
        {"BeforeAnyByte", "v 2\nf 1 1 1\n", 0,
         ": cannot be read before its first line: Input/output error"},
        {"OnTheRefillAfterALineEnd", "v 2\nv 3\nf 1 2 1\n", 8,
         ": cannot be read after line 2: Input/output error"},
        {"InsideARecord", "v 2\nv 3\nf 1 2 1\n", 10,
         ": cannot be read after line 2: Input/output error"},
        {"BetweenCrAndLf", "v 2\r\nv 3\r\n", 9,
         ": cannot be read after line 1: Input/output error"},
        {"WithinTheFirstThreeBytes", "v\nv 3\n", 2,
         ": cannot be read before its first line: Input/output error"},
        {"InsideALongDroppedLine", "v 2\n# " + std::string(5000, 'c') + "\nv 3\n", 3000,
         ": cannot be read after line 1: Input/output error"},
        {"InsideALongVertexLine", "v 2\nv " + std::string(5000, '7') + "\r\nv 3\n", 3000,
         ": cannot be read after line 1: Input/output error"},
    };
    TempFolder folder;
    // A good model in front means the failure has to name the second file and count lines from
    // that file's start.
    folder.Write("a.obj", "v 1\nf 1 1 1\n");
    for (const Row& row : rows) {
        folder.Write("b.obj", row.bytes);
        testing::FaultyOpener opener;
        opener.failing = "b.obj";
        opener.fault = testing::FaultyOpener::Fault::Bytes;
        opener.failAfter = row.good;
        for (const MergeOptions& options : {MergeOptions{1, 1 << 20}, MergeOptions{3, 5},
                                            MergeOptions{3, 64}, MergeOptions{3, 1 << 20}}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(options.threads) +
                         " threads, tasks of " + std::to_string(options.chunkBytes));
            const Outcome outcome = MergeFiles(folder.Path(), {"a.obj", "b.obj"}, options, opener);
            EXPECT_EQ(outcome.failure, folder / "b.obj" + row.message);
        }
    }
}

// The stages that both merges run their tasks through, with jobs that end in
// an order of their own: later items' jobs are the quicker ones, so that they
// end first. Every item must be summed and put together in the order it was
// added, each after its own job, and a wake the calling thread waits for must
// never be missed (a missed one hangs the test).
struct Staged {
    int index = 0;
    // Plain flags, set by a job that may run on a worker and read by the calling thread: the test
    // relies on StagedTasks to hand an item back only after its job's writes are visible.
    bool counted = false;
    bool laidOut = false;
};

// Item 0 waits 1050 microseconds, item 6 waits 150 and item 7 not at all; item 8 starts again at
// 1050. Jobs running side by side therefore tend to end out of order.
void Pause(int index) {
    std::this_thread::sleep_for(std::chrono::microseconds((7 - index % 8) * 150));
}

// Feeds 200 items through the stages: a counting job, the summing, a laying-out job, the putting
// together. The loop adds at most one item a turn while the window has room, then steps, and ends
// once all are added and none is left.
TEST(StagedTasks, sumAndPutTogetherInOrderWhateverOrderTheirJobsEndIn) {
    struct Row {
        const char* name;
        int workers;
        int hereEvery;  // every n-th item's jobs run on the calling thread; 0: none
        size_t window;
    };
    const Row rows[] = {
        {"NoWorkers", 0, 0, 8},
        {"OneWorker", 1, 0, 8},
        {"FourWorkers", 4, 0, 8},
        {"FourWorkersSomeHere", 4, 3, 8},
        {"EightWorkersWindowOfTwo", 8, 0, 2},
    };
    constexpr int kItems = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> summed, putTogether;
        bool jobsInOrder = true;
        {
            StagedTasks<Staged> tasks(row.workers);
            const auto here = [&](const Staged& item) {
                return row.hereEvery > 0 && item.index % row.hereEvery == 0;
            };
            int added = 0;
            while (added < kItems || !tasks.empty()) {
                bool moved = false;
                if (added < kItems && tasks.size() < row.window) {
                    auto item = std::make_unique<Staged>();
                    item->index = added++;
                    // Asked before the call, since the item is moved in the same argument list and
                    // could already be gone.
                    const bool now = here(*item);
                    tasks.Add(
                        std::move(item),
                        [](Staged& s) {
                            Pause(s.index);
                            s.counted = true;
                        },
                        now);
                    moved = true;
                }
                // Step stands before the || so that it runs each turn, even when an item has just
                // been added.
                moved = tasks.Step(
                            [&](Staged& s) {
                                jobsInOrder = jobsInOrder && s.counted;
                                summed.push_back(s.index);
                            },
                            [](Staged& s) {
                                // The shift by 3 gives this stage another order: item 4 waits 450
                                // microseconds in the first job and none here, item 5 waits 300
                                // and then 1050.
                                Pause(s.index + 3);
                                s.laidOut = true;
                            },
                            here,
                            [&](Staged& s) {
                                jobsInOrder = jobsInOrder && s.laidOut;
                                putTogether.push_back(s.index);
                            }) ||
                        moved;
                // Waits only when nothing was added and no item moved on; otherwise there may be
                // more to do at once.
                if (!moved) {
                    tasks.Wait();
                }
            }
        }
        std::vector<int> order(kItems);
        for (int i = 0; i < kItems; ++i) {
            order[static_cast<size_t>(i)] = i;
        }
        EXPECT_EQ(summed, order);
        EXPECT_EQ(putTogether, order);
        EXPECT_TRUE(jobsInOrder) << "an item was summed before it was counted, or put "
                                    "together before it was laid out";
    }
}

// A failure where the tasks are put together ends the merge while later
// tasks' jobs are still queued or running: they must end before the tasks go.
TEST(StagedTasks, letTheirJobsEndBeforeTheTasksGoWhenPuttingTogetherThrows) {
    for (int workers : {0, 1, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        int put = 0;
        // The tasks live inside this lambda, so the exception destroys them on its way out, before
        // EXPECT_THROW catches it. Of the 16 items only two have been put together by then, and
        // jobs of the rest may still hold references to theirs.
        const auto run = [&] {
            StagedTasks<Staged> tasks(workers);
            for (int i = 0; i < 16; ++i) {
                auto item = std::make_unique<Staged>();
                item->index = i;
                tasks.Add(
                    std::move(item), [](Staged& s) { Pause(s.index); }, false);
            }
            // There is no exit but the throw: item 2 has to come up for putting together, or the
            // test never ends.
            for (;;) {
                const bool moved =
                    tasks.Step([](Staged&) {},
                               [](Staged& s) {
                                   Pause(s.index);
                                   s.laidOut = true;
                               },
                               [](const Staged&) { return false; },
                               [&](Staged& s) {
                                   if (s.index == 2) {
                                       throw std::runtime_error("the third task failed");
                                   }
                                   ++put;
                               });
                if (!moved) {
                    tasks.Wait();
                }
            }
        };
        EXPECT_THROW(run(), std::runtime_error);
        EXPECT_EQ(put, 2);
    }
}

}  // namespace
}  // namespace tessmoor
