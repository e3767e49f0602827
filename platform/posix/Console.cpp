// SPDX-License-Identifier: MIT
#include "platform/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tessmoor::console {

void PrepareStandardStreams() {
    ::signal(SIGPIPE, SIG_IGN);
    // A stream that was closed would be the next file opened, and a message
    // meant for standard error would land in the saved file. Each takes
    // /dev/null opened the wrong way round instead, so that a use still fails.
    for (const int fd : {0, kOutput, kError}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

int EndForGoneReader() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
    return 1;
}

bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}

size_t Columns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

ptrdiff_t WriteSome(int fd, const char* data, size_t size) {
    for (;;) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote >= 0 || errno != EINTR) {
            return wrote;
        }
    }
}

void Show(int fd, std::string_view text) {
    while (!text.empty()) {
        const ptrdiff_t wrote = WriteSome(fd, text.data(), text.size());
        if (wrote <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(wrote));
    }
}

}  // namespace tessmoor::console
