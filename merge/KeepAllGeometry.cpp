// SPDX-License-Identifier: MIT
#include "KeepAllGeometry.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <utility>

namespace tessmoor::keep {

namespace {

constexpr uint64_t kMaxIndex = std::numeric_limits<uint32_t>::max();

}  // namespace

void ChunkGeometry::AddNormal(std::string_view written) {
    float normal[3];
    ReadCoordinates(written, normal);
    normals.insert(normals.end(), normal, normal + 3);
}

void ChunkGeometry::AddFace(std::string_view written, int64_t normalOffset) {
    ++piece.faces;
    std::vector<uint32_t>& triangles = piece.mesh.triangles;
    uint32_t first = 0;
    uint32_t previous = 0;
    int references = 0;
    // Written as "f" and references of v, v/vt, v/vt/vn or v//vn, each part a
    // number from 1 of the whole merge, one blank between them.
    const char* at = written.data() + std::min<size_t>(2, written.size());
    const char* const end = written.data() + written.size();
    while (at < end) {
        uint64_t vertex = 0;
        uint64_t normal = 0;
        at = std::from_chars(at, end, vertex).ptr;
        if (at < end && *at == '/') {
            uint64_t texture = 0;
            at = std::from_chars(at + 1, end, texture).ptr;
            if (at < end && *at == '/') {
                at = std::from_chars(at + 1, end, normal).ptr;
            }
        }
        while (at < end && *at != ' ') {
            ++at;
        }
        ++at;
        if (vertex == 0 || vertex > kMaxIndex) {
            continue;  // beyond what a 32-bit index reaches: no vertex
        }
        const auto index = static_cast<uint32_t>(vertex - 1);
        const auto offset = static_cast<uint64_t>(normalOffset);
        if (normal > offset && normal - offset - 1 <= kMaxIndex) {
            corners.push_back({index, static_cast<uint32_t>(normal - offset - 1)});
        } else {
            cornerWithoutNormal = true;
        }
        if (references == 0) {
            first = index;
        } else if (references >= 2) {
            triangles.insert(triangles.end(), {first, previous, index});
        }
        previous = index;
        ++references;
    }
}

void KeptGeometry::BeginModel() {
    if (!Asked()) {
        return;
    }
    builder_.BeginModel();
    modelNormals_ = {};  // a model's references reach only its own normals
}

void KeptGeometry::Add(ChunkGeometry&& chunk) {
    if (!Asked()) {
        return;
    }
    const uint64_t start = mesh_->vertexCount;
    const size_t pieces = mesh_->pieces.size();
    builder_.Add(std::move(chunk.piece));
    if (mesh_->pieces.size() > pieces) {
        pieceStarts_.push_back(start);
    }
    if (!normals_) {
        return;
    }
    if (chunk.cornerWithoutNormal) {
        DropNormals();
        return;
    }
    modelNormals_.insert(modelNormals_.end(), chunk.normals.begin(), chunk.normals.end());
    for (const ChunkGeometry::Corner& corner : chunk.corners) {
        if (corner.vertex >= mesh_->vertexCount ||
            3 * uint64_t{corner.normal} + 3 > modelNormals_.size()) {
            DropNormals();  // not a reference the merged model holds
            return;
        }
        MeshPiece& piece = PieceOf(corner.vertex);
        if (piece.normals.empty()) {
            piece.normals.resize(piece.positions.size());
        }
        const uint64_t inPiece = corner.vertex - pieceStarts_[lastPiece_];
        std::copy_n(
            modelNormals_.begin() + static_cast<std::ptrdiff_t>(3 * uint64_t{corner.normal}), 3,
            piece.normals.begin() + static_cast<std::ptrdiff_t>(3 * inPiece));
    }
}

void KeptGeometry::Finish() {
    if (!Asked()) {
        return;
    }
    builder_.Finish();
    modelNormals_ = {};
    pieceStarts_ = {};
    if (!normals_ || mesh_->triangleCount == 0) {
        DropNormals();
        return;
    }
    // Vertices that no face uses are never drawn: any normal does for them.
    for (MeshPiece& piece : mesh_->pieces) {
        if (piece.normals.empty()) {
            piece.normals.resize(piece.positions.size());
        }
    }
}

void KeptGeometry::DropNormals() {
    normals_ = false;
    modelNormals_ = {};
    for (MeshPiece& piece : mesh_->pieces) {
        piece.normals = {};
    }
}

MeshPiece& KeptGeometry::PieceOf(uint32_t vertex) {
    // Faces mostly point at the vertices just before them: the last piece
    // found is tried first.
    const auto holds = [&](size_t k) {
        return vertex >= pieceStarts_[k] &&
               vertex - pieceStarts_[k] < mesh_->pieces[k].positions.size() / 3;
    };
    if (lastPiece_ >= pieceStarts_.size() || !holds(lastPiece_)) {
        // The last piece that starts at or before it: pieces without
        // vertices start where the next one does and come before it.
        lastPiece_ = static_cast<size_t>(
            std::upper_bound(pieceStarts_.begin(), pieceStarts_.end(), uint64_t{vertex}) -
            pieceStarts_.begin() - 1);
    }
    return mesh_->pieces[lastPiece_];
}

}  // namespace tessmoor::keep
