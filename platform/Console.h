// SPDX-License-Identifier: MIT
// The batch command's dealings with its standard streams and its terminal,
// which differ between POSIX and Windows. Plain C++ (no Qt).
#pragma once

#include <cstddef>
#include <string_view>

namespace tessmoor::console {

// The descriptors of standard output and standard error.
constexpr int kOutput = 1;
constexpr int kError = 2;

// Sets the standard streams up before anything is written. A reader of
// standard output that goes away must fail the write rather than end the
// program at once, so that the program can clean up (EndForGoneReader ends it
// after that); and standard output carries its bytes as
// they are, with no line ends translated, so that a document written to "-"
// is the saved file's bytes. A standard stream that is closed is opened onto
// a null device that fails every use, so that no file the program opens takes
// its place.
void PrepareStandardStreams();

// Ends the program once a write has found standard output's reader gone, as
// `| head` leaves it, the way cat and grep end then: on POSIX by SIGPIPE,
// without a message. Returns the exit status to use where no signal can end
// it (Windows, or SIGPIPE blocked): 1.
int EndForGoneReader();

// True when `fd` is a terminal (on Windows: a console, not merely a
// character device such as NUL).
bool IsTerminal(int fd);

// The width of the terminal `fd` in columns; 0 when it is not known.
size_t Columns(int fd);

// Writes some of `data` to `fd`, retrying an interrupted call: the count
// written, or -1 with errno saying why.
ptrdiff_t WriteSome(int fd, const char* data, size_t size);

// Writes `text` (UTF-8) to the terminal `fd`, so that it shows as that text.
// A display that fails is no failure of the program: it stops quietly.
void Show(int fd, std::string_view text);

}  // namespace tessmoor::console
