// SPDX-License-Identifier: MIT
// The program's start-up module.
#pragma once

#include <memory>

#include "window/frmMain.h"

namespace tessmoor {

// Gives the window its placement: restored when it loads, saved when it unloads.
void WirePlacement(frmMain& window);

class Module1 {
  public:
    // The one main window. Set once by Main and never cleared; it does not keep
    // the program running once the window has closed.
    std::unique_ptr<frmMain> fMainForm;

    // The start-up routine: creates the main window, keeps it and shows it,
    // modeless. Showing loads it, so it is first seen at its restored place.
    void Main();
};

}  // namespace tessmoor
