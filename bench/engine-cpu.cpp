// SPDX-License-Identifier: MIT
// engine-cpu [--threads N] FOLDER OUTPUT
//
// Processor time of the engine on FOLDER's model files: the merge (on N
// threads; default: as many as the process may use; 1: the calling thread
// alone), then the save of its document to OUTPUT, then the release of the
// document. Prints, per phase, user and system seconds of the whole process
// (every thread, the save's write-back included, from getrusage) and the
// seconds of both together per GB of input. One merge per run, so that no
// phase finds memory that an earlier one left behind: bench/engine_bench.py
// --cpu-per-gb runs it several times and takes medians.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "merge/Merge.h"

namespace {

struct Cpu {
    double user = 0;
    double system = 0;
};

Cpu Now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

void Report(const char* phase, const Cpu& from, const Cpu& to, double gigabytes) {
    const double user = to.user - from.user;
    const double system = to.system - from.system;
    std::printf("%-8s user %.3f  sys %.3f  cpu %.3f s  %.3f cpu-s/GB\n", phase, user, system,
                user + system, (user + system) / gigabytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    int threads = 0;
    if (arguments.size() == 5 && arguments[1] == "--threads") {
        threads = std::atoi(arguments[2].c_str());
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: engine-cpu [--threads N] FOLDER OUTPUT\n");
        return 2;
    }
    try {
        const std::string& folder = arguments[1];
        const std::vector<std::string> names = tessmoor::ListSourceModels(folder);
        const tessmoor::PathSource path = tessmoor::PathsInFolder(folder, names);
        int64_t bytes = 0;
        for (int32_t i = 0; i < static_cast<int32_t>(names.size()); ++i) {
            bytes += tessmoor::FileSystemOpener().OpenForInput(path(i))->Length();
        }
        const double gigabytes = static_cast<double>(bytes) / 1e9;

        tessmoor::MergeObserver quiet;
        tessmoor::MergeOptions options;
        options.threads = threads;
        const Cpu start = Now();
        std::optional<tessmoor::MergedDocument> document = tessmoor::MergeSourceModels(
            static_cast<int32_t>(names.size()), path, quiet, tessmoor::FileSystemOpener(), options);
        const Cpu merged = Now();
        tessmoor::SaveMergedDocument(arguments[2], *document);
        const Cpu saved = Now();
        document.reset();
        const Cpu released = Now();

        std::printf("input    %.0f MB in %zu files; merge on %d threads\n", gigabytes * 1e3,
                    names.size(), threads > 0 ? threads : tessmoor::MachineThreads());
        Report("merge", start, merged, gigabytes);
        Report("save", merged, saved, gigabytes);
        Report("release", saved, released, gigabytes);
        Report("total", start, released, gigabytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
