// SPDX-License-Identifier: MIT
// The geometry a merge hands over when asked: positions, triangle fans with
// references resolved across models, each model's runs and bounds, the same
// however the input is cut into tasks, and a document that stays byte for byte
// the same. The keep-everything merge's too, with the sources' normals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FlatMesh.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"

namespace tessmoor {
namespace {

using testing::FlatMesh;

// Runs merges over models held in memory and compares the mesh they fill with tables of expected
// positions, triangles, normals and parts. The Merge helper turns a list of model texts into a
// document and, if asked, a mesh, by one of three routes. Each parameterised test first takes a
// document from a single-threaded merge without geometry, then repeats the merge with several
// thread counts and task sizes, and expects that same document and the table's mesh every time.
// FlatMesh lays the mesh out as plain vectors for the comparison. Two single tests cover the
// bounds and a mesh that is used twice.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Merged {
    std::string document;
    Mesh mesh;
};

// The keep-everything merge's model as a sink is handed it.
class CollectedSink final : public KeptSink {
  public:
    void Put(const MergedDocument& piece) override { text += piece.ToString(); }
    void Put(std::string_view piece) override { text += piece; }
    std::string text;
};

enum class Mode { kDefault, kKeepAll, kKeepAllToSink };

// Gives model k the path /m/k.obj in the opener and merges the models in list order. A geometry
// pointer the caller left in options is overwritten, so the geometry argument alone decides
// whether the mesh is filled.
Merged Merge(const std::vector<std::string>& models, MergeOptions options, bool geometry,
             Mode mode = Mode::kDefault) {
    MemoryOpener opener;
    std::vector<std::string> names;
    for (size_t k = 0; k < models.size(); ++k) {
        names.push_back("/m/" + std::to_string(k) + ".obj");
        opener.files[names.back()] = models[k];
    }
    Merged merged;
    options.geometry = geometry ? &merged.mesh : nullptr;
    MergeObserver quiet;
    const auto count = static_cast<int32_t>(models.size());
    const PathSource paths = [&](int32_t k) { return names.at(static_cast<size_t>(k)); };
    if (mode == Mode::kDefault) {
        merged.document = MergeSourceModels(count, paths, quiet, opener, options).ToString();
        return merged;
    }
    CollectedSink collected;
    const KeptModel kept = MergeKeepingAll(count, paths, quiet, {}, opener, options,
                                           mode == Mode::kKeepAllToSink ? &collected : nullptr);
    merged.document = mode == Mode::kKeepAllToSink ? collected.text : kept.model.ToString();
    return merged;
}

std::string Repeat(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out.append(text);
    }
    return out;
}

// Each line is ended, so that cases can append records directly. It stands before the tables
// because they copy it while globals are initialised, in order of definition.
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Positions hold three floats per vertex, and triangles three zero-based indices into the vertices
// of the whole merged mesh, not of one model.
struct GeometryCase {
    const char* name;
    std::vector<std::string> models;
    bool vertexIndicesOnly;
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
    // vertexCount, triangleCount, faceCount, first vertex, first triangle per model.
    std::vector<std::vector<uint64_t>> parts;
};

// In the second case the first model brings three vertices, so both f 1 2 3 and f -3 -2 -1 of the
// second become 3, 4, 5, and its part starts at vertex 3 and triangle 1. Missing coordinates read
// as 0, words as NaN, 1e39 as infinity because a float cannot hold it, and a fourth value is left
// out. A model without records still gets a part, with zero counts and the start that the next
// model will use.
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
    // As the renumbering reads them: a '+', leading zeros, two blanks as one,
    // and a face longer than the short ones' buffer.
    {"ReferencesAsTheRenumberingReadsThem",
     {kTriangle + "v 1 1 0\nf +1 002  3\nf" + Repeat(" -4 -3 -2 -1", 30) + "\n"},
     false,
     {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
     [] {
         std::vector<uint32_t> triangles = {0, 1, 2};
         // The face has 30 times 4 corners, and with four vertices its corner i is vertex i % 4. A
         // fan over 120 corners has 118 triangles, 119 with the first face's. Those that repeat a
         // vertex stay in, such as 0, 3, 0 at i = 4.
         for (uint32_t i = 2; i < 120; ++i) {
             triangles.insert(triangles.end(), {0, (i - 1) % 4, i % 4});
         }
         return triangles;
     }(),
     {{4, 119, 2, 0, 0}}},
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
        // The rows set only threads and chunk size; the case's own flag has to be added, or the
        // merge would not run under the rules that plain was made with.
        asked.vertexIndicesOnly = c.vertexIndicesOnly;
        const Merged merged = Merge(c.models, asked, true);
        EXPECT_TRUE(merged.document == plain) << "the document changed";
        const FlatMesh flat(merged.mesh);
        // NaN is unequal to itself, so a plain vector comparison would fail on the case that
        // expects it.
        EXPECT_TRUE(FlatMesh::SamePositions(flat.positions, c.positions));
        EXPECT_EQ(flat.triangles, c.triangles);
        EXPECT_EQ(flat.parts, c.parts);
        EXPECT_EQ(merged.mesh.vertexCount, c.positions.size() / 3);
        EXPECT_EQ(merged.mesh.triangleCount, c.triangles.size() / 3);
    }
}

// GoogleTest builds test names from these, so each case name must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Geometry, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// One coordinate that is not finite keeps the whole vertex out of the box: were -1 0 nan counted
// by its finite parts, the lower x would be -1, and 1e39 0 0 would pull the lower z to 0. The
// empty model's box stays empty and adds nothing to the whole.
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
    // The first merge left three vertices and a triangle, so any remainder would show here as more
    // than three floats or as a triangle.
    EXPECT_EQ(flat.positions, (std::vector<float>{7, 7, 7}));
    EXPECT_TRUE(flat.triangles.empty());
}

// ---------------------------------------------------------------------------
// Keeping everything

const std::string kLit = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n";

struct KeptGeometryCase {
    const char* name;
    std::vector<std::string> models;
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
    std::vector<float> normals;  // empty: none, the faces light themselves
    // vertexCount, triangleCount, faceCount, first vertex, first triangle per model.
    std::vector<std::vector<uint64_t>> parts;
};

// Normals belong to vertices, and a later face overwrites an earlier one's. In the second case the
// second model's third vertex first gets 0 0 -1 from 3/1/1, then 0 -1 0 from -1/-1/-1, and the
// latter is expected. A single corner without a normal leaves the whole merged mesh without any,
// the other models included. A vertex that no face uses gets 0 0 0 as long as normals are kept. A
// backslash before a line end carries the record on to the next line, so the third exported vertex
// is 1 1 0.
const KeptGeometryCase kKeptCases[] = {
    {"TexturedQuadIsAFanWithItsNormals",
     {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n"},
     {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
     {0, 1, 2, 0, 2, 3},
     {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
     {{4, 2, 1, 0, 0}}},
    {"RelativeReferencesReachTheirOwnModelsVerticesAndNormals",
     {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nvn 0 1 0\nvn 0 0 1\nf -3//-3 -2//-2 -1//-1\n",
      // A vertex that two corners give different normals keeps the last.
      "# second\nvt 0 0\nvn 0 0 -1\nv 5 5 5\nv 6 5 5\nv 5 6 5\nvn 0 -1 0\n"
      "f 1/1/2 2/1/2 3/1/1\nf -1/-1/-1 -3/1/-1 -2/1/-1\n"},
     {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5},
     {0, 1, 2, 3, 4, 5, 5, 3, 4},
     {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, -1, 0, 0, -1, 0},
     {{3, 1, 1, 0, 0}, {3, 2, 2, 3, 1}}},
    {"AModelWithoutNormalsLightsEveryFaceByItsOwn",
     {kLit + "f 1//1 2//1 3//1\n", kLit + "vt 0 0\nf 1/1 2/1 3/1\n"},
     {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0},
     {0, 1, 2, 3, 4, 5},
     {},
     {{3, 1, 1, 0, 0}, {3, 1, 1, 3, 1}}},
    {"OneCornerWithoutItsNormalIsAFaceWithoutNormals",
     {kLit + "f 1//1 2//1 3\n"},
     {0, 0, 0, 1, 0, 0, 0, 1, 0},
     {0, 1, 2},
     {},
     {{3, 1, 1, 0, 0}}},
    {"VerticesNoFaceUsesAndModelsWithoutFaces",
     {kLit + "v 2 2 2\nf 1//1 2//1 3//1\n", "v 9 9 9\n", "", "# nothing\nvn 1 0 0\n"},
     {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 2, 2, 9, 9, 9},
     {0, 1, 2},
     {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
     {{4, 1, 1, 0, 0}, {1, 0, 0, 4, 1}, {0, 0, 0, 5, 1}, {0, 0, 0, 5, 1}}},
    {"RecordsAsExportersWriteThem",
     {"\xEF\xBB\xBF# exported\r\no Body\r\n  v  0 0 0\t# corner\r\nv\t1 0 0\r\nv 1 1 \\\r\n 0\r"
      "vp 0.5\r\nvt 0 0\r\nvn\t0  0 1\r\ng a b\r\ns 1\r\nf 1//1 2//1 \\\r\n 3//1\r\n"
      "l 1 2\r\np 3\r\nf\t-3//1   -1//1  -2//1 # back\r\n"},
     {0, 0, 0, 1, 0, 0, 1, 1, 0},
     {0, 1, 2, 0, 2, 1},
     {0, 0, 1, 0, 0, 1, 0, 0, 1},
     {{3, 2, 2, 0, 0}}},
    {"CoordinatesMissingHugeOrNotNumbers",
     {"v 1\nv 1\t2 x\nv 1e39 -2.5 +3\nf 1 2 3\n"},
     {1, 0, 0, 1, 2, kNaN, kInf, -2.5f, 3},
     {0, 1, 2},
     {},
     {{3, 1, 1, 0, 0}}},
    {"LongRecordsLaidOutInTheirOwnBytes",
     // Each long record a chunk of its own: with a sink it is written in place.
     {"v 1.5 2.5 3.5" + Repeat(" 0", 3000) + "\nvn 0 1 0" + Repeat(" 0", 3000) + "\nv 0 0 0" +
      Repeat(" 0", 40) + "\nv 1 1 1\nf 1//1 2//1 3//1\n"},
     {1.5f, 2.5f, 3.5f, 0, 0, 0, 1, 1, 1},
     {0, 1, 2},
     {0, 1, 0, 0, 1, 0, 0, 1, 0},
     {{3, 1, 1, 0, 0}}},
};

class KeptGeometry : public ::testing::TestWithParam<KeptGeometryCase> {};

TEST_P(KeptGeometry, isWhatTheModelSaysOnOneThreadOrInTasks) {
    const KeptGeometryCase& c = GetParam();
    // One document from the merge without a sink serves both sink settings, so the two routes are
    // held to the same bytes as well.
    const std::string plain = Merge(c.models, {1, size_t{1} << 20}, false, Mode::kKeepAll).document;
    for (const MergeOptions& options : {MergeOptions{1, size_t{1} << 20}, MergeOptions{3, 16},
                                        MergeOptions{2, 64}, MergeOptions{4, size_t{1} << 20}}) {
        for (const bool sink : {false, true}) {
            SCOPED_TRACE(std::to_string(options.threads) + " threads, chunks of " +
                         std::to_string(options.chunkBytes) + (sink ? ", to a sink" : ""));
            const Merged merged =
                Merge(c.models, options, true, sink ? Mode::kKeepAllToSink : Mode::kKeepAll);
            EXPECT_TRUE(merged.document == plain) << "the model changed";
            const FlatMesh flat(merged.mesh);
            EXPECT_TRUE(FlatMesh::SamePositions(flat.positions, c.positions));
            EXPECT_EQ(flat.triangles, c.triangles);
            EXPECT_EQ(flat.normals, c.normals);
            EXPECT_EQ(merged.mesh.HasNormals(), !c.normals.empty());
            EXPECT_EQ(flat.parts, c.parts);
            EXPECT_EQ(merged.mesh.vertexCount, c.positions.size() / 3);
            EXPECT_EQ(merged.mesh.triangleCount, c.triangles.size() / 3);
            // Each part's box is that of its own finite positions.
            for (const MeshPart& part : merged.mesh.parts) {
                MeshBounds box;
                // Positions are indexed over the whole mesh, so a part's vertices start at
                // firstVertex, three floats each. A part without vertices leaves box as
                // constructed, and its bounds must equal that.
                for (uint64_t v = part.firstVertex; v < part.firstVertex + part.vertexCount; ++v) {
                    box.Add(flat.positions.data() + 3 * v);
                }
                EXPECT_EQ(std::vector<float>(part.bounds.lower, part.bounds.lower + 3),
                          std::vector<float>(box.lower, box.lower + 3));
                EXPECT_EQ(std::vector<float>(part.bounds.upper, part.bounds.upper + 3),
                          std::vector<float>(box.upper, box.upper + 3));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeptGeometry, ::testing::ValuesIn(kKeptCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tessmoor
