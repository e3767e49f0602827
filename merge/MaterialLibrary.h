// SPDX-License-Identifier: MIT
// A material library (an OBJ model's ".mtl" file) read into its materials,
// inside merge/: what the kept model's merged library and any other layout
// take the sources' materials from.
//
// A library holds materials, each a name and its statements in order. Only
// the statements that OBJ readers know are kept (KnownStatement): colours and
// factors (Ka, Kd, Ks, Ke, Tf, Ns, Ni, d, Tr, illum, sharpness, the PBR
// extension's Pr, Pm, Ps, Pc, Pcr, aniso, anisor) and textures (map_Kd,
// map_Bump, bump, norm, map_Pr, map_Pm, ... with their options). Every other
// line, and the lines before the first "newmtl", are counted as dropped; a
// name defined twice keeps its first definition, as readers take it, and
// the second is dropped with its statements.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Merge.h"

namespace tessmoor::mtl {

// One option of a texture statement with its arguments, as written:
// "-s 1 1 1" is {"-s", {"1", "1", "1"}}, "-clamp on" is {"-clamp", {"on"}}.
struct TextureOption {
    std::string name;
    std::vector<std::string> arguments;
};

// One statement of a material.
struct Statement {
    std::string keyword;              // as written: "Kd", "map_Kd", "map_bump", "Pr"
    std::vector<std::string> values;  // the fields after the keyword ("Kd 1 0.5 0"), no texture
    bool texture = false;             // a texture: options and file below
    std::vector<TextureOption> options;
    std::string file;  // the image's path as written, blanks inside kept; relative
                       // to the library's folder unless absolute
    int64_t line = 0;  // 1-based, in the library
};

struct Material {
    std::string name;  // as "newmtl" names it; may be empty or hold blanks
    int64_t line = 0;  // of its "newmtl"
    std::vector<Statement> statements;
};

struct Library {
    std::string path;                 // as it was opened
    std::string folder;               // its real folder, links resolved, ending in a separator:
                                      // what its relative texture files are found from
    std::vector<Material> materials;  // in the order defined, each name once
    // Lines that are no known statement of a material, blank lines and
    // comments aside: how many, and where the first is.
    int64_t dropped = 0;
    int64_t firstDroppedLine = 0;
};

// The largest library read; a larger one is skipped, as no real material
// library comes near it. A library held as materials and statements takes
// about 35 times its bytes (a 15 MB one peaks near 500 MB), so the cap
// bounds what one hostile library can cost.
inline constexpr int64_t kMaxLibraryBytes = int64_t{16} << 20;

// The statements readers know and copy; the keyword's case does not matter.
bool KnownStatement(std::string_view keyword);
// The ones among them that name an image, with options before it.
bool TextureStatement(std::string_view keyword);

// The library's text cut into its materials (path and folder left empty).
Library ParseLibrary(std::string_view text);

// Reads the library at `path` through `opener` (a UTF-8 mark left out, UTF-16
// decoded) and parses it; `folder` is filled from RealPath. Throws FileError
// naming `path`: when it cannot be opened or read, is no regular file, is
// larger than kMaxLibraryBytes, or there is not memory enough to hold it.
Library ReadLibrary(SourceOpener& opener, const std::string& path);

// The material's last statement with one of `keywords` (readers let a later
// statement win), case ignored; nullptr when it has none.
const Statement* Find(const Material& material, std::initializer_list<std::string_view> keywords);

// The statement as one line of a library, LF ended: its keyword, then its
// values, or its options and `file` in place of its own file.
std::string StatementLine(const Statement& statement, std::string_view file);

// The texture's file as an absolute path with links resolved (RealPath),
// found from the library's folder when it is relative.
std::string TextureFile(const Library& library, const Statement& statement);

}  // namespace tessmoor::mtl
