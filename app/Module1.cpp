// SPDX-License-Identifier: MIT
#include "app/Module1.h"

#include "app/Placement.h"

namespace tessmoor {

void WirePlacement(frmMain& window) {
    window.loadHook = RestorePlacement;
    window.unloadHook = SavePlacement;
}

void Module1::Main() {
    fMainForm = std::make_unique<frmMain>();
    // The hooks must be in place before show(), which loads the window and so runs the load hook.
    WirePlacement(*fMainForm);
    fMainForm->show();
}

}  // namespace tessmoor
