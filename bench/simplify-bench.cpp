// SPDX-License-Identifier: MIT
// simplify-bench [SIDE...]
//
// The moving picture's clustering (views/SimplifiedMesh.h) on one thread
// against Debian's meshoptimizer 0.18, on one wavy grid of SIDE x SIDE
// vertices (708 and 2237 by default: 1 M and 10 M triangles) brought down to
// a fortieth of its triangles, a part's share of the view's budget in a
// folder of ten: meshopt_simplify (edge collapses by quadric error) and
// meshopt_simplifySloppy (a grid clustering of its own, on one part's own
// vertex buffer). Seconds and the triangles each gives.
#include <meshoptimizer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "views/SimplifiedMesh.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

tessmoor::Mesh Grid(int side) {
    tessmoor::Mesh mesh;
    tessmoor::MeshPiece& piece = mesh.pieces.emplace_back();
    tessmoor::MeshPart& part = mesh.parts.emplace_back();
    const auto s = static_cast<uint32_t>(side);
    for (uint32_t j = 0; j < s; ++j) {
        for (uint32_t i = 0; i < s; ++i) {
            const float at[3] = {static_cast<float>(i) / static_cast<float>(s),
                                 static_cast<float>(j) / static_cast<float>(s),
                                 0.03f * std::sin(static_cast<float>(i) * 0.05f) *
                                     std::cos(static_cast<float>(j) * 0.07f)};
            piece.positions.insert(piece.positions.end(), at, at + 3);
            part.bounds.Add(at);
            if (i + 1 < s && j + 1 < s) {
                const uint32_t v = j * s + i;
                piece.triangles.insert(piece.triangles.end(),
                                       {v, v + 1, v + s + 1, v, v + s + 1, v + s});
            }
        }
    }
    part.vertexCount = mesh.vertexCount = piece.positions.size() / 3;
    part.triangleCount = mesh.triangleCount = piece.triangles.size() / 3;
    mesh.bounds = part.bounds;
    return mesh;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sides;
    for (int i = 1; i < argc; ++i) {
        sides.push_back(std::atoi(argv[i]));
    }
    if (sides.empty()) {
        sides = {708, 2237};
    }
    std::printf("%10s %9s %22s %22s %22s\n", "triangles", "target", "clustering",
                "meshopt_simplify", "simplifySloppy");
    for (const int side : sides) {
        const tessmoor::Mesh mesh = Grid(side);
        const tessmoor::MeshPiece& piece = mesh.pieces.front();
        const size_t target = mesh.triangleCount / 40;
        const std::atomic<bool> running{false};
        double start = Now();
        const tessmoor::Mesh ours = tessmoor::SimplifyMesh(mesh, target, running, 1);
        const double clustering = Now() - start;
        std::vector<unsigned> out(piece.triangles.size());
        start = Now();
        const size_t simplified = meshopt_simplify(
            out.data(), piece.triangles.data(), piece.triangles.size(), piece.positions.data(),
            mesh.vertexCount, 12, target * 3, 1e-2f, 0, nullptr);
        const double quadric = Now() - start;
        start = Now();
        const size_t sloppy = meshopt_simplifySloppy(
            out.data(), piece.triangles.data(), piece.triangles.size(), piece.positions.data(),
            mesh.vertexCount, 12, target * 3, 1e-2f, nullptr);
        const double grid = Now() - start;
        std::printf("%9.1fM %9zu %9.3f s (%9llu) %9.3f s (%9zu) %9.3f s (%9zu)\n",
                    static_cast<double>(mesh.triangleCount) / 1e6, target, clustering,
                    static_cast<unsigned long long>(ours.triangleCount), quadric, simplified / 3,
                    grid, sloppy / 3);
    }
    return 0;
}
