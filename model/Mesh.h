// SPDX-License-Identifier: MIT
// A triangle mesh as the merge hands it over and the view draws it: plain
// data, held in the pieces it was made in so that it is never copied whole.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessmoor {

// One stretch of the mesh: its vertices follow those of the pieces before it,
// and its triangles index vertices of the whole mesh, any piece.
struct MeshPiece {
    std::vector<float> positions;     // x y z for each vertex
    std::vector<uint32_t> triangles;  // three vertex indices (from 0) for each triangle
    // Empty, or x y z for each vertex: normals given by the source. Without
    // them the view lights each face by its own normal.
    std::vector<float> normals;
};

// Box around the finite positions; empty (lower above upper) when none is.
struct MeshBounds {
    float lower[3] = {std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::infinity()};
    float upper[3] = {-std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()};

    bool Empty() const { return lower[0] > upper[0]; }
    void Add(const float* position) {
        for (int axis = 0; axis < 3; ++axis) {
            // NaN and infinities stay out: they would make the box useless.
            if (!(position[axis] - position[axis] == 0.0f)) {
                return;
            }
        }
        for (int axis = 0; axis < 3; ++axis) {
            lower[axis] = position[axis] < lower[axis] ? position[axis] : lower[axis];
            upper[axis] = position[axis] > upper[axis] ? position[axis] : upper[axis];
        }
    }
    void Add(const MeshBounds& other) {
        if (!other.Empty()) {
            Add(other.lower);
            Add(other.upper);
        }
    }
};

// One source model's share: a run of vertices and a run of triangles.
struct MeshPart {
    std::string name;
    uint64_t firstVertex = 0;
    uint64_t vertexCount = 0;
    uint64_t firstTriangle = 0;
    uint64_t triangleCount = 0;
    uint64_t faceCount = 0;  // faces as the model has them, before they are cut into triangles
    MeshBounds bounds;
};

struct Mesh {
    std::vector<MeshPiece> pieces;
    std::vector<MeshPart> parts;  // in list order; their runs follow each other
    uint64_t vertexCount = 0;
    uint64_t triangleCount = 0;
    MeshBounds bounds;

    // Whether every vertex has a normal from its source.
    bool HasNormals() const {
        for (const MeshPiece& piece : pieces) {
            if (piece.normals.size() != piece.positions.size()) {
                return false;
            }
        }
        return vertexCount > 0;
    }
};

}  // namespace tessmoor
