// SPDX-License-Identifier: MIT
// The merge's geometry for a view: while the merge lays the document out, the
// positions of its vertex records and its faces cut into triangle fans, with
// each source model's runs of them. Asked for through MergeOptions::geometry;
// a merge that is not asked makes none of it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/Mesh.h"

namespace tessmoor {

// The first three numbers of a record after its keyword ("v x y z ...", "vn x
// y z"), fields cut at runs of blanks and tabs: a missing one counts as 0, one
// that is not a number as NaN.
void ReadCoordinates(std::string_view record, float (&xyz)[3]);

// What one run of records of one model adds, made by one thread.
struct GeometryPiece {
    MeshPiece mesh;
    uint64_t faces = 0;
    MeshBounds bounds;

    void Reserve(uint64_t vertices, uint64_t faces);
    // A vertex record ("v x y z ..."): its first three numbers; a missing one
    // counts as 0, one that is not a number as NaN.
    void AddVertex(std::string_view record);
    // A face: the vertices of the merge (from 0) that its renumbered
    // references name, cut into a fan of triangles from the first.
    void AddFace(std::span<const uint32_t> corners);
};

// Puts the pieces together in list order, on one thread. With no mesh to
// fill it does nothing.
class MeshBuilder {
  public:
    // Empties `mesh`, which may be nullptr.
    explicit MeshBuilder(Mesh* mesh);

    void BeginModel();
    void Add(GeometryPiece&& piece);
    // After the last model: a triangle that points past the last vertex (a
    // face whose references lead nowhere) is left empty, all three at 0, so
    // that every index drawn is a vertex; with no vertex at all no triangle
    // is left.
    void Finish();

  private:
    Mesh* mesh_;
};

}  // namespace tessmoor
