// SPDX-License-Identifier: MIT
#include "platform/CommandLine.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/win/WinFiles.h"

namespace tessmoor {

// Takes the arguments from the system's own UTF-16 command line and turns each into UTF-8, falling
// back to argv as it stands when the system cannot split that line.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(win::Utf8(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

}  // namespace tessmoor
