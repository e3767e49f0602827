// SPDX-License-Identifier: MIT
// Bad and unusual source models as whole files in a folder, each with what the
// merge must make of it: the exact merged model document, or the exact failure
// message. The engine's tests merge every row through the real file layer; the
// window's tests run the same rows through the compile command.
//
// Using a row:
//   1. make(folder) fills an empty folder;
//   2. list the folder as the file list does (ListSourceModels);
//   3. afterListing(folder), when set, changes the folder under the listing;
//   4. merge the listed files in order, path = folder + "/" + name;
//   5. expect document() when it is set, else the failure Message(folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "merge/Merge.h"

namespace tessmoor::testing {

// A kept record of a source model: its record number and its text as it must
// appear in the document, without CR LF.
struct Kept {
    int64_t record;
    std::string text;
};

// What one source model contributes to the document.
struct ModelLayout {
    int64_t length;  // L
    std::vector<Kept> vertices;
    std::vector<Kept> faces;
};

// The merged model document laid out from its rules: a block is the model's
// L + 1 slots joined by single blanks, so slot j stands after j blanks and the
// block ends in L minus the last filled record number blanks.
inline MergedDocument LaidOut(const std::vector<ModelLayout>& models) {
    const auto block = [](MergedDocument& out, const ModelLayout& model,
                          const std::vector<Kept>& kept) {
        int64_t slot = 0;  // the slot that the next blank run leads to
        for (const Kept& k : kept) {
            out.AppendBlanks(static_cast<uint64_t>(k.record - slot));
            out.Append(k.text);
            out.Append("\r\n");
            slot = k.record;
        }
        out.AppendBlanks(static_cast<uint64_t>(model.length - slot));
        out.Append("\r\n");
    };
    MergedDocument document;
    document.Append(kHeaderLine);
    for (const ModelLayout& model : models) {
        block(document, model, model.vertices);
    }
    for (size_t k = 0; k < models.size(); ++k) {
        document.Append("g object" + std::to_string(k) + "\r\n");
        block(document, models[k], models[k].faces);
    }
    document.Append("\r\n");
    return document;
}

struct BadInput {
    const char* name;
    std::function<void(const std::string& folder)> make;
    std::function<void(const std::string& folder)> afterListing;  // may be empty
    // The document the merge must give; empty when the merge must fail.
    std::function<MergedDocument()> document;
    // The failure's exact message; "{folder}" stands for the folder's path
    // and "{missing}" for the system's reason for a file that is not there.
    std::string message;

    std::string Message(const std::string& folder) const {
        std::string text = message;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{folder}", folder},
                                          {"{missing}", MissingFileReason()}}) {
            for (size_t at; (at = text.find(mark)) != std::string::npos;) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    }
};

// Test output names a row by its name rather than its bytes.
inline void PrintTo(const BadInput& row, std::ostream* out) {
    *out << row.name;
}

namespace bad_inputs {

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using Files = std::vector<std::pair<std::string, std::string>>;

inline std::function<void(const std::string&)> Make(Files files) {
    return [files = std::move(files)](const std::string& folder) {
        for (const auto& [name, bytes] : files) {
            WriteFile(PathInFolder(folder, name), bytes);
        }
    };
}

inline std::function<MergedDocument()> Document(std::vector<ModelLayout> models) {
    return [models = std::move(models)] { return LaidOut(models); };
}

inline int64_t Length(const std::string& bytes) {
    return static_cast<int64_t>(bytes.size());
}

// ASCII text as UTF-16 or UTF-32 (`width` bytes a character) with its
// byte-order mark, as some Windows tools save a model.
// How a model of NUL bytes without a UTF-16 or UTF-32 mark is refused.
inline constexpr std::string_view kNotText =
    "is not UTF-8 text: it holds NUL bytes, as UTF-16 or UTF-32 text without its byte-order "
    "mark does; save it as UTF-8";

inline std::string Wide(const std::string& ascii, size_t width, bool bigEndian) {
    const std::string zeros(width - 1, '\0');
    std::string out =
        width == 2 ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE")
                   : (bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4));
    for (const char c : ascii) {
        out += bigEndian ? zeros + c : c + zeros;
    }
    return out;
}

// One vertex record of 100 MB, then a face on the next line.
inline const std::string& LongVertex() {
    static const std::string record = [] {
        std::string text = "v";
        text.reserve((size_t{100} << 20) + 16);
        while (text.size() < (size_t{100} << 20)) {
            text += " 0.123456";
        }
        return text;
    }();
    return record;
}

const std::string kTwoModelsA = "v 1\nf 1 1 1\n";
const std::string kTwoModelsB = "v 2\nf 1 1 1\n";
const std::string kBinary = std::string(
                                "\x7F"
                                "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\n",
                                17) +
                            std::string("v \0\x01\xFF\n", 6) + std::string("\0f 1 2 3\n", 9) +
                            "f 1 1 1\n";
// A NUL byte wherever it stands makes a model no text: here in a comment,
// which no mode keeps, past the first mebibyte.
inline std::string LateNul() {
    return std::string(size_t{1} << 20, '#') + "\n" + kTwoModelsB + "# " + std::string(1, '\0') +
           "\n";
}
const std::string kMixed = "v 1\r\nv 2\nv 3\rf 1 2 3\n\r\nf 3 2 1";

}  // namespace bad_inputs

inline const std::vector<BadInput>& BadInputs() {
    using namespace bad_inputs;
    static const std::vector<BadInput> rows = {
        {"EmptyFile", Make({{"empty.obj", ""}}), {}, Document({{0, {}, {}}}), ""},
        // NUL bytes are no UTF-8 text: a binary file, or UTF-16 or UTF-32
        // text that lost its mark, which would merge as next to nothing.
        {"BinaryFileWithNulBytes",
         Make({{"a.obj", kTwoModelsA}, {"bin.obj", kBinary}}),
         {},
         {},
         "{folder}/bin.obj " + std::string(kNotText)},
        {"Utf16WithoutItsMark",
         Make({{"le.obj", Wide("v 1 2 3\r\nf 1 1 1\r\n", 2, false).substr(2)}}),
         {},
         {},
         "{folder}/le.obj " + std::string(kNotText)},
        {"Utf32WithoutItsMark",
         Make({{"be.obj", Wide("v 1 2 3\nf 1 1 1\n", 4, true).substr(4)}}),
         {},
         {},
         "{folder}/be.obj " + std::string(kNotText)},
        {"NulInACommentPastTheFirstMebibyte",
         Make({{"a.obj", kTwoModelsA}, {"late.obj", LateNul()}}),
         {},
         {},
         "{folder}/late.obj " + std::string(kNotText)},
        {"BinaryFace",
         Make({{"bin.obj", "v 1\nf 1 1 \x89PNG\xFF\n"}}),
         {},
         {},
         // The bytes that are not UTF-8 are shown as such, not as the terminal's guess.
         "bin.obj, line 2: face \"f 1 1 \\x89PNG\\xFF\": vertex reference \"\\x89PNG\\xFF\" is "
         "not a whole number"},
        // Read as bytes, such text holds no vertex or face: refused, not
        // merged as nothing.
        {"Utf16LittleEndian",
         Make({{"a.obj", kTwoModelsA}, {"le.obj", Wide("v 1 2 3\r\nf 1 1 1\r\n", 2, false)}}),
         {},
         {},
         "{folder}/le.obj is UTF-16 text; save it as UTF-8"},
        {"Utf16BigEndian",
         Make({{"be.obj", Wide("v 1 2 3\nf 1 1 1\n", 2, true)}}),
         {},
         {},
         "{folder}/be.obj is UTF-16 text; save it as UTF-8"},
        {"Utf32LittleEndian",
         Make({{"le.obj", Wide("v 1 2 3\r\nf 1 1 1\r\n", 4, false)}}),
         {},
         {},
         "{folder}/le.obj is UTF-32 text; save it as UTF-8"},
        {"Utf32BigEndian",
         Make({{"be.obj", Wide("v 1 2 3\nf 1 1 1\n", 4, true)}}),
         {},
         {},
         "{folder}/be.obj is UTF-32 text; save it as UTF-8"},
        {"Utf16MarkOnly",
         Make({{"a.obj", kTwoModelsA}, {"mark.obj", "\xFE\xFF"}}),
         {},
         {},
         "{folder}/mark.obj is UTF-16 text; save it as UTF-8"},
        // A mark is a mark only at the start of the text.
        {"Utf16MarkAfterTheFirstLineMerges",
         Make({{"a.obj", "v 1\n\xFF\xFE\nf 1 1 1\n"}}),
         {},
         Document({{15, {{0, "v 1"}}, {{2, "f 1 1 1"}}}}),
         ""},
        {"SlashesOnTheFourthCorner",
         Make({{"a.obj", kTwoModelsA}, {"quad.obj", "v 1\nv 2\nv 3\nv 4\nf 1 2 3 4/1/1\n"}}),
         {},
         {},
         "quad.obj, line 5: face \"f 1 2 3 4/1/1\": vertex reference \"4/1/1\" is not a whole "
         "number (texture and normal indices are not supported; export the model without texture "
         "coordinates and normals)"},
        {"OneLineOf100Megabytes",
         [](const std::string& folder) {
             std::ofstream out(folder + "/long.obj", std::ios::binary);
             out << LongVertex() << "\nf 1 1 1\n";
         },
         {},
         [] {
             const int64_t length = Length(LongVertex()) + 9;
             return LaidOut({{length, {{0, LongVertex()}}, {{1, "f 1 1 1"}}}});
         },
         ""},
        {"NoFinalLineEnd",
         Make({{"a.obj", "v 1 2 3\nf 1 1 1"}}),
         {},
         Document({{15, {{0, "v 1 2 3"}}, {{1, "f 1 1 1"}}}}),
         ""},
        {"CrOnlyLineEnds",
         Make({{"a.obj", "v 1\rv 2\rf 1 2 -1\r"}}),
         {},
         Document({{17, {{0, "v 1"}, {1, "v 2"}}, {{2, "f 1 2 2"}}}}),
         ""},
        {"MixedLineEnds",
         Make({{"a.obj", "v 0\n"}, {"b.obj", kMixed}}),
         {},
         Document({{4, {{0, "v 0"}}, {}},
                   {Length(kMixed),
                    {{0, "v 1"}, {1, "v 2"}, {2, "v 3"}},
                    {{3, "f 2 3 4"}, {5, "f 4 3 2"}}}}),
         ""},
        {"TabsKeptInVerticesAndNoRecordAfterALetterAndTab",
         Make({{"tabs.obj", "v\t1 2 3\nv 1\t2\t3\nf\t1 1 1\nf 1 1 1\n"}}),
         {},
         Document({{32, {{1, "v 1\t2\t3"}}, {{3, "f 1 1 1"}}}}),
         ""},
        {"TabsBetweenReferences",
         Make({{"tabs.obj", "v 1\nf 1\t1\t1\n"}}),
         {},
         {},
         "tabs.obj, line 2: face \"f 1\\t1\\t1\": vertex reference \"1\\t1\\t1\" is not a whole "
         "number (references must be separated by blanks, not tabs)"},
        {"TwoBlanksBetweenReferences",
         Make({{"two.obj", "v 1\nf 1  1  1\n"}}),
         {},
         Document({{14, {{0, "v 1"}}, {{1, "f 1 1 1"}}}}),
         ""},
        {"FourBlanksBetweenReferences",
         Make({{"four.obj", "v 1\nf 1    1 1\n"}}),
         {},
         {},
         "four.obj, line 2: face \"f 1    1 1\": a vertex reference is empty (three or more "
         "blanks between references?)"},
        {"TrailingBlanks",
         Make({{"a.obj", "v 1 2 3  \nf 1 1 1 \nf 1 1 1  \n"}}),
         {},
         Document({{29, {{0, "v 1 2 3  "}}, {{1, "f 1 1 1 "}, {2, "f 1 1 1 "}}}}),
         ""},
        {"ReferencesWithSlashes",
         Make({{"slashes.obj", "v 0 0 0\nvt 0 0\nf 1/1 2/1 3/1\n"}}),
         {},
         {},
         "slashes.obj, line 3: face \"f 1/1 2/1 3/1\": vertex reference \"1/1\" is not a whole "
         "number (texture and normal indices are not supported; export the model without texture "
         "coordinates and normals)"},
        {"FaceWithTwoReferences",
         Make({{"two.obj", "v 1\nv 2\nf 1 2\n"}}),
         {},
         {},
         "two.obj, line 3: face \"f 1 2\": a face needs at least three vertex references, this "
         "one has 2"},
        {"ReferenceBeyondThe32BitRange",
         Make({{"big.obj", "v 1\nf 1 1 4294967296\n"}}),
         {},
         {},
         "big.obj, line 2: face \"f 1 1 4294967296\": vertex reference \"4294967296\" is beyond "
         "2147483647"},
        {"NegativeReferenceBelowThe32BitRange",
         Make({{"big.obj", "v 1\nf 1 1 -4294967296\n"}}),
         {},
         {},
         "big.obj, line 2: face \"f 1 1 -4294967296\": vertex reference \"-4294967296\" is below "
         "-2147483648"},
        // A field of megabytes makes a message of one short line.
        {"HugeFieldQuotedCut",
         Make({{"huge.obj", "v 1\nf 1 1 " + std::string(size_t{8} << 20, 'x') + "\n"}}),
         {},
         {},
         "huge.obj, line 2: face \"f 1 1 " + std::string(74, 'x') + "...\": vertex reference \"" +
             std::string(80, 'x') + "...\" is not a whole number"},
#ifndef _WIN32  // Windows names hold no control characters
        {"NewlineAndControlBytesInTheName",
         Make({{"bad\nname\x1B.obj", "v 1\nf 1 2\n"}}),
         {},
         {},
         "bad\\x0Aname\\x1B.obj, line 2: face \"f 1 2\": a face needs at least three vertex "
         "references, this one has 2"},
        {"NewlineInTheNameOfAFileThatCannotBeOpened",
         Make({{"a.obj", kTwoModelsA}, {"gone\r\n.obj", kTwoModelsB}}),
         [](const std::string& folder) { std::filesystem::remove(folder + "/gone\r\n.obj"); },
         {},
         "{folder}/gone\\x0D\\x0A.obj: cannot be opened: No such file or directory"},
#endif
        {"NegativeReferenceBeforeTheModelsFirstVertex",
         Make({{"a.obj", "v 1\nv 2\nv 3\n"}, {"b.obj", "v 4\nf -1 -2 -1\n"}}),
         {},
         {},
         "b.obj, line 2: face \"f -1 -2 -1\": relative vertex reference \"-2\" points before the "
         "first vertex of this model (1 read so far)"},
        // A reference must name a vertex of its own model, not one of the
        // next: a face may come before its vertices, so a reference past them
        // is known only once the model is read, and the face that reaches
        // furthest is named.
        {"ReferencePastTheModelsVertices",
         Make({{"a.obj", "v 1\nv 2\nv 3\nf 1 2 4\nf 1 2 9\nf 1 2 9\n"}, {"b.obj", "v 4\n"}}),
         {},
         {},
         "a.obj, line 5: face \"f 1 2 9\": vertex reference \"9\" points past the 3 vertices of "
         "this model"},
        {"ReferenceZero",
         Make({{"a.obj", "v 1\nv 2\nf 1 2 -0\n"}}),
         {},
         {},
         "a.obj, line 3: face \"f 1 2 -0\": vertex reference \"-0\" is 0 (references count "
         "from 1, or back from -1)"},
        {"FacesBeforeTheirVerticesMerge",
         Make({{"a.obj", "f 1 2 3\nv 1\nv 2\nv 3\n"}, {"b.obj", "f 3 2 1\nv 4\nv 5\nv 6\n"}}),
         {},
         [] {
             MergedDocument d;
             d.Append(std::string(kHeaderLine) + " v 1\r\n v 2\r\n v 3\r\n" + std::string(17, ' ') +
                      "\r\n v 4\r\n v 5\r\n v 6\r\n" + std::string(17, ' ') +
                      "\r\ng object0\r\nf 1 2 3\r\n" + std::string(20, ' ') +
                      "\r\ng object1\r\nf 6 5 4\r\n" + std::string(20, ' ') + "\r\n\r\n");
             return d;
         },
         ""},
        {"FolderAndDanglingLinkNamedLikeModelsAreNotListed",
         [](const std::string& folder) {
             WriteFile(folder + "/a.obj", kTwoModelsA);
             std::filesystem::create_directory(folder + "/b.obj");
#ifndef _WIN32  // Windows links: tests/win
             std::filesystem::create_symlink(folder + "/missing", folder + "/c.obj");
             std::filesystem::create_directory(folder + "/sub");
             std::filesystem::create_directory_symlink(folder + "/sub", folder + "/d.obj");
#endif
             WriteFile(folder + "/e.obj", kTwoModelsB);
         },
         {},
         Document({{12, {{0, "v 1"}}, {{1, "f 1 1 1"}}}, {12, {{0, "v 2"}}, {{1, "f 2 2 2"}}}}),
         ""},
        {"ListedFileDeletedBeforeTheMerge",
         Make({{"a.obj", kTwoModelsA}, {"b.obj", kTwoModelsB}}),
         [](const std::string& folder) { std::filesystem::remove(folder + "/b.obj"); },
         {},
         "{folder}/b.obj: cannot be opened: {missing}"},
        {"ListedFileReplacedByAFolderBeforeTheMerge",
         Make({{"a.obj", kTwoModelsA}, {"b.obj", kTwoModelsB}}),
         [](const std::string& folder) {
             std::filesystem::remove(folder + "/b.obj");
             std::filesystem::create_directory(folder + "/b.obj");
         },
         {},
         "{folder}/b.obj: cannot be opened: it is a folder, not a file"},
    };
    return rows;
}

}  // namespace tessmoor::testing
