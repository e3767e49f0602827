// SPDX-License-Identifier: MIT
// The keep-everything merge's geometry for a view (MergeOptions::geometry):
// the positions of its "v" records, its "f" records cut into triangle fans,
// one part per source model, and a normal for each vertex when every corner
// of every face names one. Read from the records as they are written, so that
// every reference is the one the merged model holds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "MergeGeometry.h"

namespace tessmoor::keep {

// What one chunk of a model adds, made by the thread that lays it out.
struct ChunkGeometry {
    // A corner that names a normal: its vertex in the whole mesh and its
    // normal among the model's "vn" records, both from 0.
    struct Corner {
        uint32_t vertex;
        uint32_t normal;
    };

    GeometryPiece piece;
    std::vector<float> normals;  // x y z of each "vn" record of the chunk
    std::vector<Corner> corners;
    bool cornerWithoutNormal = false;

    // The records as written: keyword and fields joined by one blank, with
    // references renumbered. `normalOffset`: the normals of earlier models.
    void AddVertex(std::string_view written) { piece.AddVertex(written); }
    void AddNormal(std::string_view written);
    void AddFace(std::string_view written, int64_t normalOffset);
};

// Puts the chunks together in list order, on one thread; with no mesh to
// fill it does nothing. A vertex whose corners name different normals takes
// the last one's, as the view has one normal a vertex. Without a normal for
// every corner the mesh has none (the view lights faces by their own).
class KeptGeometry {
  public:
    // Empties `mesh`, which may be nullptr.
    explicit KeptGeometry(Mesh* mesh) : mesh_(mesh), builder_(mesh) {}

    bool Asked() const { return mesh_ != nullptr; }
    void BeginModel();
    void Add(ChunkGeometry&& chunk);
    void Finish();

  private:
    void DropNormals();
    MeshPiece& PieceOf(uint32_t vertex);

    Mesh* const mesh_;
    MeshBuilder builder_;
    std::vector<uint64_t> pieceStarts_;  // the first vertex of each piece
    size_t lastPiece_ = 0;
    std::vector<float> modelNormals_;  // the "vn" records of the model so far
    bool normals_ = true;
};

}  // namespace tessmoor::keep
