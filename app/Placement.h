// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace tessmoor {

// The Load handler of the main window: restores its placement before it is first shown.
void RestorePlacement(QWidget& window);

// The second half of its Unload handler: saves the placement unless minimized.
void SavePlacement(const QWidget& window);

}  // namespace tessmoor
