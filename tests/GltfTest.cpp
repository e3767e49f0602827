// SPDX-License-Identifier: MIT
// The glTF layout: triangulation, the material mapping, what a saved
// document holds (read back accessor by accessor), and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "GltfDocument.h"
#include "TempFolder.h"
#include "merge/Gltf.h"
#include "merge/GltfLayout.h"
#include "merge/GltfModel.h"
#include "merge/KeepAll.h"
#include "merge/LayoutMerge.h"

namespace tessmoor {
namespace {

using testing::GltfDocument;
using testing::Json;
using testing::TempFolder;

using Point = std::array<double, 2>;

// Tests the glTF merge from its small parts up to whole saves. Triangulation, material reading and
// JSON text are called directly; most other tests save models from a temporary folder with
// MergeAndSaveGltf and read the output back through GltfDocument, or compare bytes where two ways
// of saving must agree. Cross, Area and Inside serve the triangulation test; Fixture, NodeNamed
// and TriangleCorners serve the tests of a document made from two models. A test that needs files
// makes a folder of its own, so none relies on what another left behind.
double Cross(const Point& a, const Point& b, const Point& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// The shoelace sum, with a sign: positive for a counterclockwise polygon, negative for a clockwise
// one. The L below, of area 3 and given clockwise, gives -3. The modulo joins the last corner to
// the first.
double Area(const std::vector<Point>& polygon) {
    double twice = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Point& p = polygon[i];
        const Point& q = polygon[(i + 1) % polygon.size()];
        twice += p[0] * q[1] - q[0] * p[1];
    }
    return twice / 2;
}

// Counts the edges that a ray from `p` towards +x crosses; an odd count means inside. `j` trails
// `i` by one corner and starts at the last, so the closing edge is counted too.
bool Inside(const std::vector<Point>& polygon, const Point& p) {
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        // One end must be above the ray and the other not. A corner level with the ray is so
        // counted for one side only, and a horizontal edge is skipped before the division by its
        // height of 0.
        if ((a[1] > p[1]) != (b[1] > p[1]) &&
            p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0]) {
            inside = !inside;
        }
    }
    return inside;
}

// Every polygon, convex or not and either way round, becomes n - 2 triangles
// that wind as it does, lie inside it and add up to its area.
TEST(GltfTriangulate, cutsPolygonsIntoTrianglesInsideThemThatWindAsTheyDo) {
    // The dart comes twice because the corner a cut starts from matters: a fan from the reflex
    // corner stays inside it, while one from the corner before or after need not. The comb has
    // several reflex corners in a row of notches, and the L winds the other way from the rest.
    std::vector<std::pair<std::string, std::vector<Point>>> cases = {
        {"convex quad", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}},
        {"dart (concave quad)", {{0, 0}, {2, 1}, {0, 2}, {0.5, 1}}},
        {"dart from its reflex corner", {{0.5, 1}, {0, 0}, {2, 1}, {0, 2}}},
        {"concave pentagon", {{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}}},
        {"comb",
         {{0, 0},
          {5, 0},
          {5, 3},
          {4, 3},
          {4, 1},
          {3, 1},
          {3, 3},
          {2, 3},
          {2, 1},
          {1, 1},
          {1, 3},
          {0, 3}}},
        {"L, clockwise", {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}}},
    };
    std::vector<Point> cap;  // Blender's 12-gon cap
    for (int i = 0; i < 12; ++i) {
        cap.push_back({std::cos(i * std::numbers::pi / 6), std::sin(i * std::numbers::pi / 6)});
    }
    cases.emplace_back("12-gon", cap);
    std::vector<Point> star;  // concave at every other corner
    for (int i = 0; i < 16; ++i) {
        // Sixteen corners, 22.5 degrees apart, alternate between radius 2 and 0.7, which makes
        // each inner one reflex.
        const double r = i % 2 == 0 ? 2 : 0.7;
        star.push_back(
            {r * std::cos(i * std::numbers::pi / 8), r * std::sin(i * std::numbers::pi / 8)});
    }
    cases.emplace_back("star", star);
    for (const auto& [name, polygon] : cases) {
        // Seen from another side as well: the polygon in the x-z plane, turned.
        for (const bool inXz : {false, true}) {
            SCOPED_TRACE(name + (inXz ? " in the x-z plane" : ""));
            const auto at = [&, &polygon = polygon](uint32_t i) {
                const Point& p = polygon[i];
                // Turning (x, y) into (x, 5, -y) is a rotation and no mirror image, so the winding
                // is kept. The constant y leaves nothing to a triangulation that looks at x and y
                // alone.
                return inXz ? std::array<float, 3>{float(p[0]), 5, float(-p[1])}
                            : std::array<float, 3>{float(p[0]), float(p[1]), 1};
            };
            double area = 0;
            size_t triangles = 0;
            // Multiplying by the polygon's own sign lets one check serve both ways round.
            const double sign = Area(polygon) > 0 ? 1 : -1;
            gltf::Triangulate(
                static_cast<uint32_t>(polygon.size()), at, [&](uint32_t a, uint32_t b, uint32_t c) {
                    ++triangles;
                    const Point& pa = polygon[a];
                    const Point& pb = polygon[b];
                    const Point& pc = polygon[c];
                    const double twice = Cross(pa, pb, pc);
                    // The signed area alone would not show a wrong cut. Fanning the first dart
                    // from its corner 0 gives triangles of area 2 and -0.5, which still add up to
                    // its 1.5; the second winds the wrong way and is caught here. A triangle of no
                    // area fails as well.
                    EXPECT_GT(twice * sign, 0) << a << " " << b << " " << c;
                    area += twice / 2;
                    const Point centre{(pa[0] + pb[0] + pc[0]) / 3, (pa[1] + pb[1] + pc[1]) / 3};
                    // The indices passed back are those of the polygon's corners, so the checks
                    // run on the flat polygon whichever plane the corners were handed over in.
                    EXPECT_TRUE(Inside(polygon, centre)) << a << " " << b << " " << c;
                });
            // The comb's 12 corners must give 10 triangles.
            EXPECT_EQ(triangles, polygon.size() - 2);
            EXPECT_NEAR(area, Area(polygon), 1e-4);
        }
    }
}

TEST(GltfTriangulate, fansWhatHasNoPlane) {
    // All corners in a line: still n - 2 triangles, so that no corner is lost.
    size_t triangles = 0;
    // The corners (0,0,0) to (4,0,0) span no area and so give no normal to project along; 5 - 2 =
    // 3 triangles are still expected.
    gltf::Triangulate(
        5,
        [](uint32_t i) {
            return std::array<float, 3>{float(i), 0, 0};
        },
        [&](uint32_t, uint32_t, uint32_t) { ++triangles; });
    EXPECT_EQ(triangles, 3u);
}

TEST(GltfMaterials, readsTheLibraryIntoMetallicRoughness) {
    // The library mixes the awkward spellings: a name with a space, a single number standing for
    // three, options before a texture's path, and a path that itself contains a space.
    const std::vector<gltf::Material> materials = gltf::ReadMaterials(
        "# made by hand\n"
        "newmtl plain\n"
        "newmtl red glass\n"
        "Kd 1 0 0\nd 0.25\nKe 0.5\nNs 250\n"
        "map_Kd -s 2 2 1 -o 0.5 0.5 textures/my wood.png\n"
        "map_Bump -bm 0.3 bump.png\n"
        "newmtl only a texture\nmap_Kd skin.png\n"
        "newmtl metal\n"
        "Kd 0.2\nTr 0.1\nPr 0.4\nPm 1\nNs 900\nmap_Pr rough.png\nnorm normal.png\n");
    ASSERT_EQ(materials.size(), 4u);
    // A material with nothing but its name shows the defaults: a grey of 0.8, opaque, fully rough.
    const gltf::Material& plain = materials[0];
    EXPECT_EQ(plain.name, "plain");
    EXPECT_FLOAT_EQ(plain.baseColour[0], 0.8F);
    EXPECT_FLOAT_EQ(plain.alpha, 1);
    EXPECT_FLOAT_EQ(plain.Roughness(), 1);
    EXPECT_FALSE(plain.baseColourTexture);

    const gltf::Material& red = materials[1];
    EXPECT_EQ(red.name, "red glass");
    EXPECT_EQ(red.baseColour, (std::array<float, 3>{1, 0, 0}));
    EXPECT_FLOAT_EQ(red.alpha, 0.25F);
    // "Ke 0.5" gives one number, which is taken for all three channels.
    EXPECT_EQ(red.emissive, (std::array<float, 3>{0.5F, 0.5F, 0.5F}));
    // The shininess of 250 enters as a quarter, and 1 - sqrt(0.25) is a roughness of 0.5.
    EXPECT_FLOAT_EQ(red.Roughness(), 1 - std::sqrt(0.25F));  // Ns 250
    ASSERT_TRUE(red.baseColourTexture);
    // The numbers after -s and -o belong to the options; the path starts behind them and runs to
    // the end of the line, space included.
    EXPECT_EQ(red.baseColourTexture->path, "textures/my wood.png");
    ASSERT_TRUE(red.normalTexture);
    EXPECT_EQ(red.normalTexture->path, "bump.png");
    EXPECT_FLOAT_EQ(red.normalTexture->scale, 0.3F);

    // glTF multiplies the base colour by the texture, so the default grey of 0.8 would darken a
    // picture given without a Kd. White leaves it as it is.
    EXPECT_EQ(materials[2].baseColour, (std::array<float, 3>{1, 1, 1}));  // not darkened

    const gltf::Material& metal = materials[3];
    EXPECT_EQ(metal.baseColour, (std::array<float, 3>{0.2F, 0.2F, 0.2F}));
    // Tr counts the other way from d: 0.1 transparent is an alpha of 0.9.
    EXPECT_FLOAT_EQ(metal.alpha, 0.9F);
    EXPECT_FLOAT_EQ(metal.Roughness(), 0.4F);  // Pr wins over Ns
    EXPECT_FLOAT_EQ(metal.metallic, 1);
    ASSERT_TRUE(metal.normalTexture);
    EXPECT_EQ(metal.normalTexture->path, "normal.png");
    // The roughness picture is not mapped, but it is not dropped silently either: the note has to
    // name its file.
    ASSERT_EQ(metal.leftOut.size(), 1u);
    EXPECT_NE(metal.leftOut[0].find("rough.png"), std::string::npos);
}

TEST(GltfText, escapesJsonAndReadsWhatIsNotUtf8AsLatin1) {
    EXPECT_EQ(gltf::JsonText("a\"b\\c\td"), "a\\\"b\\\\c\\u0009d");
    EXPECT_EQ(gltf::JsonText("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
    // \xE6 followed by "k" is no UTF-8 sequence, so the byte is read as the Latin-1 character
    // U+00E6 and written as its two UTF-8 bytes, C3 A6.
    EXPECT_EQ(gltf::JsonText("Terraind\xE6k"), "Terraind\xC3\xA6k");
    // Malformed sequences are converted byte by byte: ED, A0 and 80 each become a character of
    // their own, which gives six bytes for three.
    EXPECT_EQ(gltf::JsonText("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");  // a surrogate
    EXPECT_EQ(gltf::JsonText("\xC0\xAF"), "\xC3\x80\xC2\xAF");              // overlong
    EXPECT_EQ(gltf::JsonText("\xE2\x82"), "\xC3\xA2\xC2\x82");              // cut short
}

// A PNG of one red pixel.
const std::string kPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\x9C"
    "\x63\xF8\xCF\xC0\x00\x00\x03\x01\x01\x00\xC9\xFE\x92\xEF\x00\x00\x00\x00\x49\x45\x4E\x44"
    "\xAE\x42\x60\x82",
    69);

// Two models: a cube whose corners carry a texture coordinate and their
// face's normal, in two groups, and a coloured triangle with a line and a
// point; both name a material "paint" of their own.
struct Fixture {
    TempFolder folder;
    std::vector<std::string> paths;

    // The inputs go into a folder "in" of their own, so that a test can list an output folder
    // without meeting them.
    Fixture() {
        std::filesystem::create_directory(folder / "in");
        std::filesystem::create_directory(folder / "in/tex");
        std::string cube = "mtllib cube.mtl\n";
        for (int i = 0; i < 8; ++i) {
            // The bits of `i` are x, y and z: i = 5 gives "v 1 0 1". OBJ counts from one, so that
            // is vertex 6 in the faces below.
            cube += "v " + std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " +
                    std::to_string((i >> 2) & 1) + "\n";
        }
        cube += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
        // The second normal has length 2 on purpose, to show that normals are brought to unit
        // length.
        cube += "vn -1 0 0\nvn 2 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n";
        cube += "usemtl paint\ng near\n";
        // Each face has its own normal, so a position shared by three faces makes three different
        // corners: the 8 positions become 6 * 4 = 24 vertices in the output. Three faces go to the
        // group "near" and three to "far".
        cube += "f 1/1/1 5/2/1 7/3/1 3/4/1\nf 2/1/2 4/2/2 8/3/2 6/4/2\n";
        cube += "f 1/1/3 2/2/3 6/3/3 5/4/3\ng far\nf 3/1/4 7/2/4 8/3/4 4/4/4\n";
        cube += "f 1/1/5 3/2/5 4/3/5 2/4/5\nf 5/1/6 6/2/6 8/3/6 7/4/6\n";
        folder.Write("in/cube.obj", cube);
        folder.Write("in/cube.mtl", "newmtl paint\nKd 1 0 0\nmap_Kd tex/skin.png\n");
        folder.Write("in/tex/skin.png", kPng);
        folder.Write("in/tri.obj",
                     "mtllib tri.mtl\nv 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\n"
                     "usemtl paint\nf 1 2 3\nl 1 2 3\np 3\n");
        folder.Write("in/tri.mtl", "newmtl paint\nKd 0 0 1\nd 0.5\nmap_Kd tri.bmp\n");
        // Neither the name nor the content is that of a PNG or JPEG, so each save of the fixture
        // should leave this texture out and give one warning for it.
        folder.Write("in/tri.bmp", "BM not an image glTF takes");
        paths = {folder / "in/cube.obj", folder / "in/tri.obj"};
    }

    // Returns the notes on what was left out. A refused merge throws, and the exception reaches
    // the caller.
    std::vector<std::string> Save(const std::string& output, GltfForm form,
                                  MergeOptions options = {}) {
        MergeObserver quiet;
        return MergeAndSaveGltf(
            static_cast<int32_t>(paths.size()),
            [this](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, output, form,
            FileSystemOpener(), options);
    }
};

// Gives the first node of that name, as a reference into `json`, which must outlive it. Without
// one the test is marked as failed and an empty value is returned, so that lookups by key on it
// find nothing instead of ending the run.
const Json& NodeNamed(const Json& json, const std::string& name) {
    for (const Json& node : json["nodes"].items) {
        if (node["name"].text == name) {
            return node;
        }
    }
    ADD_FAILURE() << "no node " << name;
    static const Json none;
    return none;
}

struct Corner {
    std::array<double, 3> position{};
    std::array<double, 2> uv{};
    std::array<double, 3> normal{};
    // The defaulted comparison lets corners go into ordered sets and compare equal. Comparing
    // doubles exactly works here because the expected coordinates are 0, 1 and -1, which a float
    // holds exactly.
    auto operator<=>(const Corner&) const = default;
};

// The corners a mesh's triangles name, as (position, uv, normal).
std::multiset<Corner> TriangleCorners(const GltfDocument& document, const Json& mesh) {
    // A multiset, so that a corner used by two triangles counts twice and the size gives the
    // number of triangles.
    std::multiset<Corner> corners;
    for (const Json& primitive : mesh["primitives"].items) {
        // Triangles are glTF's default mode and are written without one; a primitive that names a
        // mode holds lines or points here.
        if (primitive.Has("mode")) {
            continue;
        }
        const Json& attributes = primitive["attributes"];
        // The mesh must have all three attributes: the Index() of a missing one is 0, which would
        // read accessor 0 in its place.
        const std::vector<double> positions = document.Values(attributes["POSITION"].Index());
        const std::vector<double> uvs = document.Values(attributes["TEXCOORD_0"].Index());
        const std::vector<double> normals = document.Values(attributes["NORMAL"].Index());
        for (const double index : document.Values(primitive["indices"].Index())) {
            const auto i = static_cast<size_t>(index);
            Corner corner;
            corner.position = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
            corner.uv = {uvs[2 * i], uvs[2 * i + 1]};
            corner.normal = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
            corners.insert(corner);
        }
    }
    return corners;
}

// Each TEST_P of this suite runs once per value listed in INSTANTIATE_TEST_SUITE_P below, so both
// forms meet the same expectations.
class GltfForms : public ::testing::TestWithParam<GltfForm> {};

TEST_P(GltfForms, keepsEachModelsCornersGroupsMaterialsAndTextures) {
    Fixture fixture;
    const bool binary = GetParam() == GltfForm::Binary;
    const std::string output = fixture.folder / (binary ? "out/merged.glb" : "out/merged.gltf");
    std::filesystem::create_directory(fixture.folder / "out");
    const std::vector<std::string> warnings = fixture.Save(output, GetParam());
    testing::KeepForValidator(output);
    // An assertion, not an expectation, as the next lines read warnings[0].
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("tri.bmp"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("neither PNG nor JPEG"), std::string::npos) << warnings[0];
    // Nothing else is left beside the output.
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(fixture.folder / "out")) {
        written.insert(entry.path().filename().string());
    }
    const std::set<std::string> expectedFiles =
        binary ? std::set<std::string>{"merged.glb"}
               : std::set<std::string>{"merged.gltf", "merged.bin"};
    // Comparing the whole listing also catches a temporary file that was not removed.
    EXPECT_EQ(written, expectedFiles);

    const GltfDocument document = GltfDocument::Load(output);
    const Json& json = document.json;
    EXPECT_EQ(json["asset"]["version"].text, "2.0");
    // The scene lists one root per model; the cube's groups are reached through its children and
    // must not be listed as roots.
    ASSERT_EQ(json["scenes"][0]["nodes"].Size(), 2u);

    // The cube: a node named after its file, its groups child nodes.
    const Json& cube = NodeNamed(json, "cube.obj");
    EXPECT_FALSE(cube.Has("mesh"));
    ASSERT_EQ(cube["children"].Size(), 2u);
    const Json& nearGroup = json["nodes"][cube["children"][0].Index()];
    const Json& farGroup = json["nodes"][cube["children"][1].Index()];
    EXPECT_EQ(nearGroup["name"].text, "near");
    EXPECT_EQ(farGroup["name"].text, "far");
    const Json& nearMesh = json["meshes"][nearGroup["mesh"].Index()];
    const Json& farMesh = json["meshes"][farGroup["mesh"].Index()];
    // One set of vertices for the model: each distinct corner once.
    const Json& attributes = nearMesh["primitives"][0]["attributes"];
    // The same accessor index in both groups shows that they share the model's vertices and differ
    // in their indices only.
    EXPECT_EQ(farMesh["primitives"][0]["attributes"]["POSITION"].Index(),
              attributes["POSITION"].Index());
    const Json& positions = json["accessors"][attributes["POSITION"].Index()];
    EXPECT_EQ(positions["count"].Index(), 24u);
    // glTF requires min and max on a POSITION accessor.
    EXPECT_EQ(positions["min"].items.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(positions["min"][k].number, 0);
        EXPECT_EQ(positions["max"][k].number, 1);
    }
    // Per triangle corner: its position, V flipped, its face's normal at
    // unit length (the +x face's "vn 2 0 0" too).
    const std::multiset<Corner> nearCorners = TriangleCorners(document, nearMesh);
    // Three quads of two triangles with three corners each are 18 corner uses.
    EXPECT_EQ(nearCorners.size(), 3u * 2 * 3);
    EXPECT_EQ(TriangleCorners(document, farMesh).size(), 3u * 2 * 3);
    // As a set the 18 uses shrink to 12, four per quad, since the two ends of each quad's diagonal
    // are named by both of its triangles.
    const std::set<Corner> nearDistinct(nearCorners.begin(), nearCorners.end());
    // Traced for "5/2/1": vertex 5 is (0, 0, 1), texture coordinate 2 is (1, 0) and becomes (1, 1)
    // as V turns into 1 - V, and normal 1 is (-1, 0, 0). That is the second entry.
    const std::set<Corner> expected = {
        {{0, 0, 0}, {0, 1}, {-1, 0, 0}}, {{0, 0, 1}, {1, 1}, {-1, 0, 0}},
        {{0, 1, 1}, {1, 0}, {-1, 0, 0}}, {{0, 1, 0}, {0, 0}, {-1, 0, 0}},
        {{1, 0, 0}, {0, 1}, {1, 0, 0}},  {{1, 1, 0}, {1, 1}, {1, 0, 0}},
        {{1, 1, 1}, {1, 0}, {1, 0, 0}},  {{1, 0, 1}, {0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {0, 1}, {0, -1, 0}}, {{1, 0, 0}, {1, 1}, {0, -1, 0}},
        {{1, 0, 1}, {1, 0}, {0, -1, 0}}, {{0, 0, 1}, {0, 0}, {0, -1, 0}},
    };
    EXPECT_EQ(nearDistinct, expected);

    // Two materials named "paint" stay two, each with its own colour; the
    // cube's texture is embedded as it is, the bitmap left out.
    const Json& cubeMaterial = json["materials"][nearMesh["primitives"][0]["material"].Index()];
    const Json& pbr = cubeMaterial["pbrMetallicRoughness"];
    EXPECT_EQ(pbr["baseColorFactor"][0].number, 1);
    EXPECT_EQ(pbr["baseColorFactor"][2].number, 0);
    const Json& texture = json["textures"][pbr["baseColorTexture"]["index"].Index()];
    const Json& image = json["images"][texture["source"].Index()];
    EXPECT_EQ(image["mimeType"].text, "image/png");
    // The picture sits in a buffer view in both forms, byte for byte as it was read.
    EXPECT_EQ(document.View(image["bufferView"].Index()), kPng);
    EXPECT_EQ(json["images"].Size(), 1u);

    // The triangle: its mesh on its own node, colours, a line and a point.
    const Json& tri = NodeNamed(json, "tri.obj");
    ASSERT_TRUE(tri.Has("mesh"));
    const Json& triMesh = json["meshes"][tri["mesh"].Index()];
    EXPECT_EQ(triMesh["name"].text, "tri.obj");
    ASSERT_EQ(triMesh["primitives"].Size(), 3u);
    const Json& face = triMesh["primitives"][0];
    EXPECT_FALSE(face["attributes"].Has("NORMAL"));  // none given: readers make them flat
    EXPECT_FALSE(face["attributes"].Has("TEXCOORD_0"));
    // The colours follow the coordinates on the fixture's "v" lines, three numbers for each
    // vertex.
    EXPECT_EQ(document.Values(face["attributes"]["COLOR_0"].Index()),
              (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(document.Values(face["indices"].Index()), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(triMesh["primitives"][1]["mode"].number, 1);
    // "l 1 2 3" is one polyline; mode 1 takes separate segments, so the middle vertex appears
    // twice.
    EXPECT_EQ(document.Values(triMesh["primitives"][1]["indices"].Index()),
              (std::vector<double>{0, 1, 1, 2}));
    EXPECT_EQ(triMesh["primitives"][2]["mode"].number, 0);
    // "p 3" names the third vertex, which is index 2 counted from zero.
    EXPECT_EQ(document.Values(triMesh["primitives"][2]["indices"].Index()),
              (std::vector<double>{2}));
    const Json& triMaterial = json["materials"][face["material"].Index()];
    // The models' materials share a name in their libraries, so at least one has to be renamed for
    // both to be told apart.
    EXPECT_NE(triMaterial["name"].text, cubeMaterial["name"].text);
    EXPECT_EQ(triMaterial["pbrMetallicRoughness"]["baseColorFactor"][2].number, 1);
    // "d 0.5" becomes the fourth factor, and glTF ignores it unless alphaMode asks for blending.
    EXPECT_EQ(triMaterial["pbrMetallicRoughness"]["baseColorFactor"][3].number, 0.5);
    EXPECT_EQ(triMaterial["alphaMode"].text, "BLEND");
    EXPECT_FALSE(triMaterial["pbrMetallicRoughness"].Has("baseColorTexture"));
}

TEST_P(GltfForms, givesEveryThreadCountAndChunkSizeTheSameBytes) {
    Fixture fixture;
    const std::string name = GetParam() == GltfForm::Binary ? "a.glb" : "a.gltf";
    fixture.Save(fixture.folder / name, GetParam());
    const std::string first = TempFolder::Read(fixture.folder / name);
    MergeOptions small;
    small.threads = 3;
    // Sixteen bytes are fewer than many of the fixture's lines take, so records are cut across
    // chunks and have to be joined again.
    small.chunkBytes = 16;
    // Saved under the same name, because a .gltf holds the name of its .bin and would differ by
    // that alone.
    fixture.Save(fixture.folder / name, GetParam(), small);
    EXPECT_EQ(TempFolder::Read(fixture.folder / name), first);
}

// The layout's two ways with a model, its pieces put together by a preparer
// or, for a large model, as they are joined, give the same document.
TEST(GltfLayout, aLargeModelPutTogetherAsItIsJoinedGivesTheSameBytes) {
    Fixture fixture;
    // Keeps the binary in memory, where the two runs can be compared without a file.
    class HeldBinary final : public gltf::BinarySink {
      public:
        void Write(std::string_view bytes) override { held.append(bytes); }
        std::string held;
    };
    // RunLayoutMerge needs an output for text, but the glTF layout hands its bytes to the writer;
    // a call to either overload fails the test.
    class NoText final : public LayoutOutput {
      public:
        void Write(std::string_view /*bytes*/) override { ADD_FAILURE() << "text written"; }
        void Write(const LeanText& /*text*/) override { ADD_FAILURE() << "text written"; }
    };
    std::vector<std::string> documents;
    // With a room of 0 no model fits among those in flight, so each takes the way of a large one;
    // the first value lets these small models go through the preparer.
    for (const uint64_t room : {gltf::kModelsInFlightRoom, uint64_t{0}}) {
        HeldBinary binary;
        gltf::Writer writer(binary);
        keep::MergedLibrary library(FileSystemOpener(), fixture.folder / "out.glb");
        gltf::GltfLayout layout(writer, room);
        NoText none;
        MergeOptions options;
        options.threads = 3;
        options.chunkBytes = 16;  // many pieces a model
        MergeObserver quiet;
        RunLayoutMerge(
            2, [&](int32_t i) { return fixture.paths.at(size_t(i)); }, quiet, layout, none,
            FileSystemOpener(), options, library, false);
        std::vector<std::string> notes;
        // The document is made last, when the merge has told the writer everything. `held` is
        // passed by reference and read once Finish has returned, so what Finish may still write to
        // the sink is compared too.
        documents.push_back(writer.Finish({}, {}, {}, std::string(), notes) + binary.held);
    }
    EXPECT_EQ(documents[0], documents[1]);
}

INSTANTIATE_TEST_SUITE_P(Both, GltfForms, ::testing::Values(GltfForm::Binary, GltfForm::Separate),
                         [](const auto& form) {
                             // These names become the end of each test's name, and so of the
                             // folder KeepForValidator makes for it.
                             return form.param == GltfForm::Binary ? "glb" : "gltf";
                         });

// Faces before any material take glTF's default material, and every
// material of the libraries is there once (one never used included), with no
// stand-in of the OBJ library's for those faces. The GLB is saved beside its
// source's library m.mtl, which it holds and so does not replace.
TEST(GltfSave, facesBeforeAnyMaterialTakeGltfsDefaultAndAddNoMaterial) {
    TempFolder folder;
    folder.Write("m.mtl", "newmtl paint\nKd 1 0 0\nnewmtl spare\nKd 0 1 0\n");
    // The same triangle comes twice, wound both ways, once before and once after "usemtl", so the
    // faces must end up in two primitives.
    const std::string model = folder.Write(
        "m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl paint\nf 3 2 1\n");
    const std::string output = folder / "m.glb";
    MergeAndSaveGltf(
        1, [&](int32_t) { return model; }, NoProgress(), output, GltfForm::Binary);
    testing::KeepForValidator(output);
    // Binding the reference to a member of the returned document keeps that whole document alive
    // to the end of the test.
    const Json& json = GltfDocument::Load(output).json;
    std::vector<std::string> names;
    for (const Json& material : json["materials"].items) {
        names.push_back(material["name"].text);
    }
    // "spare" is used by no face and still listed; a third name would be a material made up for
    // the first face.
    EXPECT_EQ(names, (std::vector<std::string>{"paint", "spare"}));
    const Json& primitives = json["meshes"][0]["primitives"];
    ASSERT_EQ(primitives.Size(), 2u);
    // A primitive without a material is how glTF asks for its default one.
    EXPECT_FALSE(primitives[0].Has("material"));
    EXPECT_EQ(json["materials"][primitives[1]["material"].Index()]["name"].text, "paint");
}

// Sixteen bits reach index 65535, so 70000 vertices need indices of 32 bits. Cut to 16 bits, the
// last index 69999 would turn into 4463.
TEST(GltfSave, takesWideIndicesPastSixtyFiveThousandVertices) {
    TempFolder folder;
    std::string model;
    for (int i = 0; i < 70000; ++i) {
        model += "v " + std::to_string(i) + " 0 0\n";
    }
    // One record names all the vertices, which makes a single primitive of 70000 points; the face
    // after it makes the second.
    model += "p";
    for (int i = 1; i <= 70000; ++i) {
        model += " " + std::to_string(i);
    }
    model += "\nf 1 2 70000\n";
    const std::string path = folder.Write("many.obj", model);
    MergeObserver quiet;
    MergeAndSaveGltf(
        1, [&](int32_t) { return path; }, quiet, folder / "many.glb", GltfForm::Binary);
    testing::KeepForValidator(folder / "many.glb");
    const GltfDocument document = GltfDocument::Load(folder / "many.glb");
    const Json& primitives = document.json["meshes"][0]["primitives"];
    const Json& points = primitives[0];
    EXPECT_EQ(document.json["accessors"][points["indices"].Index()]["componentType"].number, 5125);
    const std::vector<double> triangle = document.Values(primitives[1]["indices"].Index());
    // The corners 1, 2 and 70000 counted from zero. They lie in a line, and the triangle is kept
    // all the same.
    EXPECT_EQ(triangle, (std::vector<double>{0, 1, 69999}));
}

// A GLB's binary past its first megabyte is written in place as it is made,
// after room for the document, which the binary is moved on to make more of
// where the document outgrows it (many models of many groups after a large
// one). Whichever way, the GLB holds the document and the binary the .gltf
// form saves.
TEST(GltfSave, writesTheBinaryInPlaceAndMovesItWhereTheDocumentOutgrowsItsRoom) {
    // Makes `count` points drawn by one record, then `groups` groups of one point each. Points add
    // to the binary and groups to the document, so the two can be grown apart. The remainder keeps
    // references within the model: with 3 points, group 4 names point 2.
    const auto points = [](int count, int groups) {
        std::string model;
        std::string all = "p";
        for (int i = 0; i < count; ++i) {
            model += "v " + std::to_string(i) + " 1 2\n";
            all += " " + std::to_string(i + 1);
        }
        model += all + "\n";
        for (int g = 0; g < groups; ++g) {
            model += "g part" + std::to_string(g) + "\np " + std::to_string(g % count + 1) + "\n";
        }
        return model;
    };
    // A position takes 12 bytes, so 1000 points stay far below a megabyte while 150000 take 1.8
    // million bytes and go past it. Four more models of 300 groups add 1200 groups to the document
    // after that, to outgrow the room left for it.
    const struct {
        const char* what;
        int models;   // after the first, of 300 groups each
        int first;    // points of the first model
        bool padded;  // the document has room to spare
    } rows[] = {
        {"held", 1, 1000, false},
        {"in place", 0, 150000, true},
        {"moved", 4, 150000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        std::vector<std::string> paths = {folder.Write("a.obj", points(row.first, 1))};
        for (int i = 0; i < row.models; ++i) {
            paths.push_back(folder.Write("b" + std::to_string(i) + ".obj", points(3, 300)));
        }
        const auto save = [&](const std::string& output, GltfForm form) {
            MergeAndSaveGltf(
                static_cast<int32_t>(paths.size()), [&](int32_t i) { return paths.at(size_t(i)); },
                NoProgress(), output, form);
        };
        // Both forms are saved side by side from the same paths; the second puts its binary in
        // out.bin, which is what the GLB's chunk is compared with.
        save(folder / "out.glb", GltfForm::Binary);
        save(folder / "out.gltf", GltfForm::Separate);
        testing::KeepForValidator(folder / "out.glb");
        const std::string glb = TempFolder::Read(folder / "out.glb");
        const GltfDocument document = GltfDocument::Load(folder / "out.glb");
        EXPECT_EQ(document.binary, TempFolder::Read(folder / "out.bin"));
        // The JSON is taken from the raw file here, not from the parsed document, since its
        // padding and exact text are what is checked.
        uint32_t length = 0;
        std::memcpy(&length, glb.data() + 12, 4);
        std::string json = glb.substr(20, length);
        const size_t end = json.find_last_not_of(' ') + 1;
        // Padding to a multiple of four takes three spaces at most. Four or more therefore mean
        // room that was set aside and not used up, which is expected only where the binary stayed
        // in place.
        EXPECT_EQ(json.size() - end >= 4, row.padded) << json.size() - end;
        json.resize(end);
        std::string separate = TempFolder::Read(folder / "out.gltf");
        const std::string uri = ",\"uri\":\"out.bin\"";
        // Must hold before the erase, which throws when given the position of a text that was not
        // found.
        ASSERT_NE(separate.find(uri), std::string::npos);
        separate.erase(separate.find(uri), uri.size());
        // Without its padding and the buffer's uri, the document has to be the same text in both
        // forms.
        EXPECT_EQ(json, separate);
    }
}

// The same input is refused with the message keeping everything gives, and
// nothing is written: the old output stays, and nothing new is beside it.
TEST(GltfSave, refusesWhatKeepingEverythingRefusesAndLeavesTheOldOutput) {
    struct Case {
        std::string name;
        std::string model;
        std::string message;  // what the glTF layout says where keeping everything takes it
    };
    // An empty message means that keeping everything refuses the model as well, and its own
    // message is then the expected one. The others are inputs that the glTF layout alone turns
    // down, as it has to make numbers of the coordinates.
    const std::vector<Case> cases = {
        {"a reference past the model's vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", ""},
        {"a reference to no texture coordinate", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n", ""},
        {"free-form geometry", "v 0 0 0\ncurv 0 1 1 1\n", ""},
        {"a coordinate that is not a number", "v 0 zero 0\n",
         "m.obj, line 1: vertex \"v 0 zero 0\": \"zero\" is not a finite number"},
        {"a coordinate beyond a float", "v 1e39 0 0\n",
         "m.obj, line 1: vertex \"v 1e39 0 0\": \"1e39\" is beyond 3.4e38, the largest number "
         "a glTF float holds"},
        {"a vertex of two coordinates", "v 0 0\n",
         "m.obj, line 1: vertex \"v 0 0\": a vertex needs x, y and z"},
        {"a coordinate that is not finite", "v 0 0 0\nvn nan 0 1\n",
         "m.obj, line 2: record \"vn nan 0 1\": \"nan\" is not a finite number"},
        // Amid a run of vertex records read at once, after a comment.
        {"a vertex of two coordinates amid others, CR LF",
         "# c\r\nv 0 0 0\r\nv 1 0 0\r\nvt 0 0\r\nv 0 1\r\nv 0 0 1\r\n",
         "m.obj, line 5: vertex \"v 0 1\": a vertex needs x, y and z"},
        {"a coordinate that is not a number amid others, CR", "v 0 0 0\rvn 0 1 x\rv 1 1 1\r",
         "m.obj, line 2: record \"vn 0 1 x\": \"x\" is not a finite number"},
    };
    for (const Case& c : cases) {
        for (const GltfForm form : {GltfForm::Binary, GltfForm::Separate}) {
            SCOPED_TRACE(c.name + (form == GltfForm::Binary ? " to .glb" : " to .gltf"));
            TempFolder folder;
            const std::string path = folder.Write("m.obj", c.model);
            const std::string output = folder / (form == GltfForm::Binary ? "out.glb" : "out.gltf");
            // An old output is put there first, so that a refusal which had already replaced or
            // emptied it would show.
            folder.Write(form == GltfForm::Binary ? "out.glb" : "out.gltf", "old");
            // Taken before either merge runs, so that files left by the refused MergeKeepingAll,
            // such as kept.obj, would be noticed too.
            const std::vector<std::string> before = folder.Entries();
            std::string expected = c.message;
            MergeObserver quiet;
            const PathSource one = [&](int32_t) { return path; };
            if (expected.empty()) {
                try {
                    // Run only for the message it throws. Should it succeed, the test fails here
                    // and the comparison below has nothing to go by.
                    MergeKeepingAll(1, one, quiet, folder / "kept.obj");
                    ADD_FAILURE() << "keeping everything takes it";
                } catch (const MergeError& error) {
                    expected = error.Message();
                }
            }
            try {
                MergeAndSaveGltf(1, one, quiet, output, form);
                ADD_FAILURE() << "not refused";
            } catch (const MergeError& error) {
                const std::string message = error.Message();
                EXPECT_EQ(message, expected);
            }
            EXPECT_EQ(TempFolder::Read(output), "old");
            EXPECT_EQ(folder.Entries(), before);
        }
    }
}

#if !defined(_WIN32)
// A texture that is no regular file, or larger than a glTF binary holds, is
// left out with its note before a byte of it is read.
TEST(GltfSave, leavesOutTexturesItCannotHoldWithoutReadingThem) {
    TempFolder folder;
    const std::string path =
        folder.Write("m.obj",
                     "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl device\n"
                     "f 1/1 2/1 3/1\nusemtl huge\nf 3/1 2/1 1/1\n");
    // /dev/zero never ends, so a save that tried to read it whole would not return.
    folder.Write("m.mtl", "newmtl device\nmap_Kd /dev/zero\nnewmtl huge\nmap_Kd huge.png\n");
    // It starts as a proper PNG, so its size is the one reason to leave it out.
    folder.Write("huge.png", kPng);
    // 5 * 2^30 is 5368709120 bytes, past the 4294967295 that a 32-bit length can state. The shift
    // is made in uintmax_t because the result does not fit an int.
    std::filesystem::resize_file(folder / "huge.png", uintmax_t{5} << 30);  // sparse
    MergeObserver quiet;
    const std::vector<std::string> notes = MergeAndSaveGltf(
        1, [&](int32_t) { return path; }, quiet, folder / "out.glb", GltfForm::Binary);
    // One note for each texture, in the order of the library's materials; the save itself goes
    // through.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("/dev/zero of material device is left out: it is not a regular file"),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[1].find("is left out: it is 5368709120 bytes, more than the 4294967295"),
              std::string::npos)
        << notes[1];
    testing::KeepForValidator(folder / "out.glb");
}
#endif

TEST(GltfSave, refusesATargetItCannotWriteBeforeItReads) {
    Fixture fixture;
    // A folder under the output's name cannot be replaced by a file, which makes the target
    // unwritable whatever rights the tests run with.
    std::filesystem::create_directory(fixture.folder / "taken.glb");
    std::filesystem::create_directory(fixture.folder / "doc.bin");
    const std::vector<std::pair<std::string, GltfForm>> targets = {
        {fixture.folder / "taken.glb", GltfForm::Binary},
        {fixture.folder / "missing/out.glb", GltfForm::Binary},
        {fixture.folder / "doc.gltf", GltfForm::Separate},  // its .bin is a folder
    };
    for (const auto& [target, form] : targets) {
        SCOPED_TRACE(target);
        try {
            fixture.Save(target, form);
            ADD_FAILURE() << "saved";
        } catch (const MergeError& error) {
            // The kind tells a target that cannot be written from an input that cannot be read.
            EXPECT_EQ(error.Kind(), MergeErrorKind::Save) << error.Message();
        }
    }
    // The .gltf itself could have been written, but without its .bin it would be of no use, so
    // neither may appear.
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "doc.gltf"));
}

}  // namespace
}  // namespace tessmoor
