// SPDX-License-Identifier: MIT
// The threads Qt paints large areas with, started while there is memory.
#pragma once

namespace tessmoor {

// Qt's raster painting hands parts of a large fill to the global thread pool
// and waits for them; when the pool cannot start a thread (an address-space
// limit, no memory for a stack), the part never runs and the window hangs in
// its paint. This starts every thread of the pool now, with small stacks, and
// keeps them: later paints never need a new one. Call once, after the
// QApplication is made.
void StartPaintThreads();

}  // namespace tessmoor
