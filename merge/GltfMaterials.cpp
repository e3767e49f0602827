// SPDX-License-Identifier: MIT
// The materials of a library's text as glTF's metallic-roughness model sees
// them, read through the one library grammar (MaterialLibrary.h).
#include <algorithm>
#include <charconv>

#include "GltfModel.h"
#include "MaterialLibrary.h"

namespace tessmoor::gltf {

namespace {

std::optional<float> Number(std::string_view field) {
    float value = 0;
    const auto [stop, failure] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (failure != std::errc() || stop != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<float> Value(const mtl::Statement& statement, size_t i) {
    return i < statement.values.size() ? Number(statement.values[i]) : std::nullopt;
}

// One value stands for all three, as in "Kd 0.5".
void Colour(const mtl::Statement& statement, std::array<float, 3>& out) {
    if (const auto r = Value(statement, 0)) {
        out = {*r, Value(statement, 1).value_or(*r), Value(statement, 2).value_or(*r)};
    }
}

// A texture statement that names a file; nullopt for one that names none.
std::optional<TextureReference> Texture(const mtl::Statement* statement) {
    if (statement == nullptr || statement->file.empty()) {
        return std::nullopt;
    }
    TextureReference texture;
    texture.path = statement->file;
    for (const mtl::TextureOption& option : statement->options) {
        if (option.name == "-bm" && !option.arguments.empty()) {
            texture.scale = Number(option.arguments[0]).value_or(1);
        }
    }
    return texture;
}

}  // namespace

std::vector<Material> ReadMaterials(std::string_view library) {
    std::vector<Material> materials;
    for (const mtl::Material& source : mtl::ParseLibrary(library).materials) {
        Material& material = materials.emplace_back();
        material.name = source.name;
        const mtl::Statement* const kd = mtl::Find(source, {"Kd"});
        if (kd != nullptr) {
            Colour(*kd, material.baseColour);
        }
        if (const mtl::Statement* ke = mtl::Find(source, {"Ke"})) {
            Colour(*ke, material.emissive);
        }
        // d and Tr say the same: the later one counts.
        const mtl::Statement* const d = mtl::Find(source, {"d"});
        const mtl::Statement* const tr = mtl::Find(source, {"Tr"});
        const auto dissolve = [&] {
            // "d -halo 0.5" keeps its value last.
            if (d != nullptr && !d->values.empty()) {
                material.alpha = Number(d->values.back()).value_or(material.alpha);
            }
        };
        const auto transparency = [&] {
            if (const auto value = tr != nullptr ? Value(*tr, 0) : std::nullopt) {
                material.alpha = 1 - *value;
            }
        };
        if (d != nullptr && tr != nullptr && tr->line < d->line) {
            transparency();
            dissolve();
        } else {
            dissolve();
            transparency();
        }
        if (const mtl::Statement* ns = mtl::Find(source, {"Ns"})) {
            material.shininess = Value(*ns, 0);
        }
        if (const mtl::Statement* pr = mtl::Find(source, {"Pr"})) {
            material.roughness = Value(*pr, 0);
        }
        if (const mtl::Statement* pm = mtl::Find(source, {"Pm"})) {
            material.metallic = Value(*pm, 0).value_or(material.metallic);
        }
        material.baseColourTexture = Texture(mtl::Find(source, {"map_Kd"}));
        material.normalTexture = Texture(mtl::Find(source, {"map_Bump", "bump", "norm"}));
        std::vector<const mtl::Statement*> channels;
        for (const std::string_view keyword : {"map_Pr", "map_Pm"}) {
            if (const mtl::Statement* map = mtl::Find(source, {keyword}); Texture(map)) {
                channels.push_back(map);
            }
        }
        std::sort(
            channels.begin(), channels.end(),
            [](const mtl::Statement* a, const mtl::Statement* b) { return a->line < b->line; });
        for (const mtl::Statement* map : channels) {
            material.leftOut.push_back(
                map->keyword + " " + map->file +
                " is left out: glTF holds roughness and metalness in one image's channels");
        }
        // A texture with no Kd is the colour as it is, as OBJ readers show it,
        // not darkened by the default grey.
        if (kd == nullptr && material.baseColourTexture) {
            material.baseColour = {1, 1, 1};
        }
    }
    return materials;
}

}  // namespace tessmoor::gltf
