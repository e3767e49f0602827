// SPDX-License-Identifier: MIT
// Faces whose references carry texture or normal parts, merged by keeping the
// vertex index when the caller asks for it.
#include <gtest/gtest.h>

#include "merge/Merge.h"
#include "merge/MergeInternals.h"

namespace tessmoor {
namespace {

constexpr MergeOptions kVertexIndicesOnly{.vertexIndicesOnly = true};

struct FormCase {
    const char* name;
    std::string record;
    int32_t offset;
    int64_t verticesRead;
    std::string result;  // or the failure's reason
};

const FormCase kForms[] = {
    {"VertexTextureNormal", "f 7/3/2 8/4/2 9/5/2", 10, 0, "f 17 18 19"},
    {"VertexNormal", "f 7//2 8//2 9//2", 10, 0, "f 17 18 19"},
    {"VertexTexture", "f 7/3 8/4 9/5", 10, 0, "f 17 18 19"},
    {"MixedWithPlainReferences", "f 1 2/2 3//3", 0, 0, "f 1 2 3"},
    {"LaterReferencesToo", "f 1/1 2/2 3/3 4/4 5//1", 2, 0, "f 3 4 5 6 7"},
    {"RelativeVertexWithRelativeParts", "f -1/-1/-1 -2/-2/-2 -3/-3/-3", 8, 3, "f 11 10 9"},
    {"TwoBlanksStillBecomeOne", "f 1/1  2/2 3/3", 0, 0, "f 1 2 3"},
    {"NoVertexPart", "f /1 2 3", 0, 0,
     "vertex reference \"/1\" is neither a whole number nor of the form v/vt, v/vt/vn or v//vn"},
    {"TrailingSlash", "f 1/ 2 3", 0, 0,
     "vertex reference \"1/\" is neither a whole number nor of the form v/vt, v/vt/vn or v//vn"},
    {"NoNormalAfterTwoSlashes", "f 1// 2 3", 0, 0,
     "vertex reference \"1//\" is neither a whole number nor of the form v/vt, v/vt/vn or v//vn"},
    {"FourParts", "f 1/1/1/1 2 3", 0, 0,
     "vertex reference \"1/1/1/1\" is neither a whole number nor of the form v/vt, v/vt/vn or "
     "v//vn"},
    {"TextInATexturePart", "f 1/x 2 3", 0, 0,
     "vertex reference \"1/x\" is neither a whole number nor of the form v/vt, v/vt/vn or v//vn"},
    {"VertexBeyondThe32BitRange", "f 2147483648/1 2 3", 0, 0,
     "vertex reference \"2147483648/1\" is beyond 2147483647"},
    {"FourthCornerRenumberedLikeTheFirstThree", "f 1 2 3 4/1/1", 3, 0, "f 4 5 6 7"},
    {"OddFourthCornerRefused", "f 1/1 2/2 3/3 x/1", 1, 0,
     "vertex reference \"x/1\" is neither a whole number nor of the form v/vt, v/vt/vn or v//vn"},
    {"TextOnTheFourthCornerRefused", "f 1/1 2/2 3/3 x", 1, 0,
     "vertex reference \"x\" is not a whole number"},
    {"EmptyFieldAfterTheThirdStays", "f 1/1 2/2 3/3   4//4 ", 1, 4, "f 2 3 4  5 "},
};

class ReferenceForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ReferenceForms, keepTheVertexIndexRenumbered) {
    const FormCase& c = GetParam();
    std::string got;
    try {
        got = RenumberFaceRecord(c.record, c.offset, c.verticesRead, kVertexIndicesOnly);
    } catch (const MergeError& error) {
        got = error.Reason();
    }
    EXPECT_EQ(got, c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceForms, ::testing::ValuesIn(kForms),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReferenceForms, theMergeCarriesTheOptionAndRefusesWithoutIt) {
    MemoryOpener opener;
    opener.files["a.obj"] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n";
    opener.files["b.obj"] = "v 0 0 1\nf 1//1 1//1 -1//1\n";
    MergeObserver quiet;
    const auto path = [](int32_t index) { return index == 0 ? "a.obj" : "b.obj"; };
    const std::string merged =
        MergeSourceModels(2, path, quiet, opener, kVertexIndicesOnly).ToString();
    EXPECT_NE(merged.find("    f 1 2 3\r\n"), std::string::npos);
    EXPECT_NE(merged.find(" f 4 4 4\r\n"), std::string::npos);
    EXPECT_EQ(merged.find('/'), std::string::npos);
    try {
        MergeSourceModels(2, path, quiet, opener);
        ADD_FAILURE() << "faces with texture indices were merged without the option";
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Message(),
                  "a.obj, line 5: face \"f 1/1 2/1 3/1\": vertex reference \"1/1\" is not a whole "
                  "number (texture and normal indices are not supported; export the model without "
                  "texture coordinates and normals)");
    }
}

}  // namespace
}  // namespace tessmoor
