// SPDX-License-Identifier: MIT
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "GltfModel.h"
#include "ImageKind.h"

namespace tessmoor::gltf {

namespace {

// glTF's codes: the kinds of data an accessor holds and of buffer views.
constexpr int kFloat = 5126;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
// Add indexes this by the numeric value of ElementKind, so the entries must stay in the order of
// that enum.
constexpr int kModeOf[] = {4, 1, 0};  // triangles, lines, points

// std::to_chars gives the shortest text that reads back as the same float, with a point for the
// decimals whatever the locale. The longest such text is well under 32 characters, so the
// conversion cannot run out of room.
void AppendNumber(std::string& out, float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void AppendFloats(std::string& out, const float* values, size_t count) {
    out += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendNumber(out, values[i]);
    }
    out += ']';
}

void AppendName(std::string& out, std::string_view name) {
    out += "\"name\":\"";
    out += JsonText(name);
    out += '"';
}

// Appends `item` to a JSON list held without its brackets.
void Join(std::string& list, std::string_view item) {
    if (!list.empty()) {
        list += ',';
    }
    list += item;
}

// NaN and both infinities become 0. std::clamp alone would let a NaN through, and JSON has no way
// to write one.
float Clamped(float value) {
    return std::isfinite(value) ? std::clamp(value, 0.0F, 1.0F) : 0.0F;
}

// The result points into the vector's own storage, so it holds only as long as the vector lives
// and is not resized.
template <class T>
std::string_view BytesOf(const std::vector<T>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

// Distinct corners, each one vertex. Most positions are named with one
// texture coordinate and normal, so each position has a slot of its own for
// its first corner, and only further corners of a position go to a table
// that grows as they come: a few bytes a position, whatever the corners.
class CornerTable {
  public:
    explicit CornerTable(size_t positions) : first_(positions) {}

    // The vertex of `corner`, and whether it is new (then it is `next`).
    std::pair<uint32_t, bool> Find(const Corner& corner, uint32_t next) {
        // The position number indexes first_ directly, so corner.v must be below the count given
        // to the constructor; kNone is not allowed here.
        First& first = first_[corner.v];
        if (first.vertex == kNone) {
            // If position 5 is first met with vt 2 and vn 7, that pair stays in its slot. The same
            // pair later gives the same vertex back, while vt 3 with vn 7 goes on to the table
            // below.
            first = {corner.vt, corner.vn, next};
            return {next, true};
        }
        if (first.vt == corner.vt && first.vn == corner.vn) {
            return {first.vertex, false};
        }
        // Growing before the search keeps the table at most half full, which Place needs to end,
        // and keeps the reference it returns valid. It also covers the table that has no slots
        // yet: 2 * 1 > 0 makes the first 64. With 32 in use, 2 * 33 > 64 makes it 128.
        if (2 * (used_ + 1) > more_.size()) {
            Grow();
        }
        Slot& slot = Place(corner);
        if (slot.vertex == kNone) {
            slot = {corner, next};
            ++used_;
            return {next, true};
        }
        return {slot.vertex, false};
    }

  private:
    // A vertex of kNone marks the slot as empty. The other two cannot tell, since a corner without
    // texture coordinate and normal has kNone in both.
    struct First {
        uint32_t vt = kNone;
        uint32_t vn = kNone;
        uint32_t vertex = kNone;
    };
    struct Slot {
        Corner corner;
        uint32_t vertex = kNone;
    };

    // The slot of `corner`: its own, or the empty one it would take.
    Slot& Place(const Corner& corner) {
        // A different odd multiplier for each index makes, for instance, vt 1 with vn 2 differ
        // from vt 2 with vn 1. The shift then folds high bits into the low ones, which are the
        // ones the mask keeps.
        uint64_t hash = (uint64_t{corner.v} * 0x9E3779B97F4A7C15ULL) ^
                        (uint64_t{corner.vt} * 0xC2B2AE3D27D4EB4FULL) ^
                        (uint64_t{corner.vn} * 0x165667B19E3779F9ULL);
        hash ^= hash >> 29;
        // The size is 64 doubled some number of times, so size - 1 has all its low bits set and
        // the mask wraps a step past the end back to slot 0. The search ends only because an empty
        // slot exists, and it must not be run while more_ has no slots.
        const size_t mask = more_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = more_[at];
            if (slot.vertex == kNone || slot.corner == corner) {
                return slot;
            }
        }
    }

    // The mask changes with the size, so each entry has to be placed again and cannot simply be
    // copied across. The entries stay the same in number, which is why used_ is left alone.
    void Grow() {
        std::vector<Slot> old = std::move(more_);
        more_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
        for (const Slot& slot : old) {
            if (slot.vertex != kNone) {
                Place(slot.corner) = slot;
            }
        }
    }

    // Indexed by position number and never resized; more_ holds just the corners that differ from
    // the first one of their position, and used_ counts them.
    std::vector<First> first_;
    std::vector<Slot> more_;
    size_t used_ = 0;
};

// For three corners or more, exactly count - 2 triangles come out on each path, fans included. A
// template, so that Prepare's lambdas are called without a std::function in between. `at` is asked
// for the same corner more than once and must answer alike, and `out` must not triangulate another
// polygon on the same thread, as the working buffers are shared.
template <class At, class Out>
void TriangulateWith(uint32_t count, const At& at, const Out& out) {
    if (count < 3) {
        return;
    }
    if (count == 3) {
        out(0, 1, 2);
        return;
    }
    // The polygon's normal by Newell's method, and the plane it is seen in.
    double normal[3] = {0, 0, 0};
    // The sum over all edges is a vector along the normal, twice the area long, so a reflex corner
    // cannot turn it round as a cross product at one corner could. For the square (0,0), (1,0),
    // (1,1), (0,1) in the xy plane, only the third edge adds to z: (1 - 0) * (1 + 1) = 2, positive
    // for counter-clockwise.
    for (uint32_t i = 0; i < count; ++i) {
        const std::array<float, 3> p = at(i);
        const std::array<float, 3> q = at((i + 1) % count);
        normal[0] += (double(p[1]) - q[1]) * (double(p[2]) + q[2]);
        normal[1] += (double(p[2]) - q[2]) * (double(p[0]) + q[0]);
        normal[2] += (double(p[0]) - q[0]) * (double(p[1]) + q[1]);
    }
    // Dropping the axis with the largest part of the normal leaves the view in which the polygon
    // has its largest area, so a polygon standing upright is not flattened to a line.
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        if (std::fabs(normal[k]) > std::fabs(normal[axis])) {
            axis = k;
        }
    }
    const auto fan = [&](const std::vector<uint32_t>& corners) {
        for (size_t i = 1; i + 1 < corners.size(); ++i) {
            out(corners[0], corners[i], corners[i + 1]);
        }
    };
    // Kept from call to call: a model's quads would otherwise cost the
    // writer two allocations each.
    thread_local std::vector<uint32_t> left;
    thread_local std::vector<std::array<double, 2>> flat;
    // The buffers still hold the previous polygon, so every entry is written anew before it is
    // read.
    left.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        left[i] = i;
    }
    // The test is negated because a comparison with NaN is false: `<= 0` would let a NaN go on to
    // the ear cutting.
    if (!(std::fabs(normal[axis]) > 0)) {
        fan(left);  // all in a line, or not numbers
        return;
    }
    // Seen along the normal, the polygon winds counter-clockwise.
    const auto u = static_cast<size_t>((axis + 1) % 3);
    const auto v = static_cast<size_t>((axis + 2) % 3);
    const double sign = normal[axis] > 0 ? 1 : -1;
    flat.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::array<float, 3> p = at(i);
        flat[i] = {p[u], sign * p[v]};
    }
    // Twice the signed area of the triangle: positive when a, b, c turn left, 0 when they are in a
    // line. (0,0), (1,0), (0,1) gives 1.
    const auto cross = [&](uint32_t a, uint32_t b, uint32_t c) {
        return (flat[b][0] - flat[a][0]) * (flat[c][1] - flat[a][1]) -
               (flat[b][1] - flat[a][1]) * (flat[c][0] - flat[a][0]);
    };
    // A point on an edge counts as inside, so an ear is not cut along a corner that touches it.
    // Points at the very place of a triangle corner do not count: a polygon that passes through
    // one position twice would otherwise block its own ears.
    const auto inside = [&](uint32_t p, uint32_t a, uint32_t b, uint32_t c) {
        if (flat[p] == flat[a] || flat[p] == flat[b] || flat[p] == flat[c]) {
            return false;
        }
        return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
    };
    if (count == 4) {
        // A quad has a diagonal inside it: the one whose halves both wind as it does.
        if (cross(0, 1, 2) > 0 && cross(0, 2, 3) > 0) {
            out(0, 1, 2);
            out(0, 2, 3);
        } else if (cross(1, 2, 3) > 0 && cross(1, 3, 0) > 0) {
            out(1, 2, 3);
            out(1, 3, 0);
        } else {
            fan(left);
        }
        return;
    }
    // `i` is the place in `left` of the corner being tried, and `failures` counts the corners
    // refused since the last cut.
    size_t i = 0;
    size_t failures = 0;
    while (left.size() > 3) {
        const size_t n = left.size();
        const uint32_t a = left[(i + n - 1) % n];
        const uint32_t b = left[i % n];
        const uint32_t c = left[(i + 1) % n];
        // Reflex corners and those in a line with their neighbours are no ears. The loop then
        // looks for any other remaining corner within the triangle and stops at the first.
        bool ear = cross(a, b, c) > 0;
        for (size_t k = 0; ear && k < n; ++k) {
            const uint32_t p = left[k];
            ear = p == a || p == b || p == c || !inside(p, a, b, c);
        }
        if (ear) {
            out(a, b, c);
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(i % n));
            // Steps back to corner a, whose angle the cut has changed. With n = 6 and i = 2 this
            // gives 6 % 5 = 1; with i = 0 it gives 4, the last place in the shortened list.
            i = (i + n - 2) % (n - 1);
            // A cut changes both neighbours, so corners refused before may be ears now and the
            // count starts again. A full round of n refusals is what ends the search.
            failures = 0;
        } else if (++failures >= n) {
            fan(left);  // it crosses itself: no ear is left to cut
            return;
        } else {
            i = (i + 1) % n;
        }
    }
    out(left[0], left[1], left[2]);
}

}  // namespace

// Pr wins over Ns when both are given. Ns 250 gives 1 - sqrt(0.25) = 0.5, and Ns 10 gives 0.9. An
// Ns that is not finite counts as 0 and so gives 1, fully rough.
float Material::Roughness() const {
    if (roughness) {
        return Clamped(*roughness);
    }
    if (shininess) {
        const float ns = std::isfinite(*shininess) ? std::clamp(*shininess, 0.0F, 1000.0F) : 0.0F;
        return 1 - std::sqrt(ns / 1000);
    }
    return 1;
}

void Triangulate(uint32_t count, const std::function<std::array<float, 3>(uint32_t)>& at,
                 const std::function<void(uint32_t, uint32_t, uint32_t)>& triangle) {
    TriangulateWith(count, at, triangle);
}

// What comes out is valid UTF-8 whatever bytes go in, so one odd name cannot spoil the whole
// document. The surrounding quotes are left to the caller.
std::string JsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole UTF-8 sequence: shortest form, no surrogate.
            const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            // Bytes 0x80 to 0xC1 cannot begin a sequence and get length 0, and those above 0xF4
            // are refused here. The length test comes before the following bytes are looked at, so
            // a sequence cut off at the end of the text is not read past it.
            bool valid = length > 0 && c <= 0xF4 && i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            }
            if (valid && length >= 3) {
                // After these four lead bytes not every continuation byte will do: 0xE0 and 0xF0
                // with a low second byte are longer than needed, 0xED with a high one is a
                // surrogate, and 0xF4 with a high one lies beyond U+10FFFF.
                const auto d = static_cast<unsigned char>(text[i + 1]);
                valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) &&
                        !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
            }
            if (valid) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                // Most such names are Latin-1 (Windows exporters): read as that.
                out += static_cast<char>(0xC0 | (c >> 6));
                // Byte 0xE9, an e with an acute accent, becomes 0xC3 0xA9. Only this one byte is
                // used up, so the next is judged afresh and may begin a valid sequence.
                out += static_cast<char>(0x80 | (c & 0x3F));
                ++i;
            }
        }
    }
    return out;
}

// Keeps length_ a multiple of 4 between pieces, so that each view begins where floats and 32-bit
// indices may. At length 10 it writes 2 zeros; at 12 the outer % 4 turns the 4 into 0.
void Writer::Pad() {
    static constexpr char kZeros[4] = {};
    const size_t pad = static_cast<size_t>((4 - length_ % 4) % 4);
    if (pad > 0) {
        binary_.Write(std::string_view(kZeros, pad));
        length_ += pad;
    }
}

// The view records the length without the padding that follows. The bytes go straight to the sink
// and are not kept, so their offset has to be noted before length_ moves on.
size_t Writer::AddView(std::string_view bytes, int target) {
    views_.push_back({length_, bytes.size(), target});
    binary_.Write(bytes);
    length_ += bytes.size();
    Pad();
    return views_.size() - 1;
}

// Each call makes the text of every mesh and view afresh just to measure it, so its cost grows
// with the models already added.
uint64_t Writer::DocumentBytesSoFar() const {
    // As Finish writes them, with the merge's numbers for materials; a
    // comma between items and the roots' numbers.
    uint64_t bytes = adding_ + accessors_.size() + nodes_.size() + 8 * roots_.size();
    for (const Mesh& mesh : meshes_) {
        bytes += MeshText(mesh, nullptr).size() + 1;
    }
    for (const View& view : views_) {
        bytes += ViewText(view).size() + 1;
    }
    return bytes;
}

void Writer::AddModel(const SourceModel& model) {
    PreparedModel prepared = Prepare(model);
    Add(prepared);
}

// Goes over the elements twice: first to settle which attributes there are, since all vertices
// must carry the same ones, then to make vertices and indices. Works on the model and its own
// locals, and the buffers in TriangulateWith are separate for each thread. Indices are used
// unchecked: each element's range must lie within corners, and each corner's numbers within the
// arrays they name.
PreparedModel Writer::Prepare(const SourceModel& model) {
    // Which attributes the model's vertices carry: normals only when every
    // face corner names one (readers make their own for the rest), texture
    // coordinates and colours when any has them.
    bool faces = false;
    bool everyFaceNormal = true;
    bool anyTexture = false;
    for (const Element& element : model.elements) {
        for (uint32_t k = 0; k < element.count; ++k) {
            const Corner& corner = model.corners[element.first + k];
            anyTexture = anyTexture || corner.vt != kNone;
            // Faces of fewer than three corners are skipped further down, so they have no say
            // about normals either.
            if (element.kind == ElementKind::Face && element.count >= 3) {
                faces = true;
                everyFaceNormal = everyFaceNormal && corner.vn != kNone;
            }
        }
    }
    PreparedModel prepared;
    prepared.name = model.name;
    prepared.groups = model.groups;
    // `faces` is needed too: everyFaceNormal starts as true and would stay so for a model of lines
    // and points alone.
    const bool withNormals = prepared.withNormals = faces && everyFaceNormal;
    const bool withColours = prepared.withColours = !model.colours.empty();
    prepared.withTexcoords = anyTexture;

    CornerTable table(model.positions.size() / 3);
    std::vector<float>& positions = prepared.positions;
    std::vector<float>& normals = prepared.normals;
    std::vector<float>& texcoords = prepared.texcoords;
    std::vector<float>& colours = prepared.colours;
    // A model has at least a vertex for each position its elements use, most
    // often about that many: room for them at once spares the copies of
    // growing.
    const size_t positionCount = model.positions.size() / 3;
    positions.reserve(3 * positionCount);
    normals.reserve(withNormals ? 3 * positionCount : 0);
    texcoords.reserve(anyTexture ? 2 * positionCount : 0);
    colours.reserve(withColours ? 3 * positionCount : 0);
    // Gives the vertex of a corner and appends its attributes when it is met for the first time.
    // All arrays grow together here, so positions.size() / 3 is at once the number of vertices so
    // far and the number of the next one.
    const auto vertexOf = [&](const Corner& corner) {
        const auto [vertex, added] =
            table.Find(corner, static_cast<uint32_t>(positions.size() / 3));
        if (!added) {
            return vertex;
        }
        // Widened to size_t before multiplying: three times a large 32-bit index would wrap round.
        const float* p = &model.positions[size_t{corner.v} * 3];
        positions.insert(positions.end(), p, p + 3);
        if (withColours) {
            // Colours belong to positions and are found by `v`, so a model that has them needs
            // three values for each position.
            const float* c = &model.colours[size_t{corner.v} * 3];
            for (int k = 0; k < 3; ++k) {
                colours.push_back(Clamped(c[k]));
            }
        }
        if (anyTexture) {
            const bool given = corner.vt != kNone;
            // A corner without a texture coordinate gets (0, 1), which is what OBJ's (0, 0)
            // becomes once flipped. A given v of 0.25 becomes 0.75.
            texcoords.push_back(given ? model.texcoords[size_t{corner.vt} * 2] : 0.0F);
            // glTF's texture origin is the image's top left, OBJ's its bottom left.
            texcoords.push_back(given ? 1 - model.texcoords[size_t{corner.vt} * 2 + 1] : 1.0F);
        }
        if (withNormals) {
            // glTF wants normals of length 1. This default serves corners without one, as lines
            // and points may have beside faces with normals, and normals whose length is zero or
            // not finite.
            double n[3] = {0, 0, 1};
            if (corner.vn != kNone) {
                const float* given = &model.normals[size_t{corner.vn} * 3];
                // In double, because the square of a large float does not fit a float: 1e30
                // squared is 1e60.
                const double length =
                    std::sqrt(double(given[0]) * given[0] + double(given[1]) * given[1] +
                              double(given[2]) * given[2]);
                if (length > 0 && std::isfinite(length)) {
                    for (int k = 0; k < 3; ++k) {
                        n[k] = given[k] / length;
                    }
                }
            }
            for (const double value : n) {
                normals.push_back(static_cast<float>(value));
            }
        }
        return vertex;
    };

    // One primitive for each group, material and kind, in the order met.
    std::vector<PreparedModel::Primitive>& primitives = prepared.primitives;
    // Holds places in `primitives` rather than pointers, since that vector moves its items as it
    // grows. The map serves only for finding; the order of output is that of the vector.
    std::map<std::tuple<uint32_t, int32_t, ElementKind>, size_t> primitiveOf;
    for (const Element& element : model.elements) {
        const size_t needed = element.kind == ElementKind::Face   ? 3
                              : element.kind == ElementKind::Line ? 2
                                                                  : 1;
        // Skipped before a primitive is looked up or made, so each primitive has at least one
        // index and a model with primitives has at least one vertex. Add relies on both.
        if (element.count < needed) {
            continue;
        }
        const auto key = std::make_tuple(element.group, element.material, element.kind);
        auto found = primitiveOf.find(key);
        if (found == primitiveOf.end()) {
            found = primitiveOf.emplace(key, primitives.size()).first;
            primitives.push_back({element.kind, element.group, element.material, {}});
        }
        std::vector<uint32_t>& indices = primitives[found->second].indices;
        const Corner* corners = &model.corners[element.first];
        if (element.kind == ElementKind::Face) {
            TriangulateWith(
                element.count,
                [&](uint32_t k) {
                    const float* p = &model.positions[size_t{corners[k].v} * 3];
                    return std::array<float, 3>{p[0], p[1], p[2]};
                },
                [&](uint32_t a, uint32_t b, uint32_t c) {
                    indices.push_back(vertexOf(corners[a]));
                    indices.push_back(vertexOf(corners[b]));
                    indices.push_back(vertexOf(corners[c]));
                });
        } else if (element.kind == ElementKind::Line) {
            // A line of four corners becomes the segments 0-1, 1-2 and 2-3, since mode 1 draws
            // separate pairs.
            for (uint32_t k = 0; k + 1 < element.count; ++k) {
                indices.push_back(vertexOf(corners[k]));
                indices.push_back(vertexOf(corners[k + 1]));
            }
        } else {
            for (uint32_t k = 0; k < element.count; ++k) {
                indices.push_back(vertexOf(corners[k]));
            }
        }
    }
    return prepared;
}

// Empties the index lists of `model` as it goes, so a model can be added only once. Node, accessor
// and view numbers and the offsets in the binary all follow from the order of the calls, which
// must come one at a time and before Finish.
void Writer::Add(PreparedModel& model) {
    const std::vector<float>& positions = model.positions;
    const bool withNormals = model.withNormals;
    const bool anyTexture = model.withTexcoords;
    const bool withColours = model.withColours;
    std::vector<PreparedModel::Primitive>& primitives = model.primitives;
    // Until its JSON is made, the model's share of the document is guessed:
    // its accessors and views, and for each primitive its accessor, its
    // place in a mesh and a node of its group.
    constexpr uint64_t kModelGuess = 600, kPrimitiveGuess = 250;
    // Differs from 0 only while Add runs, for calls to DocumentBytesSoFar made meanwhile, such as
    // from the sink's Write. Both ways out of Add set it back, as the real text then counts
    // instead.
    adding_ = kModelGuess + kPrimitiveGuess * primitives.size();
    // The number is taken now but the node's text joins nodes_ at the end, when its mesh and
    // children are known. Children take the numbers after it, so their texts must follow the
    // model's: a first model with two named groups is node 0, its children 1 and 2.
    const size_t node = nodeCount_++;
    roots_.push_back(node);
    std::string modelNode = "{";
    AppendName(modelNode, model.name);
    // A model with nothing to draw still gets its node, but no views, accessors or mesh.
    if (primitives.empty()) {
        adding_ = 0;
        Join(nodes_, modelNode + "}");
        return;
    }

    const size_t vertices = positions.size() / 3;
    // `extra` is further members as text, beginning with their comma. The number returned is the
    // accessor's place in accessors_, so each count goes with exactly one Join.
    const auto addAccessor = [&](size_t view, uint64_t offset, int component, size_t count,
                                 std::string_view type, std::string_view extra) {
        std::string accessor = "{\"bufferView\":" + std::to_string(view);
        if (offset > 0) {
            accessor += ",\"byteOffset\":" + std::to_string(offset);
        }
        accessor += ",\"componentType\":" + std::to_string(component) +
                    ",\"count\":" + std::to_string(count) + ",\"type\":\"" + std::string(type) +
                    "\"" + std::string(extra) + "}";
        Join(accessors_, accessor);
        return accessorCount_++;
    };
    // glTF requires the bounds of a position accessor. Starting from the first vertex is possible
    // because a model without primitives has already returned.
    std::array<float, 3> low{positions[0], positions[1], positions[2]};
    std::array<float, 3> high = low;
    for (size_t i = 0; i < positions.size(); i += 3) {
        for (size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], positions[i + k]);
            high[k] = std::max(high[k], positions[i + k]);
        }
    }
    std::string bounds = ",\"min\":";
    AppendFloats(bounds, low.data(), 3);
    bounds += ",\"max\":";
    AppendFloats(bounds, high.data(), 3);
    // Made once and shared by all of this model's primitives, so the vertex data is written a
    // single time however many groups and materials there are.
    std::string attributes =
        "\"POSITION\":" + std::to_string(addAccessor(AddView(BytesOf(positions), kArrayBuffer), 0,
                                                     kFloat, vertices, "VEC3", bounds));
    if (withNormals) {
        attributes += ",\"NORMAL\":" +
                      std::to_string(addAccessor(AddView(BytesOf(model.normals), kArrayBuffer), 0,
                                                 kFloat, vertices, "VEC3", ""));
    }
    if (anyTexture) {
        attributes += ",\"TEXCOORD_0\":" +
                      std::to_string(addAccessor(AddView(BytesOf(model.texcoords), kArrayBuffer), 0,
                                                 kFloat, vertices, "VEC2", ""));
    }
    if (withColours) {
        attributes += ",\"COLOR_0\":" +
                      std::to_string(addAccessor(AddView(BytesOf(model.colours), kArrayBuffer), 0,
                                                 kFloat, vertices, "VEC3", ""));
    }

    // Every primitive's indices in one view, each from a multiple of 4,
    // written as they are and let go.
    const bool narrow = vertices <= 65535;  // 65535 itself restarts strips
    // A multiple of 4, since AddView pads after the attributes. Offsets of the index accessors are
    // counted from here, not from the start of the buffer.
    const uint64_t indexStart = length_;
    // Offset within the view and number of indices of each primitive, kept because the lists
    // themselves are gone by the time the accessors are made.
    std::vector<std::pair<uint64_t, size_t>> placed;
    for (PreparedModel::Primitive& primitive : primitives) {
        placed.emplace_back(length_ - indexStart, primitive.indices.size());
        if (narrow) {
            // Nothing is lost in the narrowing: with at most 65535 vertices the highest index is
            // 65534. One triangle takes 6 bytes, and after padding the next primitive begins at 8.
            const std::vector<uint16_t> shorts(primitive.indices.begin(), primitive.indices.end());
            binary_.Write(BytesOf(shorts));
            length_ += shorts.size() * sizeof(uint16_t);
        } else {
            binary_.Write(BytesOf(primitive.indices));
            length_ += primitive.indices.size() * sizeof(uint32_t);
        }
        Pad();
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // it.
        std::vector<uint32_t>().swap(primitive.indices);
    }
    // Entered only now that its length is known; unlike in AddView, the padding counts as part of
    // the view.
    views_.push_back({indexStart, length_ - indexStart, kElementArrayBuffer});
    const size_t indexView = views_.size() - 1;

    // The model's node holds the elements outside its own groups; each group
    // is a child node with a mesh of its own, all over the model's vertices.
    attributes_.push_back(std::move(attributes));
    // SIZE_MAX stands for a group without a mesh yet. Groups that no primitive names keep it and
    // get neither mesh nor node.
    std::vector<size_t> meshOf(model.groups.size(), SIZE_MAX);
    std::string children;
    std::string childNodes;
    for (size_t p = 0; p < primitives.size(); ++p) {
        const PreparedModel::Primitive& primitive = primitives[p];
        size_t& mesh = meshOf[primitive.group];
        if (mesh == SIZE_MAX) {
            mesh = meshes_.size();
            const bool own = primitive.group == 0;
            meshes_.push_back({own ? model.name : model.groups[primitive.group], {}});
            if (own) {
                modelNode += ",\"mesh\":" + std::to_string(mesh);
            } else {
                std::string child = "{";
                AppendName(child, model.groups[primitive.group]);
                Join(childNodes, child + ",\"mesh\":" + std::to_string(mesh) + "}");
                // The number is taken as the child's text is joined, which keeps the two in step.
                Join(children, std::to_string(nodeCount_++));
            }
        }
        const size_t indices =
            addAccessor(indexView, placed[p].first, narrow ? kUnsignedShort : kUnsignedInt,
                        placed[p].second, "SCALAR", "");
        meshes_[mesh].primitives.push_back({attributes_.size() - 1, indices, primitive.material,
                                            kModeOf[static_cast<int>(primitive.kind)]});
    }
    // glTF does not allow an empty list of children, so the member is left out when there are
    // none.
    if (!children.empty()) {
        modelNode += ",\"children\":[" + children + "]";
    }
    adding_ = 0;
    Join(nodes_, modelNode + "}");
    if (!childNodes.empty()) {
        Join(nodes_, childNodes);
    }
}

namespace {

// The images a GLB holds as they are; other kinds are left out.
const char* ImageType(std::string_view bytes) {
    switch (KindOfImage(bytes, {})) {
        case ImageKind::Png:
            return "image/png";
        case ImageKind::Jpeg:
            return "image/jpeg";
        default:
            return nullptr;
    }
}

}  // namespace

std::string Writer::MeshText(const Mesh& mesh, const std::vector<int32_t>* materialOf) const {
    std::string text = "{";
    AppendName(text, mesh.name);
    text += ",\"primitives\":[";
    for (size_t p = 0; p < mesh.primitives.size(); ++p) {
        const Primitive& primitive = mesh.primitives[p];
        text += p > 0 ? ",{" : "{";
        text += "\"attributes\":{" + attributes_[primitive.attributes] +
                "},\"indices\":" + std::to_string(primitive.indices);
        int32_t material = primitive.material;
        if (materialOf != nullptr) {
            // -1, or a number that materialOf does not reach, leaves the member out, and glTF then
            // draws the primitive with its default material.
            material = primitive.material >= 0 && size_t(primitive.material) < materialOf->size()
                           ? (*materialOf)[size_t(primitive.material)]
                           : -1;
        }
        if (material >= 0) {
            text += ",\"material\":" + std::to_string(material);
        }
        // 4, triangles, is what glTF assumes when no mode is given.
        if (primitive.mode != 4) {
            text += ",\"mode\":" + std::to_string(primitive.mode);
        }
        text += "}";
    }
    return text + "]}";
}

std::string Writer::ViewText(const View& view) {
    std::string text = "{\"buffer\":0";
    if (view.offset > 0) {
        text += ",\"byteOffset\":" + std::to_string(view.offset);
    }
    text += ",\"byteLength\":" + std::to_string(view.length);
    if (view.target != 0) {
        text += ",\"target\":" + std::to_string(view.target);
    }
    return text + "}";
}

// To be called once, after the last Add. The materials have to be done before the document is put
// together: reading their textures adds views and moves length_, and both are written near the
// end.
std::string Writer::Finish(const std::vector<Material>& materials,
                           const std::vector<int32_t>& materialOf, const ImageReader& images,
                           const std::string& bufferUri, std::vector<std::string>& notes) {
    std::string meshesJson;
    for (const Mesh& mesh : meshes_) {
        Join(meshesJson, MeshText(mesh, &materialOf));
    }

    // Each image once, however many materials name it.
    std::map<std::string, std::optional<size_t>> textureOf;
    std::string imagesJson, texturesJson;
    size_t textureCount = 0;
    const auto texture = [&](const Material& material,
                             const TextureReference& reference) -> std::optional<size_t> {
        const auto found = textureOf.find(reference.path);
        if (found != textureOf.end()) {
            return found->second;
        }
        // The entry is made before the image is read, so a path that fails stays in the map
        // without a number. It is then not read again, and its note names only the first material
        // that uses it.
        std::optional<size_t>& index = textureOf[reference.path];
        std::string failure;
        const std::optional<std::string> bytes = images(reference.path, failure);
        // When the reader gives nothing, `failure` keeps its reason; bytes of another kind get the
        // reason set just below.
        const char* type = bytes ? ImageType(*bytes) : nullptr;
        if (bytes && type == nullptr) {
            failure = "it is neither PNG nor JPEG";
        }
        if (type == nullptr) {
            notes.push_back("the texture " + reference.path + " of material " + material.name +
                            " is left out: " + failure);
            return index;
        }
        const size_t view = AddView(*bytes, 0);
        Join(imagesJson,
             "{\"bufferView\":" + std::to_string(view) + ",\"mimeType\":\"" + type + "\"}");
        // Images and textures are added in pairs, so texture n has image n as its source and one
        // count serves for both.
        Join(texturesJson, "{\"source\":" + std::to_string(textureCount) + "}");
        index = textureCount++;
        return index;
    };

    std::string materialsJson;
    for (const Material& material : materials) {
        std::string text = "{";
        AppendName(text, material.name);
        text += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":";
        const float colour[4] = {Clamped(material.baseColour[0]), Clamped(material.baseColour[1]),
                                 Clamped(material.baseColour[2]), Clamped(material.alpha)};
        AppendFloats(text, colour, 4);
        if (material.baseColourTexture) {
            // A texture that was left out has no index; the material then keeps its plain factors.
            if (const auto index = texture(material, *material.baseColourTexture)) {
                text += ",\"baseColorTexture\":{\"index\":" + std::to_string(*index) + "}";
            }
        }
        text += ",\"metallicFactor\":";
        AppendNumber(text, Clamped(material.metallic));
        text += ",\"roughnessFactor\":";
        AppendNumber(text, material.Roughness());
        text += "}";
        if (material.normalTexture) {
            if (const auto index = texture(material, *material.normalTexture)) {
                text += ",\"normalTexture\":{\"index\":" + std::to_string(*index);
                // 1 is glTF's default and needs no mention, and a scale that is not finite could
                // not be written in JSON.
                if (material.normalTexture->scale != 1 &&
                    std::isfinite(material.normalTexture->scale)) {
                    text += ",\"scale\":";
                    AppendNumber(text, material.normalTexture->scale);
                }
                text += "}";
            }
        }
        const float emissive[3] = {Clamped(material.emissive[0]), Clamped(material.emissive[1]),
                                   Clamped(material.emissive[2])};
        if (emissive[0] > 0 || emissive[1] > 0 || emissive[2] > 0) {
            text += ",\"emissiveFactor\":";
            AppendFloats(text, emissive, 3);
        }
        // Without this glTF takes a material as opaque and ignores its alpha.
        if (colour[3] < 1) {
            text += ",\"alphaMode\":\"BLEND\"";
        }
        // OBJ says nothing of culling, and its readers draw both sides.
        text += ",\"doubleSided\":true}";
        Join(materialsJson, text);
        for (const std::string& left : material.leftOut) {
            notes.push_back("material " + material.name + ": " + left);
        }
    }

    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"tessmoor-merge\"}";
    json += ",\"scene\":0,\"scenes\":[{\"nodes\":[";
    for (size_t i = 0; i < roots_.size(); ++i) {
        json += (i > 0 ? "," : "") + std::to_string(roots_[i]);
    }
    json += "]}]";
    // glTF allows no empty lists at the top level, so this and the members below appear only when
    // they have something in them.
    if (!nodes_.empty()) {
        json += ",\"nodes\":[" + nodes_ + "]";
    }
    if (!meshesJson.empty()) {
        json += ",\"meshes\":[" + meshesJson + "]";
    }
    if (!materialsJson.empty()) {
        json += ",\"materials\":[" + materialsJson + "]";
    }
    if (!texturesJson.empty()) {
        json += ",\"textures\":[" + texturesJson + "],\"images\":[" + imagesJson + "]";
    }
    if (!accessors_.empty()) {
        json += ",\"accessors\":[" + accessors_ + "]";
    }
    if (!views_.empty()) {
        json += ",\"bufferViews\":[";
        for (size_t i = 0; i < views_.size(); ++i) {
            json += (i > 0 ? "," : "") + ViewText(views_[i]);
        }
        json += "],\"buffers\":[{\"byteLength\":" + std::to_string(length_);
        // A buffer without a uri stands for the binary chunk of the GLB around it.
        if (!bufferUri.empty()) {
            json += ",\"uri\":\"" + JsonText(bufferUri) + "\"";
        }
        json += "}]";
    }
    json += "}";
    return json;
}

// With 10 bytes of JSON and 100 of binary, the JSON takes 12 and the total is 12 + 8 + 12 + 8 +
// 100 = 140. The total must not exceed kGlbLimit, as only its low 32 bits are written.
std::string GlbStart(std::string_view json, uint64_t binaryLength, uint64_t jsonRoom) {
    const uint64_t jsonLength = std::max<uint64_t>((json.size() + 3) / 4 * 4, jsonRoom);
    const uint64_t total = 12 + 8 + jsonLength + (binaryLength > 0 ? 8 + binaryLength : 0);
    std::string out;
    // Byte by byte with the lowest first, as GLB wants it on any machine: 2 becomes 02 00 00 00.
    const auto put = [&](uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            out += static_cast<char>((value >> (8 * k)) & 0xFF);
        }
    };
    out += "glTF";
    put(2);
    put(static_cast<uint32_t>(total));
    put(static_cast<uint32_t>(jsonLength));
    out += "JSON";
    out += json;
    // The padding of the JSON chunk has to be blanks, which a JSON reader skips; zeros would not
    // do.
    out.resize(out.size() + (jsonLength - json.size()), ' ');
    return out;
}

// Writes the low 32 bits of the length, so it must be within kGlbLimit. It should be the same
// length that GlbStart was given, as the total there counts this header and chunk.
std::string GlbBinaryChunkHeader(uint64_t binaryLength) {
    std::string out;
    for (int k = 0; k < 4; ++k) {
        out += static_cast<char>((binaryLength >> (8 * k)) & 0xFF);
    }
    // The length 4 is given because the chunk's type ends in a zero byte, where a plain literal
    // would stop after three.
    out += std::string_view("BIN\0", 4);
    return out;
}

}  // namespace tessmoor::gltf
