// SPDX-License-Identifier: MIT
#include "platform/qt/DialogSeam.h"

namespace tessmoor {

namespace {
// Dialogs run on the one user-interface thread, so a plain pointer serves.
DialogSeam* installed = nullptr;
}  // namespace

void InstallDialogSeam(DialogSeam* seam) {
    installed = seam;
}

DialogSeam* InstalledDialogSeam() {
    return installed;
}

}  // namespace tessmoor
