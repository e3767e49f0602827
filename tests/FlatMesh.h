// SPDX-License-Identifier: MIT
// A mesh with its pieces joined, to compare meshes however they were cut.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/Mesh.h"

namespace tessmoor::testing {

struct FlatMesh {
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
    std::vector<float> normals;  // as the pieces hold them, joined
    // vertexCount, triangleCount, faceCount and first vertex and triangle of each part.
    std::vector<std::vector<uint64_t>> parts;

    explicit FlatMesh(const Mesh& mesh) {
        for (const MeshPiece& piece : mesh.pieces) {
            positions.insert(positions.end(), piece.positions.begin(), piece.positions.end());
            triangles.insert(triangles.end(), piece.triangles.begin(), piece.triangles.end());
            normals.insert(normals.end(), piece.normals.begin(), piece.normals.end());
        }
        for (const MeshPart& part : mesh.parts) {
            parts.push_back({part.vertexCount, part.triangleCount, part.faceCount, part.firstVertex,
                             part.firstTriangle});
        }
    }

    // NaN matches NaN: a coordinate that is not a number is held as one.
    static bool SamePositions(const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) {
                return false;
            }
        }
        return true;
    }

    bool operator==(const FlatMesh& other) const {
        return SamePositions(positions, other.positions) && triangles == other.triangles &&
               SamePositions(normals, other.normals) && parts == other.parts;
    }
};

}  // namespace tessmoor::testing
