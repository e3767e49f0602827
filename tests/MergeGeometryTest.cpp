// The geometry a merge hands over when asked: positions, triangle fans with
// references resolved across models, each model's runs and bounds, the same
// however the input is cut into tasks, and a document that stays byte for byte
// the same.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FlatMesh.h"
#include "merge/Merge.h"

namespace tessmoor {
namespace {

using testing::FlatMesh;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Merged {
    std::string document;
    Mesh mesh;
};

Merged Merge(const std::vector<std::string>& models, MergeOptions options, bool geometry) {
    MemoryOpener opener;
    std::vector<std::string> names;
    for (size_t k = 0; k < models.size(); ++k) {
        names.push_back("/m/" + std::to_string(k) + ".obj");
        opener.files[names.back()] = models[k];
    }
    Merged merged;
    options.geometry = geometry ? &merged.mesh : nullptr;
    MergeObserver quiet;
    merged.document =
        MergeSourceModels(
            static_cast<int32_t>(models.size()),
            [&](int32_t k) { return names.at(static_cast<size_t>(k)); }, quiet, opener, options)
            .ToString();
    return merged;
}

std::string Repeat(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out.append(text);
    }
    return out;
}

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

struct GeometryCase {
    const char* name;
    std::vector<std::string> models;
    bool vertexIndicesOnly;
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
    // vertexCount, triangleCount, faceCount, first vertex, first triangle per model.
    std::vector<std::vector<uint64_t>> parts;
};

const GeometryCase kCases[] = {
    {"QuadIsAFanFromItsFirstCorner",
     {"v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 3 4\r\n"},
     false,
     {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
     {0, 1, 2, 0, 2, 3},
     {{4, 2, 1, 0, 0}}},
    {"LaterModelsPointAtTheirOwnVerticesAbsoluteAndRelative",
     {kTriangle + "f 1 2 3\n", "# second\nv 5 5 5\nv 6 5 5\nv 5 6 5\nf 1 2 3\nf -3 -2 -1\n"},
     false,
     {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5},
     {0, 1, 2, 3, 4, 5, 3, 4, 5},
     {{3, 1, 1, 0, 0}, {3, 2, 2, 3, 1}}},
    {"ReferencesThatLeadNowhereDrawNothing",
     {kTriangle + "f 1 2 9\nf 0 1 2 3\nf 1 2 3 1\n"},
     false,
     {0, 0, 0, 1, 0, 0, 0, 1, 0},
     {0, 0, 0, 0, 1, 2, 0, 1, 2, 0, 2, 0},
     {{3, 4, 3, 0, 0}}},
    {"FacesWithoutAnyVertexLeaveNoTriangle",
     {"f 1 2 3\n", "# none\nf 1 1 1 1\n"},
     false,
     {},
     {},
     {{0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}}},
    {"CoordinatesMissingHugeOrNotNumbers",
     {"v 1\nv 1\t2 x\nv 1e39 -2.5 +3\nv  -1   4e-1 2 9\n"},
     false,
     {1, 0, 0, 1, 2, kNaN, kInf, -2.5f, 3, -1, 0.4f, 2},
     {},
     {{4, 0, 0, 0, 0}}},
    {"ModelsWithoutFacesOrWithoutAnything",
     {"v 1 2 3\n", "", "# nothing\n", kTriangle + "f 1 2 3\n"},
     false,
     {1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0},
     {1, 2, 3},
     {{1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {3, 1, 1, 1, 0}}},
    {"VertexOfTexturedReferencesWhenAsked",
     {kTriangle + "f 1/1 2/2/2 3//3\n"},
     true,
     {0, 0, 0, 1, 0, 0, 0, 1, 0},
     {0, 1, 2},
     {{3, 1, 1, 0, 0}}},
    {"LongVertexRecordStreamedPastTheTasks",
     {"v 1.5 2.5 3.5" + Repeat(" 0", 3000) + "\r\nv 0 0 0\nv 1 1 1\nf 1 2 3\n"},
     false,
     {1.5f, 2.5f, 3.5f, 0, 0, 0, 1, 1, 1},
     {0, 1, 2},
     {{3, 1, 1, 0, 0}}},
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, isWhatTheDocumentSaysOnOneThreadOrInTasks) {
    const GeometryCase& c = GetParam();
    const std::string plain =
        Merge(c.models, {1, size_t{1} << 20, c.vertexIndicesOnly}, false).document;
    for (const MergeOptions& options : {MergeOptions{1, size_t{1} << 20}, MergeOptions{3, 5},
                                        MergeOptions{2, 64}, MergeOptions{4, size_t{1} << 20}}) {
        SCOPED_TRACE(std::to_string(options.threads) + " threads, tasks of " +
                     std::to_string(options.chunkBytes));
        MergeOptions asked = options;
        asked.vertexIndicesOnly = c.vertexIndicesOnly;
        const Merged merged = Merge(c.models, asked, true);
        EXPECT_TRUE(merged.document == plain) << "the document changed";
        const FlatMesh flat(merged.mesh);
        EXPECT_TRUE(FlatMesh::SamePositions(flat.positions, c.positions));
        EXPECT_EQ(flat.triangles, c.triangles);
        EXPECT_EQ(flat.parts, c.parts);
        EXPECT_EQ(merged.mesh.vertexCount, c.positions.size() / 3);
        EXPECT_EQ(merged.mesh.triangleCount, c.triangles.size() / 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Geometry, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(GeometryBounds, holdOnlyFinitePositionsPerModelAndWhole) {
    const Merged merged =
        Merge({"v 1 2 3\nv -1 0 nan\nv 1e39 0 0\nv 0 -2 1\n", "", "v 10 10 10\n"}, {3, 7}, true);
    ASSERT_EQ(merged.mesh.parts.size(), 3u);
    const MeshBounds& first = merged.mesh.parts[0].bounds;
    EXPECT_EQ(std::vector<float>(first.lower, first.lower + 3), (std::vector<float>{0, -2, 1}));
    EXPECT_EQ(std::vector<float>(first.upper, first.upper + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(merged.mesh.parts[1].bounds.Empty());
    const MeshBounds& whole = merged.mesh.bounds;
    EXPECT_EQ(std::vector<float>(whole.lower, whole.lower + 3), (std::vector<float>{0, -2, 1}));
    EXPECT_EQ(std::vector<float>(whole.upper, whole.upper + 3), (std::vector<float>{10, 10, 10}));
}

TEST(GeometryNotAskedFor, leavesTheMeshAlone) {
    // A merge without a mesh to fill is the default; one asked later starts
    // afresh, whatever the mesh held.
    Merged merged = Merge({kTriangle + "f 1 2 3\n"}, {2, 5}, true);
    MergeOptions options{2, 5};
    options.geometry = &merged.mesh;
    MemoryOpener opener;
    opener.files["/a.obj"] = "v 7 7 7\n";
    MergeObserver quiet;
    MergeSourceModels(
        1, [](int32_t) { return std::string("/a.obj"); }, quiet, opener, options);
    const FlatMesh flat(merged.mesh);
    EXPECT_EQ(flat.positions, (std::vector<float>{7, 7, 7}));
    EXPECT_TRUE(flat.triangles.empty());
}

}  // namespace
}  // namespace tessmoor
