// SPDX-License-Identifier: MIT
#include "MergeGeometry.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace tessmoor {

namespace {

// Calls f(field) for each field of `text` after the first, cut at runs of
// blanks and tabs.
template <class F>
void ForEachField(std::string_view text, F&& f) {
    const auto separates = [](char c) { return c == ' ' || c == '\t'; };
    size_t at = 0;
    // Steps over the keyword, which is never handed to f.
    while (at < text.size() && !separates(text[at])) {
        ++at;
    }
    while (at < text.size()) {
        while (at < text.size() && separates(text[at])) {
            ++at;
        }
        const size_t start = at;
        while (at < text.size() && !separates(text[at])) {
            ++at;
        }
        // The length test keeps blanks at the end of the record from yielding an empty field. f
        // returns false to stop early.
        if (at > start && !f(text.substr(start, at - start))) {
            return;
        }
    }
}

float Coordinate(std::string_view field) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over
    // first.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<float>::infinity();
    }
    // The number must fill the field: "1.5x" stops before the x and becomes NaN, as does an empty
    // field.
    if (error != std::errc() || stop != end) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // A double beyond the float range does not convert; it stands as infinite.
    if (std::fabs(value) > double{std::numeric_limits<float>::max()}) {
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    }
    // A NaN fails the comparison above and passes through here unchanged.
    return static_cast<float>(value);
}

}  // namespace

void GeometryPiece::Reserve(uint64_t vertices, uint64_t faceCount) {
    // Three floats a vertex, and three indices a face, which is exact for triangles only. A face
    // of four corners needs six, and the vector then grows.
    mesh.positions.reserve(static_cast<size_t>(3 * vertices));
    mesh.triangles.reserve(static_cast<size_t>(3 * faceCount));
}

void ReadCoordinates(std::string_view record, float (&xyz)[3]) {
    xyz[0] = xyz[1] = xyz[2] = 0.0f;
    int axis = 0;
    ForEachField(record, [&](std::string_view field) {
        xyz[axis++] = Coordinate(field);
        // Stopping after the third field keeps axis inside xyz; a fourth number, as in "v 1 2 3
        // 1", is not looked at.
        return axis < 3;
    });
}

void GeometryPiece::AddVertex(std::string_view record) {
    float position[3];
    ReadCoordinates(record, position);
    mesh.positions.insert(mesh.positions.end(), position, position + 3);
    bounds.Add(position);
}

void GeometryPiece::AddFace(std::span<const uint32_t> corners) {
    ++faces;
    // Corners 0 1 2 3 give triangles 0 1 2 and 0 2 3. Fewer than three corners give none, yet the
    // face is still counted.
    for (size_t i = 2; i < corners.size(); ++i) {
        mesh.triangles.insert(mesh.triangles.end(), {corners[0], corners[i - 1], corners[i]});
    }
}

// The mesh is borrowed and has to outlive the builder.
MeshBuilder::MeshBuilder(Mesh* mesh) : mesh_(mesh) {
    if (mesh_ != nullptr) {
        *mesh_ = Mesh();
    }
}

void MeshBuilder::BeginModel() {
    if (mesh_ == nullptr) {
        return;
    }
    MeshPart& part = mesh_->parts.emplace_back();
    // The part begins at the totals so far, so the earlier models' pieces must all have been added
    // by now.
    part.firstVertex = mesh_->vertexCount;
    part.firstTriangle = mesh_->triangleCount;
}

// Adds to the part opened last, so a piece that comes before any BeginModel is dropped. The
// piece's arrays are moved out, which is why their sizes are taken first.
void MeshBuilder::Add(GeometryPiece&& piece) {
    if (mesh_ == nullptr || mesh_->parts.empty()) {
        return;
    }
    MeshPart& part = mesh_->parts.back();
    const uint64_t vertices = piece.mesh.positions.size() / 3;
    const uint64_t triangles = piece.mesh.triangles.size() / 3;
    part.vertexCount += vertices;
    part.triangleCount += triangles;
    part.faceCount += piece.faces;
    part.bounds.Add(piece.bounds);
    mesh_->vertexCount += vertices;
    mesh_->triangleCount += triangles;
    mesh_->bounds.Add(piece.bounds);
    // A piece with neither is not stored, but its faces are already counted above.
    if (vertices > 0 || triangles > 0) {
        // Exactly as large as it is: the reserve may have been generous.
        piece.mesh.positions.shrink_to_fit();
        piece.mesh.triangles.shrink_to_fit();
        mesh_->pieces.push_back(std::move(piece.mesh));
    }
}

void MeshBuilder::Finish() {
    if (mesh_ == nullptr) {
        return;
    }
    // Range checks wait until here because a face may name a vertex from a later piece, so the
    // limit is known only once all are in.
    const uint64_t vertices = mesh_->vertexCount;
    if (vertices == 0) {
        // Nothing to point at: no triangle at all.
        for (MeshPiece& piece : mesh_->pieces) {
            piece.triangles = {};
        }
        for (MeshPart& part : mesh_->parts) {
            // The part's faceCount stays as it was.
            part.firstTriangle = part.triangleCount = 0;
        }
        mesh_->triangleCount = 0;
        return;
    }
    for (MeshPiece& piece : mesh_->pieces) {
        for (size_t i = 0; i < piece.triangles.size(); i += 3) {
            uint32_t* triangle = piece.triangles.data() + i;
            // Indices count from 0, so with 4 vertices 3 is the last good one and 4 is out.
            if (triangle[0] >= vertices || triangle[1] >= vertices || triangle[2] >= vertices) {
                // Emptied in place, not erased, so that the triangle ranges of the parts still
                // hold.
                triangle[0] = triangle[1] = triangle[2] = 0;
            }
        }
    }
}

}  // namespace tessmoor
