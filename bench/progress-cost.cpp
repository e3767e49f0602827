// SPDX-License-Identifier: MIT
// progress-cost FOLDER [RUNS]
//
// What the batch command's progress line costs the merge: merges FOLDER's
// models in memory, alternately with no observer and with the progress line
// drawn on a pseudo-terminal, and prints the processor time of each (best and
// median of RUNS) and their ratio. The models are read from the page cache
// after the first run, so the disk plays no part.
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/TerminalProgress.h"
#include "merge/Merge.h"

namespace {

double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: progress-cost FOLDER [RUNS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    int master = -1, terminal = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // The terminal's reader, so that the line never waits for room.
    std::thread reader([master] {
        char buffer[4096];
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
    });
    try {
        const auto names = tessmoor::ListSourceModels(folder);
        const tessmoor::PathSource path = tessmoor::PathsInFolder(folder, names);
        const auto count = static_cast<int32_t>(names.size());
        std::vector<double> quiet, shown;
        uint64_t size = 0;
        for (int run = 0; run <= runs; ++run) {  // run 0 fills the page cache
            for (const bool withProgress : {false, true}) {
                tessmoor::MergeObserver none;
                tessmoor::TerminalProgress progress(terminal, names);
                const double start = ThreadSeconds();
                const auto document = tessmoor::MergeSourceModels(
                    count, path,
                    withProgress ? static_cast<tessmoor::MergeObserver&>(progress) : none);
                const double seconds = ThreadSeconds() - start;
                size = document.Size();
                if (withProgress) {
                    progress.Finish();
                }
                if (run > 0) {
                    (withProgress ? shown : quiet).push_back(seconds);
                }
            }
        }
        const auto best = [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        };
        std::printf("merge of %d models (%.0f MB merged), processor time, %d runs each\n", count,
                    static_cast<double>(size) / 1e6, runs);
        std::printf("no progress           best %.3f s  median %.3f s\n", best(quiet),
                    Median(quiet));
        std::printf("progress on terminal  best %.3f s  median %.3f s\n", best(shown),
                    Median(shown));
        std::printf("ratio                 best %.4f  median %.4f\n", best(shown) / best(quiet),
                    Median(shown) / Median(quiet));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        ::close(terminal);
        reader.join();
        return 1;
    }
    ::close(terminal);
    ::close(master);
    reader.join();
    return 0;
}
