// SPDX-License-Identifier: MIT
// merge-folder [--threads N] [--keep-all] FOLDER OUTPUT
//
// Merges FOLDER's model files, listed as the window lists them, and saves the
// merged model document to OUTPUT exactly as the window saves it. Exit 0 on
// success; on failure prints the window's message to stderr, exits 1 and
// leaves OUTPUT as it was. --threads N shares the merge out to N threads (1:
// the calling thread alone; default: as many as the process may run on).
// --keep-all merges keeping everything and saves the model and its library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "platform/CommandLine.h"
#include "platform/ProcessLimits.h"
#include "platform/ReadAhead.h"

int main(int argc, char** argv) {
    tessmoor::PrepareForLimits();
    std::vector<std::string> arguments = tessmoor::CommandLineArguments(argc, argv);
    tessmoor::MergeOptions options;
    bool keepAll = false;
    if (arguments.size() >= 4 && arguments[1] == "--keep-all") {
        keepAll = true;
        arguments.erase(arguments.begin() + 1);
    }
    if (arguments.size() == 5 && arguments[1] == "--threads") {
        options.threads = std::atoi(arguments[2].c_str());
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: merge-folder [--keep-all] [--threads N] FOLDER OUTPUT\n");
        return 2;
    }
    const std::string& folder = arguments[1];
    const std::string& output = arguments[2];
    try {
        const std::vector<std::string> names = tessmoor::ListSourceModels(folder);
        tessmoor::MergeObserver quiet;
        tessmoor::FolderOpener inFolder(folder);
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back(tessmoor::PathInFolder(folder, name));
        }
        tessmoor::ReadAheadOpener opener(inFolder, std::move(paths));
        if (keepAll) {
            tessmoor::MergeAndSaveKeepingAll(static_cast<int32_t>(names.size()),
                                             tessmoor::PathsInFolder(folder, names), quiet, output,
                                             opener, options);
            return 0;
        }
        const auto document = tessmoor::MergeSourceModels(static_cast<int32_t>(names.size()),
                                                          tessmoor::PathsInFolder(folder, names),
                                                          quiet, opener, options);
        tessmoor::SaveMergedDocument(output, document);
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s\n", tessmoor::FailureMessage().c_str());
        return 1;
    }
    return 0;
}
