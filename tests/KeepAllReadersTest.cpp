// SPDX-License-Identifier: MIT
// The keep-everything merge as other programs read it: tinyobjloader per
// face on a table of fixtures, and Assimp on its own test models.
#define TINYOBJLOADER_IMPLEMENTATION
#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <assimp/Importer.hpp>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "GltfDocument.h"
#include "TempFolder.h"
#include "merge/Gltf.h"
#include "merge/GltfModel.h"
#include "merge/KeepAll.h"

namespace tessmoor {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Merges the files at paths in list order and saves the result, so the readers below open real
// files. The same output path goes to the merge and to the save, because the merge writes texture
// paths into the library relative to the output's folder. A given warnings vector is overwritten,
// not appended to.
std::string Merge(const std::vector<std::string>& paths, const std::string& output,
                  std::vector<std::string>* warnings = nullptr) {
    MergeObserver quiet;
    const KeptModel kept = MergeKeepingAll(
        static_cast<int32_t>(paths.size()),
        [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, output);
    SaveKeptModel(output, kept);
    if (warnings != nullptr) {
        *warnings = kept.warnings;
    }
    return kept.library;
}

// ---------------------------------------------------------------------------
// tinyobjloader

// What a reader makes of a model's faces, lines and points, one text each:
// every corner's position, texture coordinate, normal and colour, and the
// element's material by its colours and diffuse image.
struct Elements {
    // Elements stand in reading order, shape by shape, and the fixture test compares the vectors
    // position by position, so a face that changed places fails as surely as one that changed
    // content. Only the text of a face ends in its material; lines and points are told apart by
    // their corners alone.
    std::vector<std::string> faces;
    std::vector<std::string> lines;
    std::vector<std::string> points;
};

// Describes a material by its content and leaves its name out, because the merge may rename it:
// paint of a second model can come back as paint.2 and must still compare equal. The id indexes
// this reader's own list, so ids of two readers can't be compared directly.
std::string Material(const tinyobj::ObjReader& reader, int id, const std::string& folder) {
    if (id < 0) {
        return " no material";
    }
    const tinyobj::material_t& m = reader.GetMaterials().at(static_cast<size_t>(id));
    std::ostringstream out;
    out << " Ka " << m.ambient[0] << ' ' << m.ambient[1] << ' ' << m.ambient[2] << " Kd "
        << m.diffuse[0] << ' ' << m.diffuse[1] << ' ' << m.diffuse[2] << " Ks " << m.specular[0]
        << ' ' << m.specular[1] << ' ' << m.specular[2];
    if (!m.diffuse_texname.empty()) {
        // The image path is resolved against the folder of the file that was read, so tex/wood.png
        // beside the source and a longer relative path beside the merged model give the same text.
        // weakly_canonical also accepts a path whose last parts don't exist, which the fixtures
        // need as they write no images.
        out << " map_Kd " << fs::weakly_canonical(fs::path(folder) / m.diffuse_texname).string()
            << " scale " << m.diffuse_texopt.scale[0];
    }
    return out.str();
}

// Writes out the values an index leads to in place of the index itself, since the merge shifts
// indices while the values stay. Positions, colours and normals are flat arrays with a stride of
// 3, texture coordinates with a stride of 2: vertex 5 is at 15 to 17. A wrong index makes at()
// throw instead of reading past the array.
std::string Corner(const tinyobj::attrib_t& a, const tinyobj::index_t& i) {
    std::ostringstream out;
    const auto v = static_cast<size_t>(i.vertex_index);
    out << " (" << a.vertices.at(3 * v) << ' ' << a.vertices.at(3 * v + 1) << ' '
        << a.vertices.at(3 * v + 2) << " colour " << a.colors.at(3 * v) << ' '
        << a.colors.at(3 * v + 1) << ' ' << a.colors.at(3 * v + 2);
    // A corner without a texture coordinate or normal has a negative index there. The part is left
    // out of the text, so 1//1 and 1/1/1 give different texts even when the coordinate is zero.
    if (i.texcoord_index >= 0) {
        const auto t = static_cast<size_t>(i.texcoord_index);
        out << " vt " << a.texcoords.at(2 * t) << ' ' << a.texcoords.at(2 * t + 1);
    }
    if (i.normal_index >= 0) {
        const auto n = static_cast<size_t>(i.normal_index);
        out << " vn " << a.normals.at(3 * n) << ' ' << a.normals.at(3 * n + 1) << ' '
            << a.normals.at(3 * n + 2);
    }
    out << ')';
    return out.str();
}

// Reads one OBJ file into comparable texts. A relative library or texture path is looked up from
// the file's own folder, so the place a model is saved to is part of what gets tested.
Elements Read(const std::string& path) {
    tinyobj::ObjReaderConfig config;
    // Triangulating would split a quad into two faces and hide whether the merge kept its four
    // corners as one record.
    config.triangulate = false;
    tinyobj::ObjReader reader;
    // EXPECT and not ASSERT, because the fatal form returns without a value and can't be used in a
    // function that returns one. After a failed parse the elements are whatever the reader still
    // holds.
    EXPECT_TRUE(reader.ParseFromFile(path, config)) << path << ": " << reader.Error();
    const std::string folder = fs::path(path).parent_path().string();
    const tinyobj::attrib_t& a = reader.GetAttrib();
    Elements elements;
    for (const tinyobj::shape_t& shape : reader.GetShapes()) {
        // The corners of a shape's faces lie end to end in one index list, so this position runs
        // on across faces: a triangle followed by a quad takes entries 0 to 2 and then 3 to 6. It
        // starts again at 0 for each shape.
        size_t at = 0;
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
            std::string text = "f";
            for (size_t k = 0; k < shape.mesh.num_face_vertices[f]; ++k) {
                text += Corner(a, shape.mesh.indices.at(at++));
            }
            elements.faces.push_back(text + Material(reader, shape.mesh.material_ids[f], folder));
        }
        // Lines have an index list of their own, so the count left over from the faces has to be
        // dropped.
        at = 0;
        for (const int count : shape.lines.num_line_vertices) {
            std::string text = "l";
            for (int k = 0; k < count; ++k) {
                text += Corner(a, shape.lines.indices.at(at++));
            }
            elements.lines.push_back(text);
        }
        for (const tinyobj::index_t& i : shape.points.indices) {
            elements.points.push_back("p" + Corner(a, i));
        }
    }
    return elements;
}

struct Fixture {
    const char* name;
    // Files of the fixture's folder (models, libraries), by path.
    std::vector<std::pair<std::string, std::string>> files;
    // The models merged, in order.
    std::vector<std::string> models;
    // What tinyobjloader reads in place of a model it cannot read itself
    // (continuation lines, UTF-16, names with blanks): the same model written
    // plainly, by the model's path.
    std::map<std::string, std::string> plain;
    // The exact number of warnings the merge must give. A row that leaves the field out expects
    // none; MissingLibraries expects 2, one for gone.mtl and one for "also gone.mtl".
    size_t warnings = 0;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Fixture.
void PrintTo(const Fixture& row, std::ostream* out) {
    *out << row.name;
}

// Widens each char to two bytes after a byte order mark, which is right for ASCII text alone. The
// letter v (0x76) becomes 76 00 in little endian and 00 76 in big endian; a UTF-8 sequence would
// come out as several wrong characters.
std::string Utf16(std::string_view text, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
        out += big ? '\0' : c;
        out += big ? c : '\0';
    }
    return out;
}

// Four positions, three texture coordinates and two normals, which the fixtures count on: straight
// after it -4/-3/-2 means 1/1/1 and -1 is vertex 4. It ends in a line end so that records can be
// appended directly. It must stay above kFixtures, since objects of one source file are
// initialised in the order they are defined.
const std::string kTriangles =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 -1\n";

// Stored under two names in one fixture: "my model.mtl", which tinyobjloader would cut at the
// blank, and plain.mtl, which the plain copy of the model names instead.
const std::string kBlenderLibrary =
    "# Blender MTL File\nnewmtl Material.001\nNs 250\nKa 1 1 1\nKd 0.8 0.2 0.1\nKs 0.5 0.5 "
    "0.5\nillum 2\n";

// Each row puts one difficulty into small models. In NameClashes the second library has its own
// paint as well as a paint.2, so adding a number to paint meets a name already taken, while the
// third model shares the first one's library. In NegativeReferences records follow the first face,
// so -1 changes its meaning within the file: vertex 4 at first, vertex 5 after "v 2 2 2". Rows
// with continuation lines, UTF-16 or a library name with blanks also give a plain version for the
// reader.
const Fixture kFixtures[] = {
    {"NameClashes",
     {{"a.obj", "mtllib a.mtl\n" + kTriangles + "usemtl paint\nf 1/1/1 2/2/1 3/3/1\n"},
      {"a.mtl", "newmtl paint\nKa 0.1 0.1 0.1\nKd 1 0 0\n"},
      {"b.obj", "mtllib b.mtl\n" + kTriangles +
                    "usemtl paint\nf 1/1/2 2/2/2 4/3/2\nusemtl paint.2\nf 4 3 2\n"},
      {"b.mtl", "newmtl paint\nKd 0 1 0\nnewmtl paint.2\nKd 0 0 1\n"},
      {"c.obj", "mtllib a.mtl\n" + kTriangles + "usemtl paint\nf 3 2 1\n"}},
     {"a.obj", "b.obj", "c.obj"},
     {}},
    {"NegativeReferences",
     {{"a.obj", kTriangles + "f -4/-3/-2 -3/-2/-2 -2/-1/-1\nv 2 2 2\nf -1//-1 -2//-2 -3//-1\n"},
      {"b.obj", kTriangles + "f -1/-1 -2/-2 -3/-3\nvt 0.5 0.5\nf 1/-1/1 2/-1/1 3/-1/1\n"}},
     {"a.obj", "b.obj"},
     {}},
    {"LinesAndPoints",
     {{"a.obj", kTriangles + "l 1 2 3 4\nl 1/1 2/2\np 1 2 -1\n"},
      {"b.obj", kTriangles + "f 1 2 3\nl -1/-1 -2/-2 -3/-3\np 3\n"}},
     {"a.obj", "b.obj"},
     {}},
    {"ContinuationLines",
     {{"a.obj", kTriangles + "f 1/1/1 \\\n2/2/1 \\\r\n  3/3/1\nl 1 \\\r2\n"},
      {"b.obj", "v 0 0 0 \\\n 1 0 0\nv 1 0 0 1 0 0\nv 1 1 0 0 0 1\nf 1 2 3\n"}},
     {"a.obj", "b.obj"},
     {{"a.obj", kTriangles + "f 1/1/1 2/2/1 3/3/1\nl 1 2\n"},
      {"b.obj", "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 1 1 0 0 0 1\nf 1 2 3\n"}}},
    {"Utf16",
     {{"le.obj", Utf16(kTriangles + "f 1/1/1 2/2/1 3/3/1\r\n", false)},
      {"be.obj", Utf16(kTriangles + "f 3 2 1\n", true)}},
     {"le.obj", "be.obj"},
     {{"le.obj", kTriangles + "f 1/1/1 2/2/1 3/3/1\n"}, {"be.obj", kTriangles + "f 3 2 1\n"}}},
    {"MissingLibraries",
     {{"a.obj",
       "mtllib gone.mtl a.mtl\n" + kTriangles + "usemtl lost\nf 1 2 3\nusemtl kept\nf 2 3 4\n"},
      {"a.mtl", "newmtl kept\nKd 0.25 0.5 0.75\n"},
      {"b.obj", "mtllib also gone.mtl\n" + kTriangles + "usemtl kept\nf 1 2 3\n"}},
     {"a.obj", "b.obj"},
     {},
     2},
    {"LibraryAfterTheFirstUse",
     {{"a.obj", kTriangles + "usemtl paint\nf 1 2 3\nmtllib a.mtl\nusemtl paint\nf 2 3 4\n"},
      {"a.mtl", "newmtl paint\nKd 1 0 0\n"},
      {"b.obj", kTriangles + "usemtl paint\nf 1 2 3\nmtllib a.mtl\nusemtl paint\nf 3 2 1\n"}},
     {"a.obj", "b.obj"},
     {}},
    {"TexturePathsInSubfolders",
     {{"parts/left/l.obj", "mtllib l.mtl\n" + kTriangles + "usemtl wood\nf 1/1 2/2 3/3\n"},
      {"parts/left/l.mtl", "newmtl wood\nKd 1 1 1\nmap_Kd -s 2 2 1 -bm 0.5 tex/wood.png\n"},
      {"parts/right/r.obj", "mtllib r.mtl\n" + kTriangles + "usemtl stone\nf 1/1 2/2 3/3\n"},
      {"parts/right/r.mtl", "newmtl stone\nKd 1 1 1\nmap_Kd ../shared/stone.png\n"}},
     {"parts/left/l.obj", "parts/right/r.obj"},
     {}},
    {"BlenderExportAndLayout",
     {{"my model.mtl", kBlenderLibrary},
      {"plain.mtl", kBlenderLibrary},
      {"cube.obj", "# Blender v3.4 OBJ File\r\nmtllib my model.mtl\r\no Cube\r\n" + kTriangles +
                       "s off\r\nusemtl Material.001\r\nf 1/1/1 2/2/1 4/3/1 3/1/1\r\n"},
      {"odd.obj",
       "\xEF\xBB\xBF#  comment\r  v\t0 0 0   1 0 0\rv 1 0 0 0 1 0 # red\rv 0  1 0 0 0 1\r\r"
       "g one two\r\tf  1 2\t 3 \r"}},
     {"cube.obj", "odd.obj"},
     {{"cube.obj", "mtllib plain.mtl\no Cube\n" + kTriangles +
                       "s off\nusemtl Material.001\nf 1/1/1 2/2/1 4/3/1 3/1/1\n"},
      {"odd.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\ng one two\nf 1 2 3\n"}}},
};

class KeepAllReadByTinyobjloader : public ::testing::TestWithParam<Fixture> {};

// Reads each source alone, appends its elements in merge order, and expects one reading of the
// merged file to give the same three lists. This works because the texts hold values, not indices
// or material names.
TEST_P(KeepAllReadByTinyobjloader, sameElementsAsTheSourcesFaceByFace) {
    const Fixture& fixture = GetParam();
    TempFolder folder;
    for (const auto& [path, bytes] : fixture.files) {
        // Some fixture paths have folders, such as parts/left/l.obj, and these must exist before
        // the file is written.
        fs::create_directories(fs::path(folder / path).parent_path());
        folder.Write(path, bytes);
    }
    Elements sources;
    std::vector<std::string> paths;
    for (const std::string& model : fixture.models) {
        const auto plain = fixture.plain.find(model);
        std::string read = folder / model;
        if (plain != fixture.plain.end()) {
            // The plain version goes beside the model it replaces, as plain-cube.obj for cube.obj,
            // so that its library and texture paths start from the same folder.
            read = (fs::path(read).parent_path() / ("plain-" + fs::path(read).filename().string()))
                       .string();
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before Read opens it.
            std::ofstream(read, std::ios::binary) << plain->second;
        }
        const Elements one = Read(read);
        sources.faces.insert(sources.faces.end(), one.faces.begin(), one.faces.end());
        sources.lines.insert(sources.lines.end(), one.lines.begin(), one.lines.end());
        sources.points.insert(sources.points.end(), one.points.begin(), one.points.end());
        // The merge gets the original file even where a plain version was read for comparison;
        // handing it the plain one would leave the difficult syntax untested.
        paths.push_back(folder / model);
    }
    // The output has a folder of its own, apart from the sources, so relative texture paths copied
    // unchanged into the library would lead to the wrong place and show up in the face texts.
    fs::create_directories(folder / "out");
    std::vector<std::string> warnings;
    Merge(paths, folder / "out/merged.obj", &warnings);
    EXPECT_EQ(warnings.size(), fixture.warnings);
    const Elements merged = Read(folder / "out/merged.obj");
    EXPECT_EQ(merged.faces, sources.faces);
    EXPECT_EQ(merged.lines, sources.lines);
    EXPECT_EQ(merged.points, sources.points);
    // Three empty lists on both sides would also be equal, so at least one source element is
    // required for the comparisons above to mean something.
    EXPECT_FALSE(sources.faces.empty() && sources.lines.empty() && sources.points.empty());
}

// The row's name becomes part of the test's name, so names in the table must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, KeepAllReadByTinyobjloader, ::testing::ValuesIn(kFixtures),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Assimp

struct Counted {
    // ReadWithAssimp adds to these counts and doesn't reset them, so a caller that wants the
    // figures of one file must pass a fresh Counted.
    unsigned vertices = 0;
    unsigned faces = 0;
    // Materials by name, each with its diffuse colour.
    std::multimap<std::string, std::string> materials;
};

// What Assimp reads of a model, without post-processing unless `flags` say;
// false when it reads no mesh.
bool ReadWithAssimp(const std::string& path, Counted& counted, unsigned flags = 0) {
    // The importer owns the scene and frees it when it goes out of scope, which is why names and
    // colours are copied out as strings.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, flags);
    if (scene == nullptr || scene->mNumMeshes == 0) {
        return false;
    }
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        counted.vertices += scene->mMeshes[i]->mNumVertices;
        counted.faces += scene->mMeshes[i]->mNumFaces;
    }
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString name;
        // Starts as black, and Get leaves it alone when the material has no diffuse colour, so
        // such a material is recorded as "0 0 0".
        aiColor3D diffuse;
        scene->mMaterials[i]->Get(AI_MATKEY_NAME, name);
        scene->mMaterials[i]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        std::ostringstream colour;
        colour << diffuse.r << ' ' << diffuse.g << ' ' << diffuse.b;
        // Assimp supplies a material of this name itself for faces that have none, so it says
        // nothing about what the library holds.
        if (std::string(name.C_Str()) != AI_DEFAULT_MATERIAL_NAME) {
            counted.materials.emplace(name.C_Str(), colour.str());
        }
    }
    return true;
}

// Every material of `source` in `merged`, under its name or the name with a
// number added, with its colour.
void ExpectMaterialsPresent(const Counted& source, const Counted& merged, const std::string& what) {
    for (const auto& [name, colour] : source.materials) {
        bool found = false;
        for (const auto& [other, otherColour] : merged.materials) {
            // Accepts paint and paint.2 for paint but refuses paint.2b, since after the dot
            // nothing but digits may follow. The search for another character starts at
            // name.size() + 1, which is 6 for paint, just past the dot.
            const bool sameName =
                other == name ||
                (other.rfind(name + ".", 0) == 0 &&
                 other.find_first_not_of("0123456789", name.size() + 1) == std::string::npos);
            // Name and colour must match in the same entry. Several entries can pass the name
            // test, for example paint in red and paint.2 in green, so the search doesn't stop at
            // the first fitting name.
            found = found || (sameName && otherColour == colour);
        }
        EXPECT_TRUE(found) << what << ": material " << name << " (" << colour << ")";
    }
}

constexpr const char* kAssimpModels = "/usr/share/assimp/models/OBJ";

// The directory iterator gives entries in no particular order. Sorting fixes the merge order, and
// with it which model keeps a clashing material name, from run to run. Subfolders aren't entered.
std::vector<std::string> AssimpTestModels() {
    std::vector<std::string> models;
    for (const auto& entry : fs::directory_iterator(kAssimpModels)) {
        if (entry.path().extension() == ".obj") {
            models.push_back(entry.path().string());
        }
    }
    std::sort(models.begin(), models.end());
    return models;
}

// Each model is merged alone and compared with its source while the sums grow; then the same
// models are merged together and compared with the sums. Vertex counts can be compared because
// neither side is post-processed.
TEST(KeepAllReadByAssimp, itsTestModelsAloneAndAllMergedKeepVerticesFacesAndMaterials) {
    ASSERT_TRUE(fs::is_directory(kAssimpModels)) << "install assimp-testmodels";
    const std::vector<std::string> models = AssimpTestModels();
    TempFolder out;
    Counted sum;
    std::vector<std::string> readable;
    for (const std::string& model : models) {
        Counted source;
        // A model of vertices alone is a point cloud to Assimp only in a file
        // that holds no object, which a merged model always does.
        if (!ReadWithAssimp(model, source) || source.faces == 0) {
            continue;
        }
        readable.push_back(model);
        const std::string alone = out / ("alone-" + fs::path(model).filename().string());
        std::vector<std::string> warnings;
        Merge({model}, alone, &warnings);
        Counted merged;
        ASSERT_TRUE(ReadWithAssimp(alone, merged)) << model;
        EXPECT_EQ(merged.vertices, source.vertices) << model;
        EXPECT_EQ(merged.faces, source.faces) << model;
        // Counts are added whether or not there were warnings, since the joint merge takes every
        // readable model; materials are added below for models without warnings alone.
        sum.vertices += source.vertices;
        sum.faces += source.faces;
        // Where the library a model names is missing, Assimp reads one named
        // after the model instead; the merge keeps to the names.
        if (warnings.empty()) {
            ExpectMaterialsPresent(source, merged, model);
            sum.materials.insert(source.materials.begin(), source.materials.end());
        }
    }
    // Without a lower bound the test would pass on a folder in which Assimp could read next to
    // nothing.
    EXPECT_GE(readable.size(), 15u);
    Merge(readable, out / "all.obj");
    Counted all;
    ASSERT_TRUE(ReadWithAssimp(out / "all.obj", all));
    EXPECT_EQ(all.vertices, sum.vertices);
    EXPECT_EQ(all.faces, sum.faces);
    ExpectMaterialsPresent(sum, all, "all merged");
}

// The glTF of each test model, and of all of them, read by Assimp's glTF
// importer: the triangles, lines and points it reads in the source, and
// the materials with their colours.
TEST(GltfReadByAssimp, itsTestModelsAloneAndAllMergedKeepFacesAndMaterials) {
    ASSERT_TRUE(fs::is_directory(kAssimpModels)) << "install assimp-testmodels";
    const std::vector<std::string> models = AssimpTestModels();
    TempFolder out;
    MergeObserver quiet;
    // Both the single files and the joint one go through this call, always in the binary form, to
    // match the .glb names given as output.
    const auto save = [&](const std::vector<std::string>& paths, const std::string& output) {
        return MergeAndSaveGltf(
            static_cast<int32_t>(paths.size()),
            [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, output,
            GltfForm::Binary);
    };
    Counted sum;
    std::vector<std::string> readable;
    for (const std::string& model : models) {
        Counted source;
        // The source is triangulated too, because glTF has no polygon primitive: a quad counts as
        // two faces on both sides.
        if (!ReadWithAssimp(model, source, aiProcess_Triangulate) || source.faces == 0) {
            continue;
        }
        readable.push_back(model);
        const std::string alone = out / (fs::path(model).stem().string() + ".glb");
        save({model}, alone);
        testing::KeepForValidator(alone);
        Counted merged;
        ASSERT_TRUE(ReadWithAssimp(alone, merged, aiProcess_Triangulate)) << model;
        EXPECT_EQ(merged.faces, source.faces) << model;
        sum.faces += source.faces;
        // Assimp's glTF importer reads the materials in use alone: each with
        // the colour it has in the source.
        // (and an unnamed one for what has none).
        merged.materials.erase("");
        // Holds names alone; its counts stay 0 and aren't compared. JsonText is applied to the
        // source names so that they are spelled as in the glTF before the two are matched.
        Counted sourceNames;  // as glTF's UTF-8 names them
        for (const auto& [name, colour] : source.materials) {
            sourceNames.materials.emplace(gltf::JsonText(name), colour);
        }
        // A material of the empty name is kept as "unnamed", as keeping
        // everything keeps it; Assimp reads the source's as its default.
        if (sourceNames.materials.count("unnamed") == 0) {
            // Dropped only if the source has no material that is really called unnamed; otherwise
            // that one has to be checked like the rest.
            merged.materials.erase("unnamed");
        }
        // The arguments are the other way round from the OBJ test: each material read from the
        // glTF must be in the source, while a source material that no face uses may be absent.
        ExpectMaterialsPresent(merged, sourceNames, model);
    }
    EXPECT_GE(readable.size(), 15u);
    save(readable, out / "all.glb");
    testing::KeepForValidator(out / "all.glb");
    Counted all;
    ASSERT_TRUE(ReadWithAssimp(out / "all.glb", all, aiProcess_Triangulate));
    // Multiplying before dividing keeps the integer bound close: a sum of 1000 faces asks for 980,
    // whereas 98 / 100 by itself would be 0.
    EXPECT_GE(all.faces, sum.faces * 98 / 100);  // Assimp joins some alike meshes of a scene
}

// ---------------------------------------------------------------------------
// Face by face, in both readers: Assimp's test models and Blender 3.4's
// exports, each alone and all merged, saved in another folder and through a
// link to one.

// What Assimp makes of each face: its corners' positions, texture coordinates
// and normals, and its material's diffuse colour and image (a full path).
std::vector<std::string> AssimpFaces(const std::string& path) {
    Assimp::Importer importer;
    // No post-processing flags, so polygons keep their corners and no vertices are joined or
    // reordered before the comparison.
    const aiScene* scene = importer.ReadFile(path, 0);
    std::vector<std::string> faces;
    if (scene == nullptr) {
        // An unreadable file and one without faces both give an empty list, and the caller skips a
        // model on that result.
        return faces;
    }
    const fs::path folder = fs::path(path).parent_path();
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        const aiMaterial& material = *scene->mMaterials[mesh.mMaterialIndex];
        aiColor3D diffuse;
        material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        aiString image;
        std::ostringstream look;
        look << " Kd " << diffuse.r << ' ' << diffuse.g << ' ' << diffuse.b;
        if (material.GetTexture(aiTextureType_DIFFUSE, 0, &image) == aiReturn_SUCCESS) {
            // A relative image path is taken from the model's folder, while an absolute one
            // replaces the folder entirely, as operator/ of std::filesystem does. The image comes
            // last in the text, which the byte comparison further down relies on when it cuts the
            // path off.
            look << " map_Kd " << fs::weakly_canonical(folder / image.C_Str()).string();
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            std::ostringstream face;
            face << 'f';
            for (unsigned k = 0; k < mesh.mFaces[f].mNumIndices; ++k) {
                const unsigned i = mesh.mFaces[f].mIndices[k];
                face << " (" << mesh.mVertices[i].x << ' ' << mesh.mVertices[i].y << ' '
                     << mesh.mVertices[i].z;
                if (mesh.HasTextureCoords(0)) {
                    face << " vt " << mesh.mTextureCoords[0][i].x << ' '
                         << mesh.mTextureCoords[0][i].y;
                }
                if (mesh.HasNormals()) {
                    face << " vn " << mesh.mNormals[i].x << ' ' << mesh.mNormals[i].y << ' '
                         << mesh.mNormals[i].z;
                }
                face << ')';
            }
            faces.push_back(face.str() + look.str());
        }
    }
    // Assimp hands out faces mesh by mesh, and the meshes of a merged file needn't come in the
    // order of the sources. Sorting makes the comparison one of content with repeats counted, and
    // std::set_difference needs sorted input as well.
    std::sort(faces.begin(), faces.end());
    return faces;
}

// True when tinyobjloader finds every library the model names: it cuts a
// name at its first blank ("mtllib my part.mtl", as Blender writes it).
bool TinyobjFindsLibraries(const std::string& path) {
    // The result of the parse is ignored on purpose: a missing library is reported as a warning,
    // and the text looked for is how tinyobjloader begins it.
    tinyobj::ObjReader reader;
    reader.ParseFromFile(path);
    return reader.Warning().find("Material file [") == std::string::npos;
}

std::vector<std::string> TinyobjFaces(const std::string& path) {
    std::vector<std::string> faces = Read(path).faces;
    std::sort(faces.begin(), faces.end());
    return faces;
}

// The faces one side holds and the other does not, a few of each: what a
// failure shows in place of two long lists.
std::string Differences(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // Both lists must be sorted. Repeats count: a face that got holds twice and want holds once is
    // listed once as extra.
    std::vector<std::string> extra;
    std::vector<std::string> missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::ostringstream out;
    out << got.size() << " faces against " << want.size() << "; only merged:";
    for (size_t i = 0; i < std::min<size_t>(2, extra.size()); ++i) {
        out << "\n  " << extra[i];
    }
    out << "\nonly alone:";
    for (size_t i = 0; i < std::min<size_t>(2, missing.size()); ++i) {
        out << "\n  " << missing[i];
    }
    return out.str();
}

// Takes the first list by value, so the caller's own list changes only when the result is assigned
// back. The outcome is sorted again and keeps duplicates, as equal faces of two models are two
// faces in the merge.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

TEST(KeepAllReaders, eachFaceAsTinyobjloaderAndAssimpSeeTheModelAlone) {
    ASSERT_TRUE(fs::is_directory(kAssimpModels)) << "install assimp-testmodels";
    std::vector<std::string> models;
    // BLENDER_EXPORTS must be defined by the build as the path of a folder; iterating over a
    // folder that isn't there throws and fails the test.
    for (const std::string& folder : {std::string(kAssimpModels), std::string(BLENDER_EXPORTS)}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".obj") {
                models.push_back(entry.path().string());
            }
        }
    }
    std::sort(models.begin(), models.end());
    TempFolder out;
    fs::create_directories(out / "real/deep");
    // Going up from out/link leads the system to out/real, not to out. A relative texture path
    // worked out from the spelling of the output path alone would therefore miss its image when
    // saving through the link.
    fs::create_symlink(out / "real/deep", out / "link");
    std::vector<std::string> merged;
    std::vector<std::string> assimpAll;
    size_t tinyobjCompared = 0;  // merges, twice a model
    for (const std::string& model : models) {
        const std::vector<std::string> assimp = AssimpFaces(model);
        if (assimp.empty()) {
            continue;  // a model Assimp reads no face of: points, lines, UTF-16
        }
        SCOPED_TRACE(model);
        const std::vector<std::string> tinyobj = TinyobjFaces(model);
        merged.push_back(model);
        // Grows only with models that are also put into merged, so the joint merge below is held
        // against exactly the faces of its own sources.
        assimpAll = Joined(assimpAll, assimp);
        for (const std::string& target : {out / "real/alone.obj", out / "link/alone.obj"}) {
            std::vector<std::string> warnings;
            Merge({model}, target, &warnings);
            const std::vector<std::string> assimpMerged = AssimpFaces(target);
            // Compares with == inside EXPECT_TRUE, because EXPECT_EQ would print both lists;
            // Differences shows two faces of each kind at most.
            EXPECT_TRUE(assimpMerged == assimp)
                << target << ": Assimp: " << Differences(assimpMerged, assimp);
            // tinyobjloader reads no library in place of a missing one.
            if (warnings.empty() && TinyobjFindsLibraries(model)) {
                ++tinyobjCompared;
                const std::vector<std::string> tinyobjMerged = TinyobjFaces(target);
                EXPECT_TRUE(tinyobjMerged == tinyobj)
                    << target << ": tinyobjloader: " << Differences(tinyobjMerged, tinyobj);
            }
        }
    }
    EXPECT_GE(merged.size(), 20u);
    // Each model counts twice, for the real folder and for the link, so 30 comparisons stand for
    // 15 models. The bound notices when the condition above skips too much.
    EXPECT_GE(tinyobjCompared, 2 * 15u);
    for (const std::string& target : {out / "real/all.obj", out / "link/all.obj"}) {
        Merge(merged, target);
        const std::vector<std::string> assimpMerged = AssimpFaces(target);
        EXPECT_TRUE(assimpMerged == assimpAll)
            << target << ": Assimp: " << Differences(assimpMerged, assimpAll);
    }
}

// With the textures copied, the model, its library and the copies moved to
// another folder together: Assimp sees every face with the image it sees in
// the sources, found in the copies' folder.
TEST(KeepAllReaders, copiedTexturesTravelWithTheModelAndItsLibrary) {
    std::vector<std::string> models;
    for (const auto& entry : fs::directory_iterator(BLENDER_EXPORTS)) {
        if (entry.path().extension() == ".obj") {
            models.push_back(entry.path().string());
        }
    }
    std::sort(models.begin(), models.end());
    std::vector<std::string> sources;
    for (const std::string& model : models) {
        sources = Joined(sources, AssimpFaces(model));
    }
    TempFolder out;
    fs::create_directory(out / "saved");
    const std::vector<std::string> warnings = MergeAndSaveKeepingAll(
        static_cast<int32_t>(models.size()), [&](int32_t i) { return models[size_t(i)]; },
        NoProgress(), out / "saved/all.obj", FileSystemOpener(), {}, Textures::Copied);
    EXPECT_EQ(warnings, std::vector<std::string>{});
    // Renaming the folder breaks any path that was absolute or named the saved folder, while paths
    // relative to the library keep working.
    fs::rename(out / "saved", out / "moved");
    // Each image as its bytes, wherever it is.
    const auto byBytes = [](std::vector<std::string> faces, size_t& images) {
        for (std::string& face : faces) {
            const size_t at = face.find(" map_Kd ");
            if (at != std::string::npos) {
                const std::string image = face.substr(at + 8);
                // Counts faces whose image exists as a file, not distinct images: ten faces
                // sharing one texture add ten. Both sides must reach the same number.
                images += fs::is_regular_file(image) ? 1 : 0;
                // The path is replaced by the file's content, since a copy lies elsewhere and may
                // have another name but must hold the same bytes. The 8 above is the length of "
                // map_Kd ".
                face = face.substr(0, at) + " image " + TempFolder::Read(image);
            }
        }
        // The lists came in sorted by path; with the content in its place the order can differ
        // between the two sides, so they are sorted anew.
        std::sort(faces.begin(), faces.end());
        return faces;
    };
    const std::vector<std::string> copied = AssimpFaces(out / "moved/all.obj");
    size_t sourceImages = 0, copiedImages = 0;
    EXPECT_TRUE(byBytes(copied, copiedImages) == byBytes(sources, sourceImages))
        << Differences(copied, sources);
    EXPECT_GT(copiedImages, 0u);
    EXPECT_EQ(copiedImages, sourceImages);
    for (const std::string& face : copied) {
        const size_t at = face.find(" map_Kd ");
        if (at != std::string::npos) {
            // Equal bytes would also be found by a path leading back to the sources. This asks
            // that the path right after the 8 characters of the marker starts with the copies'
            // folder in its new place.
            EXPECT_EQ(face.find(out / "moved/all_textures/", at), at + 8) << face;
        }
    }
}

}  // namespace
}  // namespace tessmoor
