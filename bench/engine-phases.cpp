// SPDX-License-Identifier: MIT
// engine-phases FOLDER OUTPUT
//
// Times the engine's phases on FOLDER's model files: reading records alone,
// renumbering the face records alone (in memory), the whole merge (read, scan
// and renumber) on one thread and on all, and the save to OUTPUT. Prints one
// line per phase.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Stopwatch.h"
#include "merge/KeepAllRecords.h"
#include "merge/Merge.h"
#include "merge/MergeInternals.h"

namespace {

using tessmoor::bench::Clock;
using tessmoor::bench::Seconds;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine-phases FOLDER OUTPUT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const auto names = tessmoor::ListSourceModels(folder);
    const tessmoor::PathSource path = tessmoor::PathsInFolder(folder, names);
    const auto count = static_cast<int32_t>(names.size());
    try {
        // Read: every record of every model, nothing kept.
        auto start = Clock::now();
        // The read phase comes first because the renumber phase depends on it: it supplies both
        // the sample of faces and the total of face bytes that the sample is scaled up to.
        uint64_t bytes = 0, records = 0, faceBytes = 0;
        std::vector<std::string> faces;  // a sample for the renumber phase
        for (int32_t i = 0; i < count; ++i) {
            auto reader = tessmoor::FileSystemOpener().OpenForInput(path(i));
            bytes += static_cast<uint64_t>(reader->Length());
            // Chunks of the merge's task size, cut at their last record end.
            std::vector<char> buffer(size_t{1} << 20);
            size_t used = 0;
            bool modelStart = true;
            for (;;) {
                // The buffer is full only when the last cut found no record end in it, so doubling
                // it is what lets the loop make progress on a very long record.
                if (used == buffer.size()) {
                    buffer.resize(2 * buffer.size());  // a record longer than the buffer
                }
                const size_t got = reader->ReadBytes(buffer.data() + used, buffer.size() - used);
                used += got;
                // A read of 0 bytes means the end of the file. Everything left is then taken, so
                // that a last record without a line end is counted too. Before that, a cut of 0
                // leaves all bytes in place and the loop reads more behind them.
                const size_t cut = got == 0 ? used
                                            : tessmoor::keep::LastRecordEnd(
                                                  buffer.data(), buffer.data() + used, nullptr,
                                                  tessmoor::keep::Continued::No);
                // A byte order mark is three bytes long and is skipped only at the start of a
                // model, so that it does not become part of the first record.
                const char* begin =
                    buffer.data() + (modelStart && std::string_view(buffer.data(), cut)
                                                       .starts_with(tessmoor::kByteOrderMark)
                                         ? 3
                                         : 0);
                tessmoor::keep::ForEachRecord<tessmoor::keep::Continued::No>(
                    begin, buffer.data() + cut, [&](std::string_view record, int64_t) {
                        ++records;
                        if (record.size() >= 2 && record[0] == 'f' && record[1] == ' ') {
                            faceBytes += record.size();
                            if (i == 0) {
                                // Copied, because the buffer is overwritten by the next chunk
                                // while the sample must last until the renumber phase.
                                faces.emplace_back(record);
                            }
                        }
                    });
                // Stays true while nothing has been cut: the model's first bytes are then still at
                // the front of the buffer, waiting to be checked for the mark.
                modelStart = modelStart && cut == 0;
                // Moves the unfinished record to the front, where the next read continues it. With
                // 1,000 bytes used and a cut at 940, the last 60 move and used becomes 60. The two
                // ranges may overlap, hence memmove.
                std::memmove(buffer.data(), buffer.data() + cut, used - cut);
                used -= cut;
                // Tested only after the records were handled, since the last pass may still hold
                // the file's final record.
                if (got == 0) {
                    break;
                }
            }
        }
        const double read = Seconds(start);

        // Renumber: the first model's faces, scaled to all face bytes.
        std::string out;
        uint64_t sampleBytes = 0;
        start = Clock::now();
        for (const auto& face : faces) {
            // Emptied but not recreated, so the string's storage can be reused from face to face.
            out.clear();
            tessmoor::AppendRenumberedFace(out, face, 123456, 0);
            sampleBytes += face.size();
        }
        const double renumberSample = Seconds(start);
        // Scaled by bytes, not by number of faces: 0.05 s for a 10 MB sample of 80 MB of faces
        // gives 0.4 s. Without a sample there is nothing to divide by, and the estimate is 0.
        const double renumber = sampleBytes ? renumberSample * static_cast<double>(faceBytes) /
                                                  static_cast<double>(sampleBytes)
                                            : 0;

        tessmoor::MergeObserver quiet;
        start = Clock::now();
        tessmoor::MergeSourceModels(count, path, quiet, tessmoor::FileSystemOpener(), {1});
        const double oneThread = Seconds(start);
        start = Clock::now();
        // This document is kept, as the save and the size figures below need it.
        const auto document = tessmoor::MergeSourceModels(count, path, quiet);
        const double merge = Seconds(start);

        start = Clock::now();
        tessmoor::SaveMergedDocument(argv[2], document);
        const double save = Seconds(start);

        const double mb = static_cast<double>(bytes) / 1e6;
        std::printf("input      %.0f MB in %d files, %llu records\n", mb, count,
                    static_cast<unsigned long long>(records));
        std::printf("output     %.0f MB (%.0f MB held in memory)\n",
                    static_cast<double>(document.Size()) / 1e6,
                    static_cast<double>(document.StorageBytes()) / 1e6);
        std::printf("read       %.2f s  %.0f MB/s\n", read, mb / read);
        std::printf("renumber   %.2f s  (faces alone, estimated from the first model)\n", renumber);
        // The scan is never timed by itself: 2.0 s for the merge, 0.5 s for reading and 0.4 s for
        // renumbering leave 1.1 s. As the parts are measured separately and one is an estimate, a
        // small negative result is possible.
        std::printf("scan       %.2f s  (one-thread merge minus read minus renumber)\n",
                    oneThread - read - renumber);
        std::printf("merge      %.2f s  %.0f MB/s on one thread\n", oneThread, mb / oneThread);
        std::printf("merge      %.2f s  %.0f MB/s on %d threads\n", merge, mb / merge,
                    tessmoor::MachineThreads());
        std::printf("write      %.2f s  %.0f MB/s of output\n", save,
                    static_cast<double>(document.Size()) / 1e6 / save);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
