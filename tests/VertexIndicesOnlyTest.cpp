// SPDX-License-Identifier: MIT
// Faces whose references carry texture or normal parts, merged by keeping the
// vertex index when the caller asks for it; and the one reader of references
// under the form of each mode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "merge/KeepAllRecords.h"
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

// The one reader of references under each mode's form: where it stops, the
// parts it hands over and how it ends, so that the rules that differ between
// the modes (a '+', the 32-bit range, the forms a record allows) stay the
// form's and the rest is read alike. Numbers past 18 digits and at the end of
// the text take the reader's slower path.
// Reads the reference at `at` under form kForm, collecting its parts.
template <keep::ReferenceForm kForm>
keep::ReferenceRead ReadAs(const char*& at, const char* end, std::vector<int64_t>& parts) {
    return keep::ReadReference<kForm>(at, end, [&](keep::Element, int64_t number) {
        parts.push_back(number);
        return true;
    });
}

using Reader = keep::ReferenceRead (*)(const char*&, const char*, std::vector<int64_t>&);
constexpr Reader kFace = ReadAs<keep::kFaceForm>;
constexpr Reader kLine = ReadAs<keep::kLineForm>;
constexpr Reader kPoint = ReadAs<keep::kPointForm>;
constexpr Reader kRenumbered = ReadAs<keep::kRenumberedForm>;
constexpr Reader kVertexIndex = ReadAs<keep::kVertexIndexForm>;

struct ReadCase {
    const char* name;
    Reader readAs;
    std::string text;  // the reference, then what follows it
    keep::ReferenceRead read;
    std::vector<int64_t> parts;  // as handed over, in order
    size_t stop;                 // where the reader stopped
};

const ReadCase kReads[] = {
    {"Position", kFace, "17 2", keep::ReferenceRead::Read, {17}, 2},
    {"AllThreeParts", kFace, "-1/22/333\n", keep::ReferenceRead::Read, {-1, 22, 333}, 9},
    {"NormalWithoutTexture", kFace, "4//5 ", keep::ReferenceRead::Read, {4, 5}, 4},
    {"LineStopsAtAThirdPart", kLine, "1/2/3", keep::ReferenceRead::Read, {1, 2}, 3},
    {"LineHasNoNormalAlone", kLine, "1//3", keep::ReferenceRead::NotAReference, {1}, 2},
    {"PointStopsAtASlash", kPoint, "1/2", keep::ReferenceRead::Read, {1}, 1},
    {"SlashWithNothingAfter", kFace, "1/", keep::ReferenceRead::NotAReference, {1}, 2},
    {"NoPosition", kFace, "/1", keep::ReferenceRead::NotAReference, {}, 0},
    {"SignAlone", kRenumbered, "- 1", keep::ReferenceRead::NotAReference, {}, 1},
    {"PlusOnlyWhereTheFormAllows", kFace, "+1", keep::ReferenceRead::NotAReference, {}, 0},
    {"PlusInEveryPart", kVertexIndex, "+1/+2/-3", keep::ReferenceRead::Read, {1, 2, -3}, 8},
    {"SevenAndEightDigits",
     kFace,
     "1234567/12345678 ",
     keep::ReferenceRead::Read,
     {1234567, 12345678},
     16},
    {"LeadingZerosPast19Digits",
     kFace,
     "000000000000000000000042",
     keep::ReferenceRead::Read,
     {42},
     24},
    {"Largest64Bits", kFace, "9223372036854775807", keep::ReferenceRead::Read, {INT64_MAX}, 19},
    {"Past64BitsSaturates",
     kFace,
     "-99999999999999999999999/1",
     keep::ReferenceRead::Read,
     {INT64_MIN, 1},
     26},
    {"LargestOf32Bits", kRenumbered, "2147483647", keep::ReferenceRead::Read, {2147483647}, 10},
    {"Past32Bits", kRenumbered, "2147483648", keep::ReferenceRead::TooLarge, {2147483648}, 10},
    {"Below32Bits", kRenumbered, "-2147483649", keep::ReferenceRead::TooSmall, {-2147483649}, 11},
    // The form is told before the range: a refused reference is refused.
    {"FormBeforeRange",
     kVertexIndex,
     "9999999999/x",
     keep::ReferenceRead::NotAReference,
     {9999999999},
     11},
    {"OtherPartsOutsideTheRange",
     kVertexIndex,
     "1/99999999999",
     keep::ReferenceRead::Read,
     {1, 99999999999},
     13},
};

class OneReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OneReader, readsAReferenceByItsForm) {
    const ReadCase& c = GetParam();
    // In a buffer of its own, so that a read past its end is the sanitizer's.
    const std::unique_ptr<char[]> bytes(new char[c.text.size()]);
    std::memcpy(bytes.get(), c.text.data(), c.text.size());
    const char* at = bytes.get();
    const char* const end = at + c.text.size();
    std::vector<int64_t> parts;
    const keep::ReferenceRead read = c.readAs(at, end, parts);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(parts, c.parts);
    if (read != keep::ReferenceRead::NotAReference) {
        EXPECT_EQ(static_cast<size_t>(at - bytes.get()), c.stop);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OneReader, ::testing::ValuesIn(kReads),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tessmoor
