// SPDX-License-Identifier: MIT
// The moving picture of a large mesh: the same surface in far fewer
// triangles, made by clustering its vertices on a grid. Every grid cell that
// holds vertices of a part becomes one vertex of that part (their mean), and
// every triangle whose corners fall into three different cells becomes a
// triangle between them; the others (inside one cell or along one edge of
// cells) vanish. The cell is sized from the mesh's surface area so that the
// result comes near the number of triangles asked for, whatever the shape,
// and no larger than a 64th of the longest side; where that bound is what
// sizes it (a soup of triangles spanning the mesh), every k-th is kept.
// Unlike a sample of every k-th triangle, this keeps the surface closed: the
// picture covers what the whole mesh covers, a cell's size coarser.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/Mesh.h"

namespace tessmoor {

// `mesh` in about `triangles` triangles (a mesh of no more than that comes
// back whole), in one piece, its parts in the same order with their names,
// bounds and counts of faces, each part's run of its own vertices and
// triangles. Spreads its work over `threads` threads (0: one a processor).
// Once `cancelled` is set it gives up early and returns an empty mesh.
Mesh SimplifyMesh(const Mesh& mesh, uint64_t triangles, const std::atomic<bool>& cancelled,
                  unsigned threads = 0);

}  // namespace tessmoor
