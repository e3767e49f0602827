// SPDX-License-Identifier: MIT
// Temporary files removed when the process is ended by SIGTERM, SIGHUP or
// SIGINT, so that a save cut short leaves nothing behind.
//
// The handler does only what is safe in a signal handler: it unlinks every
// armed name, restores the signal's default action and raises the signal again,
// so that the process still ends as the signal meant. A signal that is ignored,
// or handled by someone else, is left alone.
#pragma once

#include <signal.h>

#include <string>

namespace tessmoor {

// Arms removal of `path` and returns a ticket for KeepOnSignal, or -1 when the
// path cannot be armed (too long, or too many armed at once).
int RemoveOnSignal(const std::string& path);
// Disarms a ticket from RemoveOnSignal; -1 is ignored.
void KeepOnSignal(int ticket);

// Holds those signals back on this thread while it lives, so that a file can
// be created and armed as one step.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

}  // namespace tessmoor
