// SPDX-License-Identifier: MIT
// The opener that reads models ahead of the merge: the merge through it gives
// what the merge without it gives, bytes and refusals alike, and it reads no
// further ahead than its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "platform/ReadAhead.h"
#include "platform/WorkerThread.h"

namespace tessmoor {
namespace {

// How a model of the double fails.
enum class Fault {
    None,
    Open,     // cannot be opened (EACCES)
    Midway,   // a read error (EIO) after its first 20 bytes
    Shrunk,   // holds fewer bytes than the length it had when opened
    Missing,  // not there
    Nul,      // a NUL byte without a wide mark
    BadFace,  // a face past its model's vertices
    Library,  // names a material library that is not there (no failure)
};

// Models in memory, opened from several threads at once, failing as set;
// counts the opens and the models open now.
class Models final : public SourceOpener {
  public:
    Models(size_t count, std::map<size_t, Fault> faults, size_t padding = 0) {
        for (size_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            std::string text = "v " + n + " 0 0\nv 0 " + n + " 0\nv 0 0 " + n + "\nf 1 2 3\n";
            text += std::string(padding, '#') + (padding > 0 ? "\n" : "");
            const auto fault = faults.find(i);
            const Fault kind = fault == faults.end() ? Fault::None : fault->second;
            if (kind == Fault::Nul) {
                text[5] = '\0';
            } else if (kind == Fault::BadFace) {
                text += "f 1 2 9\n";
            } else if (kind == Fault::Library) {
                text = "mtllib none.mtl\n" + text;
            }
            paths.push_back("models/m" + n + ".obj");
            if (kind != Fault::Missing) {
                files_[paths.back()] = {std::move(text), kind};
            }
        }
    }

    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        const auto found = files_.find(path);
        if (found == files_.end()) {
            throw FileError(path, SystemReason(ENOENT));
        }
        const auto& [text, fault] = found->second;
        if (fault == Fault::Open) {
            throw FileError(path, SystemReason(EACCES));
        }
        // Past `openLimit` files open at once an open fails, as past the
        // process's limit of open files.
        if (++open > openLimit && openLimit > 0) {
            --open;
            throw FileError(path, SystemReason(EMFILE));
        }
        ++opens;
        const size_t good = fault == Fault::Midway   ? 20
                            : fault == Fault::Shrunk ? text.size() - 7
                                                     : text.size();
        return std::make_unique<Reader>(
            ReadRecordsFrom(path, std::make_unique<Source>(path, text, good, fault),
                            static_cast<int64_t>(text.size())),
            open);
    }

    std::vector<std::string> paths;
    std::atomic<int> opens{0};
    std::atomic<int> open{0};  // opened and not yet closed
    int openLimit = 0;         // files open at once at most (0: any)

  private:
    // The bytes of a model up to `good`, then a read error or the end.
    class Source final : public ByteSource {
      public:
        Source(std::string path, const std::string& text, size_t good, Fault fault)
            : path_(std::move(path)), text_(text), good_(good), fault_(fault) {}
        size_t Read(char* out, size_t count) override {
            if (at_ >= good_ && fault_ == Fault::Midway) {
                throw FileError(path_, SystemReason(EIO));
            }
            const size_t step = std::min(count, good_ - at_);
            std::memcpy(out, text_.data() + at_, step);
            at_ += step;
            return step;
        }

      private:
        std::string path_;
        const std::string& text_;
        size_t good_;
        Fault fault_;
        size_t at_ = 0;
    };

    class Reader final : public RecordReader {
      public:
        Reader(std::unique_ptr<RecordReader> inner, std::atomic<int>& open)
            : inner_(std::move(inner)), open_(open) {}
        ~Reader() override { Close(); }
        size_t ReadBytes(char* out, size_t count) override { return inner_->ReadBytes(out, count); }
        int64_t Length() const override { return inner_->Length(); }
        int64_t Position() const override { return inner_->Position(); }
        void Close() override {
            if (!closed_) {
                closed_ = true;
                --open_;
                inner_->Close();
            }
        }

      private:
        std::unique_ptr<RecordReader> inner_;
        std::atomic<int>& open_;
        bool closed_ = false;
    };

    std::map<std::string, std::pair<std::string, Fault>> files_;
};

// What a merge ends with: its bytes, or its refusal.
using Outcome = std::variant<std::string, std::string>;
enum class Mode { Default, KeepAll };

Outcome MergeThrough(Mode mode, Models& models, SourceOpener& opener) {
    const auto count = static_cast<int32_t>(models.paths.size());
    const PathSource paths = [&](int32_t i) { return models.paths[static_cast<size_t>(i)]; };
    try {
        if (mode == Mode::KeepAll) {
            return Outcome(
                std::in_place_index<0>,
                MergeKeepingAll(count, paths, NoProgress(), {}, opener).model.ToString());
        }
        return Outcome(std::in_place_index<0>,
                       MergeSourceModels(count, paths, NoProgress(), opener).ToString());
    } catch (const MergeError& error) {
        return Outcome(std::in_place_index<1>, error.Message());
    }
}

constexpr size_t kModels = 60;

struct Case {
    const char* name;
    std::map<size_t, Fault> faults;
    int threadStarts;   // threads that may start (-1: any)
    int openLimit = 0;  // files open at once at most (0: any)
};

TEST(ReadAhead, mergesAndRefusesAsTheMergeWithoutItInListOrderAndLeavesNothingOpen) {
    const std::vector<Case> cases = {
        {"every model good", {}, -1},
        {"models name a missing library", {{0, Fault::Library}, {30, Fault::Library}}, -1},
        {"one fails to open", {{17, Fault::Open}}, -1},
        {"one fails midway", {{17, Fault::Midway}}, -1},
        {"one shrinks while read", {{17, Fault::Shrunk}}, -1},
        {"one is missing", {{17, Fault::Missing}}, -1},
        {"one is not text", {{17, Fault::Nul}}, -1},
        {"the first model fails", {{0, Fault::Midway}}, -1},
        {"the last model fails", {{kModels - 1, Fault::Open}}, -1},
        {"several fail: the first in the list counts",
         {{40, Fault::Open}, {9, Fault::Shrunk}, {12, Fault::Missing}, {30, Fault::Midway}},
         -1},
        {"a bad face before a later read failure", {{5, Fault::BadFace}, {6, Fault::Midway}}, -1},
        {"no thread starts", {{17, Fault::Midway}}, 0},
        {"one file open at a time at most", {}, -1, 1},
        {"one file open at a time at most, one missing", {{17, Fault::Missing}}, -1, 1},
    };
    // Models of 150 bytes, read ahead whole, or taken for models too long
    // for that, which open ahead and are read at their turn.
    struct Form {
        const char* name;
        ReadAheadBounds bounds;
    };
    const std::vector<Form> forms = {
        {"whole", {.threads = 2}},
        {"too long to read whole", {.wholeBytes = 64, .threads = 2}},
    };
    for (const Case& c : cases) {
        for (const Form& form : forms) {
            for (const Mode mode : {Mode::Default, Mode::KeepAll}) {
                SCOPED_TRACE(std::string(c.name) + ", " + form.name +
                             (mode == Mode::KeepAll ? ", keeping all" : ""));
                Models models(kModels, c.faults, 100);
                models.openLimit = c.openLimit;
                const Outcome expected = MergeThrough(mode, models, models);
                const int opens = models.opens.exchange(0);
                WorkerThread::LimitStarts(c.threadStarts);
                {
                    ReadAheadOpener ahead(models, models.paths, form.bounds);
                    // A second merge through the same opener reads the list again.
                    for (int pass = 0; pass < 2; ++pass) {
                        EXPECT_EQ(MergeThrough(mode, models, ahead), expected) << "pass " << pass;
                    }
                }
                WorkerThread::LimitStarts(-1);
                EXPECT_EQ(models.open.load(), 0);
                const bool fails = std::any_of(c.faults.begin(), c.faults.end(), [](const auto& f) {
                    return f.second != Fault::Library;
                });
                if (!fails) {  // each row fails as it says
                    EXPECT_EQ(expected.index(), 0u);
                    if (c.openLimit == 0) {
                        EXPECT_EQ(models.opens, 2 * opens) << "one open a model and pass";
                    }
                } else {
                    EXPECT_EQ(expected.index(), 1u);
                }
            }
        }
    }
}

// Waits until the opens stop growing, for a read-ahead that has filled its
// room; returns them.
int SettledOpens(const Models& models) {
    int seen = -1;
    for (int quiet = 0; quiet < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = models.opens;
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    return seen;
}

TEST(ReadAhead, readsNoFurtherAheadThanItsBoundsAndGoesOnAsTheMergeTakesModels) {
    struct Bound {
        const char* name;
        ReadAheadBounds bounds;
        size_t padding;  // bytes a model holds beyond its four records
        int most;        // models opened ahead at most
    };
    // Models of a little more than 1,000 bytes against 5,000: five held, and
    // each of the two threads may be reading one more batch of at most
    // 5,000 / 8 bytes (one model each).
    const std::vector<Bound> rows = {
        {"models", {.models = 10, .threads = 2}, 0, 10},
        {"bytes", {.models = 100, .bytes = 5000, .threads = 2}, 1000, 5 + 2},
    };
    for (const Bound& row : rows) {
        SCOPED_TRACE(row.name);
        Models models(400, {}, row.padding);
        ReadAheadOpener ahead(models, models.paths, row.bounds);
        EXPECT_EQ(models.opens, 0) << "nothing is read before the merge asks";
        std::unique_ptr<RecordReader> first = ahead.OpenForInput(models.paths[0]);
        EXPECT_LE(SettledOpens(models) - 1, row.most);
        first.reset();
        for (size_t i = 1; i < 200; ++i) {
            ahead.OpenForInput(models.paths[i]);
        }
        const int opens = SettledOpens(models);
        EXPECT_GE(opens, 200);
        EXPECT_LE(opens - 200, row.most);
    }
}

TEST(ReadAhead, aMergeThatStopsEarlyReadsNoMoreThanTheBoundPastWhatItAskedFor) {
    Models models(5000, {{3, Fault::BadFace}});
    const Outcome expected = MergeThrough(Mode::KeepAll, models, models);
    ASSERT_EQ(expected.index(), 1u);
    EXPECT_NE(std::get<1>(expected).find("m3.obj"), std::string::npos) << std::get<1>(expected);
    const int asked = models.opens.exchange(0);
    ReadAheadOpener ahead(models, models.paths, {.models = 16, .threads = 2});
    EXPECT_EQ(MergeThrough(Mode::KeepAll, models, ahead), expected);
    EXPECT_LE(SettledOpens(models), asked + 16);
    // A path outside the list, or out of its turn, opens through the inner
    // opener then and there.
    const int before = models.opens;
    EXPECT_EQ(ReadToEnd(*ahead.OpenForInput(models.paths[4000])).substr(0, 6), "v 4000");
    EXPECT_EQ(models.opens, before + 1);
    EXPECT_THROW(ahead.OpenForInput("models/none.obj"), FileError);
}

}  // namespace
}  // namespace tessmoor
