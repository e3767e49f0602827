// merge-folder [--threads N] FOLDER OUTPUT
//
// Merges FOLDER's model files, listed as the window lists them, and saves the
// merged model document to OUTPUT exactly as the window saves it. Exit 0 on
// success; on failure prints the window's message to stderr, exits 1 and
// leaves OUTPUT as it was. --threads N shares the merge out to N threads (1:
// the calling thread alone; default: as many as the process may run on).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "merge/Merge.h"

int main(int argc, char** argv) {
    tessmoor::MergeOptions options;
    if (argc == 5 && std::strcmp(argv[1], "--threads") == 0) {
        options.threads = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: merge-folder [--threads N] FOLDER OUTPUT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string output = argv[2];
    try {
        const std::vector<std::string> names = tessmoor::ListSourceModels(folder);
        tessmoor::MergeObserver quiet;
        const auto document = tessmoor::MergeSourceModels(
            static_cast<int32_t>(names.size()),
            [&](int32_t index) { return folder + "/" + names[static_cast<size_t>(index)]; }, quiet,
            tessmoor::FileSystemOpener(), options);
        tessmoor::SaveMergedDocument(output, document);
    } catch (const tessmoor::MergeError& error) {
        std::fprintf(stderr, "%s\n", error.Message().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
