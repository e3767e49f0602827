// SPDX-License-Identifier: MIT
// The glTF layout's input and writer, inside merge/: one source model at a
// time in its own terms (its positions, texture coordinates, normals and the
// corners of its faces, lines and points), the materials of the merged
// library, and the writer that turns them into glTF 2.0 accessors, meshes
// and nodes with the binary data going out as it is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessmoor::gltf {

inline constexpr uint32_t kNone = UINT32_MAX;

// One corner of an element: indices into its model's positions, texture
// coordinates and normals, from 0; kNone for a part the corner does not name.
struct Corner {
    uint32_t v = kNone;
    uint32_t vt = kNone;
    uint32_t vn = kNone;
    bool operator==(const Corner&) const = default;
};

enum class ElementKind : uint8_t { Face, Line, Point };

struct Element {
    ElementKind kind = ElementKind::Face;
    uint32_t group = 0;  // into SourceModel::groups
    // A number the caller gives each merged material name it meets, which
    // Writer::Finish resolves; -1 for none.
    int32_t material = -1;
    uint32_t first = 0;  // into SourceModel::corners
    uint32_t count = 0;
};

struct SourceModel {
    std::string name;              // the file name
    std::vector<float> positions;  // x y z of each "v"
    std::vector<float> colours;    // r g b of each "v", or empty when no vertex has one
    std::vector<float> texcoords;  // u v of each "vt", as the model gives them
    std::vector<float> normals;    // x y z of each "vn", as the model gives them
    std::vector<Corner> corners;
    std::vector<Element> elements;
    // The model's own "o" and "g" names in the order met; group 0 is the
    // elements before the first of them, and has no name.
    std::vector<std::string> groups{std::string()};
};

// A model turned into glTF's terms: its distinct corners as vertices, and
// one primitive for each group, material and kind of element, in the order
// met, with its indices into those vertices. Made on any thread
// (Writer::Prepare), added to the document in list order (Writer::Add).
struct PreparedModel {
    std::string name;
    std::vector<std::string> groups;
    bool withNormals = false;
    bool withTexcoords = false;
    bool withColours = false;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<float> colours;
    struct Primitive {
        ElementKind kind;
        uint32_t group;
        int32_t material;
        std::vector<uint32_t> indices;
    };
    std::vector<Primitive> primitives;
};

// A texture a material names, as its library gives it.
struct TextureReference {
    std::string path;  // as the merged library names it, from the output's folder
    float scale = 1;   // "-bm" of a bump map
};

struct Material {
    std::string name;
    std::array<float, 3> baseColour{0.8F, 0.8F, 0.8F};  // Kd; white for map_Kd without it
    float alpha = 1;                                    // d, or 1 - Tr
    std::array<float, 3> emissive{0, 0, 0};             // Ke
    std::optional<float> roughness;                     // Pr
    std::optional<float> shininess;                     // Ns
    float metallic = 0;                                 // Pm
    std::optional<TextureReference> baseColourTexture;  // map_Kd
    std::optional<TextureReference> normalTexture;      // map_Bump, bump, norm
    // map_Pr and map_Pm: glTF wants both in one image's channels, which is
    // not made here; they are noted and left out.
    std::vector<std::string> leftOut;

    // The roughness glTF is given: Pr, else from Ns as the common OBJ
    // importers read it, 1 - sqrt(Ns / 1000) with Ns within [0, 1000], else 1.
    float Roughness() const;
};

// The materials of a library's text, in the order defined. Statements that
// have no glTF counterpart are skipped.
std::vector<Material> ReadMaterials(std::string_view library);

// Where the binary data goes as it is made.
class BinarySink {
  public:
    virtual ~BinarySink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

// An image's bytes for a texture path; nullopt when it cannot be read, with
// `failure` saying why.
using ImageReader =
    std::function<std::optional<std::string>(const std::string& path, std::string& failure)>;

// Builds a glTF document model by model. The binary data of each model goes
// to the sink when the model is added, so that only the model being added
// is held; the document's JSON is made at the end.
class Writer {
  public:
    explicit Writer(BinarySink& binary) : binary_(binary) {}

    // Adds a model: its distinct corners as vertices, its faces as triangles
    // (concave ones too), its lines as segments and its points, one node
    // named after it, with a child node for each of its own groups.
    void AddModel(const SourceModel& model);
    // The same in two steps: Prepare touches no writer, so that models are
    // prepared on several threads at once; Add takes them in list order.
    static PreparedModel Prepare(const SourceModel& model);
    void Add(PreparedModel& model);

    // Ends the document: `materials` are the library's, and `materialOf`
    // gives for each number that elements name the index of its material
    // there, or -1 for none. Texture images are read through `images` and go
    // to the sink after the models'. Each texture that cannot be read or is
    // neither PNG nor JPEG adds a note and is left out. Returns the JSON
    // document; `bufferUri` names the binary for a .gltf, empty for a GLB's
    // own chunk.
    std::string Finish(const std::vector<Material>& materials,
                       const std::vector<int32_t>& materialOf, const ImageReader& images,
                       const std::string& bufferUri, std::vector<std::string>& notes);

    // The bytes written to the sink so far, padded to 4.
    uint64_t BinaryLength() const { return length_; }
    // About the bytes of JSON that the models added so far take in the
    // document (Finish's, without the materials; a guess for the one being
    // added), and those models, the one being added included.
    uint64_t DocumentBytesSoFar() const;
    size_t ModelsAdded() const { return roots_.size(); }

  private:
    struct View {
        uint64_t offset;
        uint64_t length;
        int target;  // 0 for none
    };
    size_t AddView(std::string_view bytes, int target);
    void Pad();
    struct Mesh;
    // A mesh's and a view's JSON; `materialOf` as Finish's, or null for the
    // numbers the elements give.
    std::string MeshText(const Mesh& mesh, const std::vector<int32_t>* materialOf) const;
    static std::string ViewText(const View& view);

    BinarySink& binary_;
    uint64_t length_ = 0;
    uint64_t adding_ = 0;  // the guessed JSON of the model being added
    std::vector<View> views_;
    std::string accessors_;  // JSON objects joined by commas
    size_t accessorCount_ = 0;
    struct Primitive {
        size_t attributes;  // into attributes_
        size_t indices;     // the accessor
        int32_t material;
        int mode;
    };
    struct Mesh {
        std::string name;
        std::vector<Primitive> primitives;
    };
    std::vector<std::string> attributes_;  // each model's, as JSON
    std::vector<Mesh> meshes_;
    std::string nodes_;
    size_t nodeCount_ = 0;
    std::vector<size_t> roots_;
};

// The container of a glTF binary: the 12-byte header and the JSON chunk's
// header and padded JSON, for a binary chunk of `binaryLength` bytes (a
// multiple of 4; 0 for none) that follows with its own 8-byte header. The
// JSON is padded with blanks to a multiple of 4, or to `jsonRoom` (a
// multiple of 4) when that is more.
std::string GlbStart(std::string_view json, uint64_t binaryLength, uint64_t jsonRoom = 0);
std::string GlbBinaryChunkHeader(uint64_t binaryLength);
// The most a glTF binary can hold in all: its lengths are 32-bit.
inline constexpr uint64_t kGlbLimit = UINT32_MAX;

// Triangulates a polygon of `count` corners whose positions are `at(i)`;
// calls `triangle(a, b, c)` with corner numbers from 0, keeping the
// polygon's winding. Concave polygons are cut into ears; what cannot be cut
// (a polygon crossing itself, or all in a line) falls back to a fan.
void Triangulate(uint32_t count, const std::function<std::array<float, 3>(uint32_t)>& at,
                 const std::function<void(uint32_t, uint32_t, uint32_t)>& triangle);

// JSON string contents for `text`: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 read as Latin-1.
std::string JsonText(std::string_view text);

}  // namespace tessmoor::gltf
