// SPDX-License-Identifier: MIT
// The open-window list: the program's loaded windows in load order, the main
// window at position 0. A window joins when it is first shown (or added on
// load) and leaves when it closes or is destroyed. Dialogs, menus and pop-ups
// are not windows of this list.
#pragma once

#include <QWidget>

namespace tessmoor::Forms {

int Count();
// The window at `position` (from 0); nullptr outside the list.
QWidget* At(int position);
// Adds `window` when it is loaded, before it is first shown; a window that is
// listed already keeps its place.
void Add(QWidget* window);

}  // namespace tessmoor::Forms
