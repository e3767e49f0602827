// SPDX-License-Identifier: MIT
#include "RemoveOnSignal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tessmoor {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;

enum SlotState : int { kFree, kFilling, kArmed };

// Fixed storage: the handler may neither allocate nor take a lock. The state
// is a lock-free atomic, so the handler sees a name only once it is whole.
struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot slots[kSlots];

extern "C" void RemoveArmed(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kArmed) {
            ::unlink(slot.path);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    // Blocked until the handler returns, then delivered with the default
    // action.
    ::raise(signal);
}

void SignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (const int signal : kSignals) {
        sigaddset(&set, signal);
    }
}

// Installs the handler for each signal that still has its default action;
// checked on every arming, since a child may have reset it.
void Install() {
    for (const int signal : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction ours {};
        ours.sa_handler = RemoveArmed;
        SignalSet(ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        ::sigaction(signal, &ours, nullptr);
    }
}

}  // namespace

int RemoveOnSignal(const std::string& path) {
    if (path.size() >= kPathBytes) {
        return -1;
    }
    Install();
    for (int ticket = 0; ticket < kSlots; ++ticket) {
        int expected = kFree;
        if (slots[ticket].state.compare_exchange_strong(expected, kFilling,
                                                        std::memory_order_acquire)) {
            std::memcpy(slots[ticket].path, path.c_str(), path.size() + 1);
            slots[ticket].state.store(kArmed, std::memory_order_release);
            return ticket;
        }
    }
    return -1;
}

void KeepOnSignal(int ticket) {
    if (ticket >= 0 && ticket < kSlots) {
        slots[ticket].state.store(kFree, std::memory_order_release);
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t set;
    SignalSet(set);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace tessmoor
