// SPDX-License-Identifier: MIT
#include "views/SimplifiedMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace tessmoor {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Work handed to one thread at a time.
constexpr uint64_t kVerticesPerTask = uint64_t{1} << 21;
constexpr uint64_t kTrianglesPerTask = uint64_t{1} << 22;
// How often a task looks whether it was called off.
constexpr uint64_t kCancelCheck = uint64_t{1} << 16;
// Cell coordinates per axis: 21 bits each make one 64-bit key.
constexpr int64_t kCellsPerAxis = int64_t{1} << 21;
// Cells along the longest side at the least, however large the surface.
constexpr double kLeastCellsPerAxis = 64;
// A part this small is kept whole (a cell could swallow it), as long as the
// parts kept whole stay within a quarter of the triangles asked for.
constexpr uint64_t kSmallPart = 1024;

// Runs task(0) ... task(count - 1) on `threads` threads.
template <class Task>
void RunTasks(size_t count, unsigned threads, const Task& task) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < count; k = next++) {
            task(k);
        }
    };
    const auto helpers = static_cast<unsigned>(std::min<size_t>(threads, count)) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (unsigned i = 0; i < helpers && count > 0; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had (a memory limit): fewer do the work
        }
    }
    work();
    for (std::thread& thread : pool) {
        thread.join();
    }
}

// Where each piece's vertices and triangles start in the whole mesh, to walk
// any run of them across pieces.
class PieceIndex {
  public:
    explicit PieceIndex(const Mesh& mesh) : mesh_(mesh) {
        uint64_t vertices = 0;
        uint64_t triangles = 0;
        for (const MeshPiece& piece : mesh.pieces) {
            vertexStart_.push_back(vertices);
            triangleStart_.push_back(triangles);
            vertices += piece.positions.size() / 3;
            triangles += piece.triangles.size() / 3;
        }
        vertexStart_.push_back(vertices);
        triangleStart_.push_back(triangles);
    }

    uint64_t Vertices() const { return vertexStart_.back(); }

    // visit(vertex, position) for the vertices [from, to).
    template <class Visit>
    void ForVertices(uint64_t from, uint64_t to, const Visit& visit) const {
        ForRun(vertexStart_, from, to, [&](size_t piece, uint64_t first, uint64_t at) {
            visit(at, mesh_.pieces[piece].positions.data() + 3 * (at - first));
        });
    }
    // visit(corners) for the triangles [from, to): three vertex indices.
    template <class Visit>
    void ForTriangles(uint64_t from, uint64_t to, const Visit& visit) const {
        ForRun(triangleStart_, from, to, [&](size_t piece, uint64_t first, uint64_t at) {
            visit(mesh_.pieces[piece].triangles.data() + 3 * (at - first));
        });
    }

    // The position of any vertex, starting the search at the piece of the
    // last one asked for (a triangle's corners lie close together).
    const float* Position(uint64_t vertex, size_t& piece) const {
        if (vertex >= Vertices()) {
            return nullptr;
        }
        if (!(vertex >= vertexStart_[piece] && vertex < vertexStart_[piece + 1])) {
            piece = static_cast<size_t>(
                std::upper_bound(vertexStart_.begin(), vertexStart_.end(), vertex) -
                vertexStart_.begin() - 1);
        }
        return mesh_.pieces[piece].positions.data() + 3 * (vertex - vertexStart_[piece]);
    }

  private:
    template <class Visit>
    static void ForRun(const std::vector<uint64_t>& starts, uint64_t from, uint64_t to,
                       const Visit& visit) {
        auto piece = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), from) -
                                         starts.begin() - 1);
        for (uint64_t at = from; at < to && piece + 1 < starts.size(); ++piece) {
            const uint64_t end = std::min(to, starts[piece + 1]);
            for (; at < end; ++at) {
                visit(piece, starts[piece], at);
            }
        }
    }

    const Mesh& mesh_;
    std::vector<uint64_t> vertexStart_;
    std::vector<uint64_t> triangleStart_;
};

uint64_t HashOf(uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return key;
}

// An open-addressing table from a 64-bit key to a number, for one task.
class KeyTable {
  public:
    // The number of `key`, or `fresh` (entered for it) when it has none.
    uint32_t Find(uint64_t key, uint32_t fresh) {
        if (2 * (size_ + 1) > keys_.size()) {
            Grow();
        }
        const size_t mask = keys_.size() - 1;
        for (size_t slot = HashOf(key) & mask;; slot = (slot + 1) & mask) {
            if (values_[slot] == kNone) {
                keys_[slot] = key;
                values_[slot] = fresh;
                ++size_;
                return fresh;
            }
            if (keys_[slot] == key) {
                return values_[slot];
            }
        }
    }

  private:
    void Grow() {
        std::vector<uint64_t> keys = std::move(keys_);
        std::vector<uint32_t> values = std::move(values_);
        const size_t size = std::max<size_t>(1024, 2 * keys.size());
        keys_.assign(size, 0);
        values_.assign(size, kNone);
        size_ = 0;
        for (size_t slot = 0; slot < keys.size(); ++slot) {
            if (values[slot] != kNone) {
                Find(keys[slot], values[slot]);
            }
        }
    }

    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    size_t size_ = 0;
};

struct Cluster {
    double sum[3] = {0, 0, 0};
    uint32_t count = 0;
};

// One task of a part's vertices: the cluster of each vertex, numbered within
// the task, and the clusters' sums.
struct VertexTask {
    size_t part = 0;
    uint64_t from = 0;  // vertices of the whole mesh
    uint64_t to = 0;
    std::vector<Cluster> clusters;
    uint32_t base = 0;  // the task's first cluster among the result's vertices
};

struct TriangleTask {
    size_t part = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    std::vector<uint32_t> triangles;
};

struct Grid {
    double lower[3] = {0, 0, 0};
    double cell = 1;

    // The key of the cell that holds `p`; none for a position that is not finite.
    bool KeyOf(const float* p, uint64_t& key) const {
        key = 0;
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(p[axis])) {
                return false;
            }
            const double at = std::floor((p[axis] - lower[axis]) / cell);
            key = key << 21 | static_cast<uint64_t>(
                                  std::clamp(at, 0.0, static_cast<double>(kCellsPerAxis - 1)));
        }
        return true;
    }
};

// The triangles' surface area, from up to about four million of them.
double SurfaceArea(const Mesh& mesh, const PieceIndex& index, unsigned threads,
                   const std::atomic<bool>& cancelled) {
    const uint64_t stride = std::max<uint64_t>(1, mesh.triangleCount >> 22);
    const uint64_t tasks = (mesh.triangleCount + kTrianglesPerTask - 1) / kTrianglesPerTask;
    std::vector<double> areas(tasks, 0.0);
    RunTasks(tasks, threads, [&](size_t task) {
        const uint64_t from = task * kTrianglesPerTask;
        const uint64_t to = std::min(mesh.triangleCount, from + kTrianglesPerTask);
        size_t piece = 0;
        double sum = 0;
        uint64_t seen = 0;
        index.ForTriangles(from, to, [&](const uint32_t* corners) {
            if (seen++ % stride != 0 || (seen % kCancelCheck == 0 && cancelled)) {
                return;
            }
            const float* a = index.Position(corners[0], piece);
            const float* b = index.Position(corners[1], piece);
            const float* c = index.Position(corners[2], piece);
            if (a == nullptr || b == nullptr || c == nullptr) {
                return;
            }
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
            const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (std::isfinite(area)) {
                sum += area;
            }
        });
        areas[task] = sum * static_cast<double>(stride);
    });
    double area = 0;
    for (const double share : areas) {
        area += share;
    }
    return area;
}

// The mesh as it is, in one piece.
Mesh Whole(const Mesh& mesh) {
    Mesh whole;
    MeshPiece& piece = whole.pieces.emplace_back();
    piece.positions.reserve(static_cast<size_t>(3 * mesh.vertexCount));
    piece.triangles.reserve(static_cast<size_t>(3 * mesh.triangleCount));
    for (const MeshPiece& from : mesh.pieces) {
        piece.positions.insert(piece.positions.end(), from.positions.begin(), from.positions.end());
        piece.triangles.insert(piece.triangles.end(), from.triangles.begin(), from.triangles.end());
    }
    whole.parts = mesh.parts;
    whole.vertexCount = mesh.vertexCount;
    whole.triangleCount = mesh.triangleCount;
    whole.bounds = mesh.bounds;
    return whole;
}

}  // namespace

Mesh SimplifyMesh(const Mesh& mesh, uint64_t triangles, const std::atomic<bool>& cancelled,
                  unsigned threads) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    if (mesh.triangleCount <= triangles || mesh.bounds.Empty()) {
        return Whole(mesh);
    }
    const PieceIndex index(mesh);

    // The cell: a flat surface of area A in cells of side c meets about A / c²
    // of them, and their clusters make about two triangles each.
    const double area = SurfaceArea(mesh, index, threads, cancelled);
    double extent = 0;
    Grid grid;
    for (int axis = 0; axis < 3; ++axis) {
        grid.lower[axis] = mesh.bounds.lower[axis];
        extent = std::max(extent, static_cast<double>(mesh.bounds.upper[axis]) -
                                      static_cast<double>(mesh.bounds.lower[axis]));
    }
    grid.cell = std::sqrt(2 * area / static_cast<double>(std::max<uint64_t>(triangles, 1)));
    if (!std::isfinite(grid.cell) || grid.cell <= 0) {
        grid.cell = extent / 256;
    }
    // Triangles that span the model (a soup) have a surface far larger than
    // its bounds: cells sized from it alone would swallow every triangle, and
    // cells no larger keep nearly all of them, so every k-th is kept.
    uint64_t stride = 1;
    if (grid.cell > extent / kLeastCellsPerAxis) {
        grid.cell = extent / kLeastCellsPerAxis;
        stride = std::max<uint64_t>(1, mesh.triangleCount / std::max<uint64_t>(triangles, 1));
    }
    grid.cell = std::max(grid.cell, extent / static_cast<double>(kCellsPerAxis / 2));
    if (!std::isfinite(grid.cell) || grid.cell <= 0) {
        grid.cell = 1;
    }

    // Small parts are kept whole; the rest are clustered, each on its own.
    std::vector<bool> whole(mesh.parts.size(), false);
    uint64_t keptWhole = 0;
    for (size_t part = 0; part < mesh.parts.size(); ++part) {
        const uint64_t count = mesh.parts[part].triangleCount;
        if (count <= kSmallPart && keptWhole + count <= triangles / 4) {
            whole[part] = true;
            keptWhole += count;
        }
    }

    std::vector<VertexTask> vertexTasks;
    std::vector<TriangleTask> triangleTasks;
    std::vector<std::vector<uint32_t>> clusterOf(mesh.parts.size());
    std::vector<size_t> firstVertexTask(mesh.parts.size() + 1, 0);
    for (size_t part = 0; part < mesh.parts.size(); ++part) {
        const MeshPart& p = mesh.parts[part];
        firstVertexTask[part] = vertexTasks.size();
        const uint64_t lastVertex = std::min(p.firstVertex + p.vertexCount, index.Vertices());
        for (uint64_t at = p.firstVertex; at < lastVertex; at += kVerticesPerTask) {
            vertexTasks.push_back({part, at, std::min(lastVertex, at + kVerticesPerTask), {}, 0});
        }
        for (uint64_t at = p.firstTriangle; at < p.firstTriangle + p.triangleCount;
             at += kTrianglesPerTask) {
            triangleTasks.push_back(
                {part,
                 at,
                 std::min(p.firstTriangle + p.triangleCount, at + kTrianglesPerTask),
                 {}});
        }
        clusterOf[part].assign(
            static_cast<size_t>(lastVertex - std::min(lastVertex, p.firstVertex)), kNone);
    }
    firstVertexTask.back() = vertexTasks.size();

    // Each vertex to its cell's cluster, numbered within its task (or, for a
    // part kept whole, to itself).
    RunTasks(vertexTasks.size(), threads, [&](size_t k) {
        VertexTask& task = vertexTasks[k];
        const uint64_t first = mesh.parts[task.part].firstVertex;
        std::vector<uint32_t>& of = clusterOf[task.part];
        KeyTable table;
        uint64_t seen = 0;
        index.ForVertices(task.from, task.to, [&](uint64_t vertex, const float* p) {
            if (++seen % kCancelCheck == 0 && cancelled) {
                return;
            }
            uint64_t key = 0;
            if (!whole[task.part] && !grid.KeyOf(p, key)) {
                return;
            }
            if (whole[task.part]) {
                key = vertex;
            }
            const auto fresh = static_cast<uint32_t>(task.clusters.size());
            const uint32_t cluster = table.Find(key, fresh);
            if (cluster == fresh) {
                task.clusters.emplace_back();
            }
            Cluster& c = task.clusters[cluster];
            for (int axis = 0; axis < 3; ++axis) {
                c.sum[axis] += p[axis];
            }
            ++c.count;
            of[static_cast<size_t>(vertex - first)] = cluster;
        });
    });
    if (cancelled) {
        return {};
    }

    Mesh result;
    MeshPiece& piece = result.pieces.emplace_back();
    uint64_t clusters = 0;
    for (VertexTask& task : vertexTasks) {
        task.base = static_cast<uint32_t>(clusters);
        clusters += task.clusters.size();
    }
    if (clusters >= kNone) {
        return Whole(mesh);  // no smaller in 32-bit indices: cannot happen at any sane size
    }
    piece.positions.reserve(static_cast<size_t>(3 * clusters));
    for (const VertexTask& task : vertexTasks) {
        for (const Cluster& c : task.clusters) {
            for (int axis = 0; axis < 3; ++axis) {
                piece.positions.push_back(static_cast<float>(c.sum[axis] / c.count));
            }
        }
    }

    // Each triangle between three clusters, once, turned so that its first
    // corner is its lowest (the same triangle twice looks alike then).
    RunTasks(triangleTasks.size(), threads, [&](size_t k) {
        TriangleTask& task = triangleTasks[k];
        const MeshPart& part = mesh.parts[task.part];
        const std::vector<uint32_t>& of = clusterOf[task.part];
        const size_t firstTask = firstVertexTask[task.part];
        const auto clusterOfVertex = [&](uint32_t vertex) {
            if (vertex < part.firstVertex || vertex - part.firstVertex >= of.size()) {
                return kNone;
            }
            const uint64_t at = vertex - part.firstVertex;
            const uint32_t local = of[static_cast<size_t>(at)];
            return local == kNone ? kNone
                                  : vertexTasks[firstTask + at / kVerticesPerTask].base + local;
        };
        // The triangles made so far, in an open-addressing set.
        std::vector<std::array<uint32_t, 3>> seen(1024, {kNone, kNone, kNone});
        size_t used = 0;
        const auto enter = [&](const std::array<uint32_t, 3>& t) {
            const size_t mask = seen.size() - 1;
            for (size_t slot = HashOf(uint64_t{t[0]} << 32 ^ t[1] ^ uint64_t{t[2]} << 16) & mask;;
                 slot = (slot + 1) & mask) {
                if (seen[slot][0] == kNone) {
                    seen[slot] = t;
                    ++used;
                    return true;
                }
                if (seen[slot] == t) {
                    return false;
                }
            }
        };
        const auto once = [&](const std::array<uint32_t, 3>& t) {
            if (2 * (used + 1) > seen.size()) {
                std::vector<std::array<uint32_t, 3>> old = std::move(seen);
                seen.assign(2 * old.size(), {kNone, kNone, kNone});
                used = 0;
                for (const auto& entry : old) {
                    if (entry[0] != kNone) {
                        enter(entry);
                    }
                }
            }
            return enter(t);
        };
        uint64_t count = 0;
        index.ForTriangles(task.from, task.to, [&](const uint32_t* corners) {
            if ((++count % kCancelCheck == 0 && cancelled) || count % stride != 0) {
                return;
            }
            std::array<uint32_t, 3> t = {clusterOfVertex(corners[0]), clusterOfVertex(corners[1]),
                                         clusterOfVertex(corners[2])};
            if (t[0] == kNone || t[1] == kNone || t[2] == kNone || t[0] == t[1] || t[1] == t[2] ||
                t[0] == t[2]) {
                return;
            }
            while (t[0] > t[1] || t[0] > t[2]) {
                t = {t[1], t[2], t[0]};
            }
            if (once(t)) {
                task.triangles.insert(task.triangles.end(), t.begin(), t.end());
            }
        });
    });
    if (cancelled) {
        return {};
    }

    result.parts.reserve(mesh.parts.size());
    size_t nextTriangleTask = 0;
    for (size_t part = 0; part < mesh.parts.size(); ++part) {
        MeshPart& out = result.parts.emplace_back(mesh.parts[part]);
        out.firstVertex = result.vertexCount;
        out.vertexCount = 0;
        for (size_t k = firstVertexTask[part]; k < firstVertexTask[part + 1]; ++k) {
            out.vertexCount += vertexTasks[k].clusters.size();
        }
        out.firstTriangle = result.triangleCount;
        out.triangleCount = 0;
        for (; nextTriangleTask < triangleTasks.size() &&
               triangleTasks[nextTriangleTask].part == part;
             ++nextTriangleTask) {
            std::vector<uint32_t>& from = triangleTasks[nextTriangleTask].triangles;
            piece.triangles.insert(piece.triangles.end(), from.begin(), from.end());
            out.triangleCount += from.size() / 3;
            std::vector<uint32_t>().swap(from);
        }
        result.vertexCount += out.vertexCount;
        result.triangleCount += out.triangleCount;
    }
    result.bounds = mesh.bounds;
    return result;
}

}  // namespace tessmoor
