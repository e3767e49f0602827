// SPDX-License-Identifier: MIT
#include "MaterialLibrary.h"

#include <charconv>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_set>

#include "KeepAllRecords.h"
#include "platform/FileListing.h"

namespace tessmoor::mtl {

namespace {

// Turns a material library's text into materials and their statements, and turns statements back
// into library lines. ReadLibrary opens and decodes the file and passes the text to ParseLibrary,
// which splits each record into fields and then starts a material, adds a statement to the current
// one or counts the line as dropped. Texture statements go through ReadTexture, which separates
// options from the file name. Find, StatementLine and TextureFile work on the result; TextureFile
// resolves relative names against the folder that ReadLibrary fills in and ParseLibrary leaves
// empty.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool OneOf(std::string_view keyword, std::initializer_list<std::string_view> keywords) {
    for (const std::string_view k : keywords) {
        if (EqualsIgnoringCase(keyword, k)) {
            return true;
        }
    }
    return false;
}

// The number must take up the whole field: "-1" and "0.5" pass, while "2x", "3.png" and an empty
// field do not.
bool IsNumber(std::string_view field) {
    double value = 0;
    const auto [stop, failure] = std::from_chars(field.data(), field.data() + field.size(), value);
    return failure == std::errc() && stop == field.data() + field.size();
}

// The arguments a texture option takes: -o, -s and -t one to three numbers,
// -mm two, the others one; -1 for an option this format does not have.
int OptionArguments(std::string_view option) {
    if (OneOf(option, {"-o", "-s", "-t"})) {
        // ReadTexture takes 3 as "one to three numbers", not as an exact count, so an option with
        // exactly three arguments would need a value of its own.
        return 3;
    }
    if (OneOf(option, {"-mm"})) {
        return 2;
    }
    if (OneOf(option, {"-blendu", "-blendv", "-bm", "-boost", "-cc", "-clamp", "-imfchan",
                       "-texres", "-type", "-colorspace"})) {
        return 1;
    }
    return -1;
}

// A texture statement's options and file from its fields (the keyword first).
// The file is what follows the options, to the end of the record: a name may
// hold blanks. At least one field is always left for the file.
void ReadTexture(Statement& statement, const std::vector<std::string_view>& fields) {
    size_t at = 1;
    // The test on at + 1 keeps the last field for the file, even if it begins with '-'. A lone "-"
    // or a negative number starts the file name instead of an option. For example, "map_Kd -s 2 2
    // 1 -clamp on my wood.png" gives -s with 2, 2, 1, then -clamp with on, then the file "my
    // wood.png".
    while (at + 1 < fields.size() && fields[at].size() > 1 && fields[at][0] == '-' &&
           !IsNumber(fields[at])) {
        TextureOption& option = statement.options.emplace_back();
        option.name = fields[at++];
        const int wanted = OptionArguments(option.name);
        if (wanted == 3) {
            // One to three numbers: -s 2 and -s 2 2 1 alike.
            for (int k = 0; k < 3 && at + 1 < fields.size() && IsNumber(fields[at]); ++k) {
                option.arguments.emplace_back(fields[at++]);
            }
        } else if (wanted > 0) {
            for (int k = 0; k < wanted && at + 1 < fields.size(); ++k) {
                option.arguments.emplace_back(fields[at++]);
            }
        } else {
            // Unknown: its arguments run up to the file, the last field.
            while (at + 1 < fields.size() && !(fields[at].size() > 1 && fields[at][0] == '-')) {
                option.arguments.emplace_back(fields[at++]);
            }
        }
    }
    if (at < fields.size()) {
        // The fields are views into one record, so the span from the first remaining field to the
        // end of the last keeps the blanks between them exactly as written. Fields copied
        // elsewhere would break this pointer arithmetic.
        const char* begin = fields[at].data();
        const char* end = fields.back().data() + fields.back().size();
        statement.file.assign(begin, static_cast<size_t>(end - begin));
    }
}

}  // namespace

bool KnownStatement(std::string_view keyword) {
    return TextureStatement(keyword) ||
           OneOf(keyword, {"Ka", "Kd", "Ks",  "Ke",    "Kt",        "Tf",     "Ns",
                           "Ni", "d",  "Tr",  "illum", "sharpness", "Pr",     "Pm",
                           "Ps", "Pc", "Pcr", "aniso", "anisor",    "map_aat"});
}

bool TextureStatement(std::string_view keyword) {
    return OneOf(keyword,
                 {"map_Ka", "map_Kd",       "map_Ks", "map_Ns", "map_d",    "map_Tr",  "map_Bump",
                  "bump",   "map_Kn",       "norm",   "disp",   "map_disp", "decal",   "refl",
                  "map_Ke", "map_emissive", "map_Pr", "map_Pm", "map_Ps",   "map_RMA", "map_ORM"});
}

Library ParseLibrary(std::string_view text) {
    Library library;
    std::vector<std::string_view> fields;
    std::string joined;
    std::unordered_set<std::string> names;
    // Points into library.materials, whose growth may move the elements; it stays valid because
    // the only emplace_back there also reassigns it.
    Material* current = nullptr;
    bool repeated = false;  // within a second definition of a name
    const auto drop = [&](int64_t line) {
        // The old count is 0 only for the first dropped line, so later drops leave
        // firstDroppedLine alone.
        if (library.dropped++ == 0) {
            library.firstDroppedLine = line;
        }
    };
    keep::ForEachRecord(text.data(), text.data() + text.size(), joined,
                        [&](std::string_view record, int64_t at) {
                            const int64_t line = at + 1;
                            keep::SplitFields(record, fields);
                            if (fields.empty()) {
                                return;  // blank, or a comment
                            }
                            if (fields[0] == "newmtl") {
                                std::string name(keep::RestAfterKeyword(record));
                                // The set gets a copy of the name, which leaves the original to be
                                // moved into the material below. A new name also clears the flag,
                                // ending the skipping that a duplicate began.
                                repeated = !names.insert(name).second;
                                if (repeated) {
                                    drop(line);
                                    return;
                                }
                                current = &library.materials.emplace_back();
                                current->name = std::move(name);
                                current->line = line;
                                return;
                            }
                            if (current == nullptr || repeated || !KnownStatement(fields[0])) {
                                drop(line);
                                return;
                            }
                            Statement& statement = current->statements.emplace_back();
                            statement.keyword = fields[0];
                            statement.line = line;
                            statement.texture = TextureStatement(fields[0]);
                            if (statement.texture) {
                                ReadTexture(statement, fields);
                            } else {
                                for (size_t i = 1; i < fields.size(); ++i) {
                                    statement.values.emplace_back(fields[i]);
                                }
                            }
                        });
    return library;
}

Library ReadLibrary(SourceOpener& opener, const std::string& path) {
    const std::unique_ptr<RecordReader> reader = opener.OpenForInput(path);
    // Checked before any bytes are read, so an oversized library costs no memory for its text.
    if (reader->Length() > kMaxLibraryBytes) {
        throw FileError(path, "it is larger than " + std::to_string(kMaxLibraryBytes >> 20) +
                                  " MB, more than any material library holds");
    }
    Library library;
    // Covers reading, decoding and parsing alike, so running out of memory in any of them is
    // reported as a FileError naming this library.
    try {
        const std::string bytes = ReadToEnd(*reader);
        const TextMark mark = MarkOf(bytes);
        library = ParseLibrary(mark == TextMark::None ? bytes : keep::DecodeWide(bytes, mark));
    } catch (const std::bad_alloc&) {
        throw FileError(path, "there is not enough memory to read its " +
                                  std::to_string(reader->Length()) + " bytes");
    }
    library.path = path;
    // Links are resolved before the name is cut off, so a linked library finds its textures beside
    // the real file. "/a/b/c.mtl" leaves "/a/b/", and a path without a separator leaves an empty
    // folder.
    std::string folder = RealPath(path);
    const size_t slash = folder.find_last_of("/\\");
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    library.folder = std::move(folder);
    return library;
}

const Statement* Find(const Material& material, std::initializer_list<std::string_view> keywords) {
    const Statement* found = nullptr;
    for (const Statement& statement : material.statements) {
        if (OneOf(statement.keyword, keywords)) {
            // No early return: a later match replaces an earlier one. The pointer refers into
            // material.statements and lasts only while that vector is unchanged.
            found = &statement;
        }
    }
    return found;
}

std::string StatementLine(const Statement& statement, std::string_view file) {
    std::string line = statement.keyword;
    // A parsed statement has either values or options, never both, so one of these two loops adds
    // nothing. Fields are rejoined with single blanks, whatever spacing the source had.
    for (const std::string& value : statement.values) {
        line += ' ';
        line += value;
    }
    for (const TextureOption& option : statement.options) {
        line += ' ';
        line += option.name;
        for (const std::string& argument : option.arguments) {
            line += ' ';
            line += argument;
        }
    }
    if (statement.texture && !file.empty()) {
        line += ' ';
        line += file;
    }
    line += '\n';
    return line;
}

std::string TextureFile(const Library& library, const Statement& statement) {
    const std::filesystem::path file(statement.file);
    // Plain concatenation is enough because a folder that is not empty ends in its separator:
    // "/a/b/" and "tex/wood.png" give "/a/b/tex/wood.png".
    return RealPath(file.is_absolute() ? statement.file : library.folder + statement.file);
}

}  // namespace tessmoor::mtl
