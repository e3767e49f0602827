// SPDX-License-Identifier: MIT
// The glTF layout: the merged models as one glTF 2.0 document, each source
// model a node and a mesh named after its file, its own "o" and "g" groups
// child nodes, its materials and their PNG and JPEG textures carried over.
// It is a layout of the one engine (Layout.h): the records are read and
// resolved as keeping everything's are, so that both refuse the same input
// with the same messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Merge.h"

namespace tessmoor {

enum class GltfForm {
    Binary,    // one .glb file, images inside
    Separate,  // a .gltf document and its .bin beside it, images in the .bin
};

// The binary beside a .gltf document: its name with the last extension
// replaced by ".bin" ("a/x.gltf" -> "a/x.bin"), ".bin" added when it has none.
std::string BinaryPathFor(const std::string& documentPath);

// Merges `modelCount` source models in list order and saves them as glTF at
// `path` (for Binary, an empty path is standard output). Paths, the opener,
// the observer and the options work as for MergeAndSaveKeepingAll; textures
// are read through `opener` too. Memory is bounded by the largest model:
// each model's vertices and indices go to disk as soon as it is read (into
// a GLB's file after room for its document, a scratch file for a GLB to
// standard output, the .bin itself otherwise), and the document is put
// together at the end. The save is atomic as every save
// is: on any failure no file is new or changed. Throws MergeError as
// MergeKeepingAll does, Overflow for a model of 2^32 corners or more and for
// a GLB past its 4 GiB, Conversion for a coordinate that is not a finite
// number, and Save for the output's failures. Returns the warnings: material
// libraries that could not be read, textures left out.
std::vector<std::string> MergeAndSaveGltf(int32_t modelCount, const PathSource& pathSource,
                                          MergeObserver& observer, const std::string& path,
                                          GltfForm form, SourceOpener& opener = FileSystemOpener(),
                                          const MergeOptions& options = {});

}  // namespace tessmoor
