// SPDX-License-Identifier: MIT
// The process-wide settings that make the limits a user may set on a process
// (ulimit -v, ulimit -f) end in a message instead of in a signal, and that keep
// the address space near what the program really uses. Plain C++ (no Qt).
#pragma once

namespace tessmoor {

// Call first thing in main(), before any thread is started:
//  - A write past the file-size limit fails with EFBIG ("File too large"),
//    as a full disk fails, where the system would otherwise end the process
//    with SIGXFSZ, leaving no message and, where the temporary had a name,
//    the temporary file.
//  - The limit of open files is raised to the most the user may set: files
//    saved together each hold one until they take their names.
//  - The allocator keeps one arena for all threads: by default each thread
//    that allocates gets an arena of its own, which takes 64 MB of address
//    space (and counts against ulimit -v) however little it holds. The large
//    buffers of the merge are mapped on their own, so the threads hardly
//    wait for the one arena.
void PrepareForLimits();

}  // namespace tessmoor
