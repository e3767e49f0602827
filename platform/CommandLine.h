// SPDX-License-Identifier: MIT
// A program's arguments as the file layer takes paths.
#pragma once

#include <string>
#include <vector>

namespace tessmoor {

// argv[0] to argv[argc - 1]: on POSIX the bytes given; on Windows UTF-8 of the
// system's UTF-16 command line, since main()'s arguments pass through the ANSI
// code page, which cannot hold most names.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace tessmoor
