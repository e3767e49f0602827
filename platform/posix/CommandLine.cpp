// SPDX-License-Identifier: MIT
#include "platform/CommandLine.h"

namespace tessmoor {

// Copies all argc arguments byte for byte, argv[0] included, into owning strings.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tessmoor
