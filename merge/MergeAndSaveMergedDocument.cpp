// SPDX-License-Identifier: MIT
// The merge that saves as it goes. The vertex section stands before every
// face, so a writer that only appends holds the group section until the
// vertex section is written, or, once that is too much to hold, reads the
// models twice: the first pass writes the vertex section, the second the
// group section. The second pass must see the bytes the first one saw: each
// model's length and a digest of its bytes are taken in both and compared.
#include <bit>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "DocumentOutput.h"
#include "Merge.h"
#include "MergeInternals.h"
#include "QueuedOutput.h"

namespace tessmoor {

namespace {

constexpr std::string_view kChanged = kChangedWhileRead;

// A 64-bit digest of a byte stream, the same however the stream is cut into
// pieces: four lanes over 32-byte blocks, so that it keeps pace with the
// reads. It tells a changed file from an unchanged one; it is no defence
// against a file made to collide.
class Digest {
  public:
    void Add(const char* data, size_t size) {
        total_ += size;
        if (carried_ > 0) {
            const size_t take = std::min(size, kBlock - carried_);
            std::memcpy(carry_ + carried_, data, take);
            carried_ += take;
            data += take;
            size -= take;
            if (carried_ < kBlock) {
                return;
            }
            Block(carry_);
            carried_ = 0;
        }
        for (; size >= kBlock; data += kBlock, size -= kBlock) {
            Block(data);
        }
        std::memcpy(carry_, data, size);
        carried_ = size;
    }

    uint64_t Value() const {
        uint64_t value = total_;
        for (uint64_t lane : lanes_) {
            value = Mix(value ^ lane);
        }
        for (size_t i = 0; i < carried_; ++i) {
            value = Mix(value ^ static_cast<unsigned char>(carry_[i]));
        }
        return value;
    }

  private:
    static constexpr size_t kBlock = 32;
    static constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ULL;

    static uint64_t Mix(uint64_t x) {  // splitmix64's finalizer
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    }

    void Block(const char* data) {
        for (size_t lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, data + 8 * lane, sizeof word);
            lanes_[lane] = std::rotl((lanes_[lane] ^ word) * kPrime, 31);
        }
    }

    uint64_t lanes_[4] = {1, 2, 3, 4};
    char carry_[kBlock] = {};
    size_t carried_ = 0;
    uint64_t total_ = 0;
};

// What a pass saw of one model.
struct Seen {
    std::string path;
    int64_t length = 0;
    std::optional<uint64_t> digest;  // once the model is read to its end and closed
};

// Passes the engine's reads through, taking each model's digest on the way.
// The merge opens the models one at a time, in list order, so the n-th open
// is model n.
class DigestingOpener final : public SourceOpener {
  public:
    DigestingOpener(SourceOpener& opener, std::vector<Seen>& seen) : opener_(opener), seen_(seen) {}

    std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
        std::unique_ptr<RecordReader> reader = opener_.OpenForInput(path);
        seen_.push_back({path, reader->Length(), std::nullopt});
        return std::make_unique<Reader>(std::move(reader), seen_.back().digest);
    }

  private:
    class Reader final : public RecordReader {
      public:
        Reader(std::unique_ptr<RecordReader> reader, std::optional<uint64_t>& digest)
            : reader_(std::move(reader)), result_(digest) {}

        int64_t Length() const override { return reader_->Length(); }
        int64_t Position() const override { return reader_->Position(); }
        void Close() override {
            if (!closed_) {
                closed_ = true;
                result_ = digest_.Value();
            }
            reader_->Close();
        }
        size_t ReadBytes(char* out, size_t count) override {
            const size_t got = reader_->ReadBytes(out, count);
            digest_.Add(out, got);
            return got;
        }

      private:
        std::unique_ptr<RecordReader> reader_;
        Digest digest_;
        std::optional<uint64_t>& result_;
        bool closed_ = false;
    };

    SourceOpener& opener_;
    std::vector<Seen>& seen_;  // reserved by the caller: references into it stay valid
};

MergeError Changed(const std::string& path, int64_t line = 0) {
    MergeError error(MergeErrorKind::Read, std::string(kChanged));
    if (line > 0) {
        error.SetRecord(line, {});
    }
    error.SetFile(path);
    return error;
}

// The second pass's observer: each model as long as in the first pass, and
// read to the same digest once merged.
class SamePass final : public MergeObserver {
  public:
    SamePass(const std::vector<Seen>& first, const std::vector<Seen>& second)
        : first_(first), second_(second) {}

    void ModelStarting(int32_t listIndex) override { model_ = static_cast<size_t>(listIndex); }
    void ModelOpened(int64_t length) override {
        if (length != first_[model_].length) {
            throw Changed(first_[model_].path);
        }
    }
    void ModelMerged(int64_t /*vertices*/, int64_t /*faces*/) override {
        if (model_ >= second_.size() || !second_[model_].digest ||
            second_[model_].digest != first_[model_].digest) {
            throw Changed(first_[model_].path);
        }
    }

  private:
    const std::vector<Seen>& first_;
    const std::vector<Seen>& second_;
    size_t model_ = 0;
};

// The first pass: writes the vertex section as the merge joins it and holds
// the group section while it fits in `held` bytes of storage.
class FirstPass final : public SectionSink {
  public:
    FirstPass(QueuedOutput& output, uint64_t held) : output_(output), held_(held) {}

    void Take(MergedDocument& vertexText, MergedDocument& groupText) override {
        output_.Write(std::move(vertexText));
        vertexText.Clear();
        if (holding_) {
            groups_.Append(groupText);
            if (groups_.StorageBytes() > held_) {
                holding_ = false;
                groups_.Clear();
            }
        }
        groupText.Clear();
    }

    bool NeedsGroups() const override { return holding_; }

    // The whole group section, when it was held.
    MergedDocument* Groups() { return holding_ ? &groups_ : nullptr; }

  private:
    QueuedOutput& output_;
    uint64_t held_;
    bool holding_ = true;
    MergedDocument groups_;
};

// The second pass: writes the group section and drops the vertex section.
class SecondPass final : public SectionSink {
  public:
    explicit SecondPass(QueuedOutput& output) : output_(output) {}

    void Take(MergedDocument& vertexText, MergedDocument& groupText) override {
        output_.Write(std::move(groupText));
        vertexText.Clear();
        groupText.Clear();
    }

  private:
    QueuedOutput& output_;
};

}  // namespace

void MergeAndSaveMergedDocument(int32_t modelCount, const PathSource& pathSource,
                                MergeObserver& observer, OutputFile& output, SourceOpener& opener,
                                const MergeOptions& options, uint64_t heldBytes) {
    const int workers = WorkersFor(options);
    std::vector<Seen> first;
    std::vector<Seen> second;
    first.reserve(static_cast<size_t>(modelCount));
    second.reserve(static_cast<size_t>(modelCount));
    AsSave(output, [&] {
        QueuedOutput out(output, observer);
        out.Write(kHeaderLine);
        DigestingOpener firstReading(opener, first);
        FirstPass vertices(out, heldBytes);
        MergeInTasks(modelCount, pathSource, observer, firstReading, workers, options, &vertices);
        observer.SaveOpened(-1, out.Position());
        if (MergedDocument* groups = vertices.Groups()) {
            out.Write(std::move(*groups));
        } else {
            try {
                DigestingOpener reading(opener, second);
                SecondPass writer(out);
                SamePass same(first, second);
                MergeOptions again = options;
                again.geometry = nullptr;  // laid out in the first pass
                MergeInTasks(
                    modelCount,
                    [&first](int32_t listIndex) {
                        return first[static_cast<size_t>(listIndex)].path;
                    },
                    same, reading, workers, again, &writer, SectionText::GroupsOnly);
            } catch (MergeError& error) {
                // A model that read without a failure the first time and with
                // one now has changed; a failing read or open says what it says.
                if (error.Kind() != MergeErrorKind::Read && error.Kind() != MergeErrorKind::Open) {
                    throw Changed(error.File(), error.Line());
                }
                throw;
            }
        }
        out.Write("\r\n\r\n");  // the document's closing line end, then the saved form's
        out.Close();
    });
}

}  // namespace tessmoor
