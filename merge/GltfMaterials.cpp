// SPDX-License-Identifier: MIT
// The materials of a library's text as glTF's metallic-roughness model sees
// them.
#include <charconv>

#include "GltfModel.h"
#include "KeepAllMaterials.h"
#include "KeepAllRecords.h"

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

// A texture statement: its options, then the file, which is the rest of the
// record (a name may hold blanks).
TextureReference Texture(std::string_view record, const std::vector<std::string_view>& fields) {
    TextureReference texture;
    size_t at = 1;
    while (at + 1 < fields.size() && fields[at].size() > 1 && fields[at][0] == '-' &&
           !Number(fields[at])) {
        const std::string_view option = fields[at++];
        size_t values = option == "-mm" ? 2 : 1;
        if (option == "-o" || option == "-s" || option == "-t") {
            values = 0;
            while (values < 3 && at + values + 1 < fields.size() && Number(fields[at + values])) {
                ++values;
            }
        }
        if (option == "-bm" && at + 1 < fields.size()) {
            texture.scale = Number(fields[at]).value_or(1);
        }
        at = std::min(at + values, fields.size() - 1);
    }
    if (at < fields.size()) {
        std::string_view path =
            record.substr(static_cast<size_t>(fields[at].data() - record.data()));
        while (!path.empty() && keep::IsBlank(path.back())) {
            path.remove_suffix(1);
        }
        texture.path = std::string(path);
    }
    return texture;
}

}  // namespace

std::vector<Material> ReadMaterials(std::string_view library) {
    std::vector<Material> materials;
    std::vector<std::string_view> fields;
    std::string joined;
    std::vector<bool> given;  // whether each material gives Kd
    keep::ForEachRecord(
        library.data(), library.data() + library.size(), joined,
        [&](std::string_view record, int64_t) {
            keep::SplitFields(record, fields);
            if (fields.empty()) {
                return;
            }
            const std::string_view keyword = fields[0];
            if (keyword == "newmtl") {
                materials.emplace_back().name = std::string(keep::RestAfterKeyword(record));
                given.push_back(false);
                return;
            }
            if (materials.empty()) {
                return;
            }
            Material& material = materials.back();
            const auto number = [&](size_t i) -> std::optional<float> {
                return i < fields.size() ? Number(fields[i]) : std::nullopt;
            };
            const auto colour = [&](std::array<float, 3>& out) {
                // One value stands for all three, as in "Kd 0.5".
                if (const auto r = number(1)) {
                    out = {*r, number(2).value_or(*r), number(3).value_or(*r)};
                }
            };
            if (keyword == "Kd") {
                colour(material.baseColour);
                given.back() = true;
            } else if (keyword == "Ke") {
                colour(material.emissive);
            } else if (keyword == "d") {
                // "d -halo 0.5" keeps its value last.
                material.alpha = Number(fields.back()).value_or(material.alpha);
            } else if (keyword == "Tr") {
                if (const auto tr = number(1)) {
                    material.alpha = 1 - *tr;
                }
            } else if (keyword == "Ns") {
                material.shininess = number(1);
            } else if (keyword == "Pr") {
                material.roughness = number(1);
            } else if (keyword == "Pm") {
                material.metallic = number(1).value_or(material.metallic);
            } else if (fields.size() >= 2 && keep::EqualsIgnoringCase(keyword, "map_Kd")) {
                material.baseColourTexture = Texture(record, fields);
            } else if (fields.size() >= 2 && (keep::EqualsIgnoringCase(keyword, "map_Bump") ||
                                              keep::EqualsIgnoringCase(keyword, "bump") ||
                                              keep::EqualsIgnoringCase(keyword, "norm"))) {
                material.normalTexture = Texture(record, fields);
            } else if (fields.size() >= 2 && (keep::EqualsIgnoringCase(keyword, "map_Pr") ||
                                              keep::EqualsIgnoringCase(keyword, "map_Pm"))) {
                material.leftOut.push_back(
                    std::string(keyword) + " " + Texture(record, fields).path +
                    " is left out: glTF holds roughness and metalness in one image's channels");
            }
        });
    // A texture with no Kd is the colour as it is, as OBJ readers show it,
    // not darkened by the default grey.
    for (size_t i = 0; i < materials.size(); ++i) {
        if (!given[i] && materials[i].baseColourTexture) {
            materials[i].baseColour = {1, 1, 1};
        }
    }
    return materials;
}

}  // namespace tessmoor::gltf
