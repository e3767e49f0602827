// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>

#include "FaultDoubles.h"
#include "TempFolder.h"
#include "WorkedExample.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "merge/MergeInternals.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// Checks the merge of OBJ models, from single face records up to whole documents, and the messages
// of its failures. Merge feeds strings through an in-memory opener, MergeFailure turns a failed
// merge into a value, and Scan runs the record scanner alone so that record numbers and vertex
// offsets can be set by hand. The expected bytes rest on one layout: the models' vertex blocks,
// then their face blocks, each padded with one blank per byte of its model. Tables of rows drive
// many checks, and a row's name marks its failure.
std::string Blanks(size_t n) {
    return std::string(n, ' ');
}

// Records what the merge tells its observer, in order.
class Recorder final : public MergeObserver {
  public:
    // One list takes all three callbacks, so a comparison checks their order against each other as
    // well as their arguments.
    std::vector<std::string> events;
    void ModelStarting(int32_t index) override {
        events.push_back("start " + std::to_string(index));
    }
    void ModelOpened(int64_t length) override {
        events.push_back("open " + std::to_string(length));
    }
    // The count is cumulative within a model and starts over with the next one: a 10-byte model
    // read in two steps gives "read 3" and then "read 10".
    void RecordRead(int64_t consumed) override {
        events.push_back("read " + std::to_string(consumed));
    }
};

// Merges in-memory models named m0.obj, m1.obj, ... in order.
MergedDocument Merge(const std::vector<std::string>& models, MergeObserver* observer = nullptr,
                     const MergeOptions& options = {}) {
    MemoryOpener opener;
    for (size_t i = 0; i < models.size(); ++i) {
        // The key must equal the name that the path callback below builds from the same index,
        // because that path is how the merge asks the opener for the model.
        opener.files["m" + std::to_string(i) + ".obj"] = models[i];
    }
    // The base class works as an observer that notes nothing, used when the caller passes none.
    MergeObserver quiet;
    return MergeSourceModels(
        static_cast<int32_t>(models.size()),
        [](int32_t index) { return "m" + std::to_string(index) + ".obj"; },
        observer ? *observer : quiet, opener, options);
}

// Runs the merge for its error alone and returns that error by value, so that a caller can check
// kind and message outside the handler.
MergeError MergeFailure(const std::vector<std::string>& models) {
    try {
        Merge(models);
    } catch (const MergeError& error) {
        return error;
    }
    // A fatal assertion cannot be used in a function that returns a value, so this notes the
    // failure and goes on; the empty error returned below then fails the caller's comparisons too.
    ADD_FAILURE() << "the merge did not fail";
    return MergeError(MergeErrorKind::Path, "");
}

using testing::kModel0;
using testing::kModel1;

TEST(MergedModel, workedExampleByteForByte) {
    // The padding is counted from the models' lengths, so an edited example model is noticed here
    // first, before the byte comparison fails less readably.
    ASSERT_EQ(kModel0.size(), 36u);
    ASSERT_EQ(kModel1.size(), 46u);
    const std::string& expected = testing::kWorkedExample;
    const MergedDocument document = Merge({kModel0, kModel1});
    EXPECT_EQ(document.ToString(), expected);

    TempFolder folder;
    SaveMergedDocument(folder / "out.obj", document);
    const std::string saved = TempFolder::Read(folder / "out.obj");
    // Saving adds one CR LF that ToString does not hold.
    EXPECT_EQ(saved, expected + "\r\n");
    // A face block ends with the model's length less the record number of its last face: 46 - 4 =
    // 42 blanks. The three line ends close the block, the document and the saved file, which makes
    // 42 + 6 = 48 bytes.
    EXPECT_EQ(saved.substr(saved.size() - 48), Blanks(42) + "\r\n\r\n\r\n");
}

// Records are numbered from 0 within a model, and a block has as many blanks before its first
// record as that record's number, then the model's length less the last record's number after it.
// In CommentFirst the 6-byte model has its vertex at record 1, so the vertex block holds 1 blank
// before it and 5 after, and the face block, which has no record, holds all 6.
TEST(MergedModel, edgeDocuments) {
    struct Row {
        const char* name;
        std::vector<std::string> models;
        std::string body;  // between the header line and the closing CR LF
    } rows[] = {
        {"NoModels", {}, ""},
        {"EmptyModel", {""}, "\r\ng object0\r\n\r\n"},
        {"NoFaces",
         {"v 1 2 3\n"},
         "v 1 2 3\r\n" + Blanks(8) + "\r\ng object0\r\n" + Blanks(8) + "\r\n"},
        {"NoVertices", {"vn 0 0 1\n"}, Blanks(9) + "\r\ng object0\r\n" + Blanks(9) + "\r\n"},
        {"CommentFirst",
         {"#\nv 1\n"},
         " v 1\r\n" + Blanks(5) + "\r\ng object0\r\n" + Blanks(6) + "\r\n"},
        {"GroupLinesKeepListIndexOfModelsAddingNothing",
         {"", "", "v 1\nf 1 1 1"},
         "\r\n\r\nv 1\r\n" + Blanks(11) +
             "\r\ng object0\r\n\r\ng object1\r\n\r\ng object2\r\n f 1 1 1\r\n" + Blanks(10) +
             "\r\n"},
        {"VertexBlanksKeptExactly",
         {"v  1.0  2.0"},
         "v  1.0  2.0\r\n" + Blanks(11) + "\r\ng object0\r\n" + Blanks(11) + "\r\n"},
        {"NeitherVertexNorFace",
         {"V 1\nF 1 2 3\nvt 1\nv\t1\nf\n"},
         Blanks(23) + "\r\ng object0\r\n" + Blanks(23) + "\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The body leaves out the header and the closing line end, which are the same for every
        // row, even with no models at all.
        EXPECT_EQ(Merge(row.models).ToString(), std::string(kHeaderLine) + row.body + "\r\n");
    }
}

TEST(MergedModel, longBlankRunsAreCountedNotStored) {
    // 40,000 records, vertices first: the face block opens with 20,000
    // blanks and the vertex block ends with one blank per byte of the faces.
    std::string model;
    for (int i = 0; i < 20000; ++i) {
        model += "v 1 2 3\n";
    }
    for (int i = 0; i < 20000; ++i) {
        model += "f 1 2 3\n";
    }
    const MergedDocument document = Merge({model});
    const std::string bytes = document.ToString();
    EXPECT_EQ(document.Size(), bytes.size());
    // "g object0" and its line end take 11 bytes, so this is the index of the first byte of the
    // face block's content.
    const size_t group = bytes.find("g object0\r\n") + 11;
    EXPECT_EQ(bytes.find_first_not_of(' ', group) - group, 20000u);
    // The model is 40,000 records of 8 bytes, 320,000 in all, and its last face is record 39,999,
    // which leaves a tail of 280,001 blanks. The 4 bytes taken off below are the two line ends
    // after it.
    const size_t tail = model.size() - 39999;  // L minus the last face's record number
    EXPECT_EQ(bytes.substr(bytes.size() - tail - 4), Blanks(tail) + "\r\n\r\n");
    // The records with their line ends take 360,000 of roughly a million bytes, and the 640,000
    // blanks are the rest. The bound of one half can therefore hold only if the blanks are not
    // stored one by one.
    EXPECT_LT(document.StorageBytes(), bytes.size() / 2);
    // Every read of a piece gives the same bytes as the whole.
    for (const uint64_t at : {uint64_t{0}, uint64_t{100}, uint64_t{group}, document.Size() - 5}) {
        // The last start is 5 bytes before the end, so that read must come back short, and substr
        // shortens the expected piece in the same way. The read at the group start lies wholly
        // inside a run of blanks.
        char piece[300] = {};
        const size_t got = document.Read(at, piece, sizeof piece);
        EXPECT_EQ(std::string(piece, got), bytes.substr(at, sizeof piece));
        EXPECT_EQ(document.At(at), bytes[at]);
    }
}

TEST(MergedModel, eachModelAddsExactlyItsLengthInBlanksToEachBlock) {
    const std::vector<std::string> models = {kModel0, "# none\n", kModel1, "v 1\nf 1 1 1\n\n\n"};
    const std::string bytes = Merge(models).ToString();
    // The sum takes in the models that add no record, such as the comment alone, since they are
    // padded by their length too.
    size_t lengths = 0;
    for (const auto& model : models) {
        lengths += model.size();
    }
    // Outside the records, the two blocks of every model hold L blanks each;
    // besides: 4 in the header, 1 in each group line, 3 in each kept record
    // but "v 1" with 1.
    const auto blanks = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), ' '));
    // 4 in the header, 4 group lines with 1 each, 9 records with 3 each and "v 1" with 1 make 36
    // blanks beside the padding.
    const size_t inRecordsAndHeader = 4 + 4 + 9 * 3 + 1;
    EXPECT_EQ(blanks, 2 * lengths + inRecordsAndHeader);
}

// The vertex offset must not outlive a merge. Merged alone, kModel1 keeps its own numbers, and
// repeating the first merge afterwards has to give the same bytes again.
TEST(MergedModel, secondMergeStartsAfresh) {
    const std::string first = Merge({kModel0, kModel1}).ToString();
    const std::string second = Merge({kModel1}).ToString();
    EXPECT_NE(second.find("    f 1 2 3\r\n"), std::string::npos);
    EXPECT_EQ(second.find("f 4 5 6"), std::string::npos);
    EXPECT_EQ(Merge({kModel0, kModel1}).ToString(), first);
}

// One call of RenumberFaceRecord with its expected result. A reference of zero or more becomes
// itself plus the offset; a negative one is first counted back from the last vertex read in its
// own model, then shifted.
struct FaceCase {
    const char* name;
    std::string record;
    // The number of vertices that earlier models put before this one.
    int32_t offset;
    // Matters only for negative references: with 3 read and an offset of 8, -1 means vertex 3 and
    // becomes 11, and -3 means vertex 1 and becomes 9.
    int64_t verticesRead;
    std::string result;
};

// One or two blanks make a single separator, so three blanks leave an empty field between two
// separators. After the third reference such a field is kept and written as it is, which is why "3
// 4" comes out with two blanks; among the first three it is a failure, covered in kFailures. "-0"
// counts as zero and not as relative, so an offset of 5 gives 5 whatever number of vertices was
// read.
const FaceCase kFaces[] = {
    {"Unshifted", "f 1 2 3", 0, 0, "f 1 2 3"},
    {"Shifted", "f 1 2 3", 8, 0, "f 9 10 11"},
    {"TwoBlanksBecomeOne", "f 1  2 3", 8, 0, "f 9 10 11"},
    {"FourthReferenceShiftedToo", "f 1 2 3 4", 8, 0, "f 9 10 11 12"},
    {"RelativeResolvedInItsModel", "f -1 -2 -3", 8, 3, "f 11 10 9"},
    {"TrailingBlankKept", "f 1 2 3 ", 8, 0, "f 9 10 11 "},
    {"ThreeBlanksLeaveAnEmptyFieldThatStays", "f 1 2 3   4", 8, 0, "f 9 10 11  12"},
    {"LeadingZerosAndPlus", "f 007 +2 -0", 1, 0, "f 8 3 1"},
    {"ZeroShiftedAsAnyPositive", "f 0 0 0", 5, 0, "f 5 5 5"},
    {"FifthAndLaterRelativeToo", "f 1 2 3 4 -1 -2", 8, 3, "f 9 10 11 12 11 10"},
    {"LargestReference", "f 2147483646 1 1", 1, 0, "f 2147483647 2 2"},
    {"MinusZeroIsZero", "f -0 1 2", 5, 3, "f 5 6 7"},
    {"RelativeToTheModelsFirstVertex", "f -3 -2 -1", 10, 3, "f 11 12 13"},
    {"LeadingZerosBeyondTenDigits", "f 000000000001 2 3", 4, 0, "f 5 6 7"},
    {"ResultsGainADigit", "f 9 99 999999999 0", 1, 0, "f 10 100 1000000000 1"},
};

class FaceRecords : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceRecords, renumbersAsLaidOut) {
    const FaceCase& c = GetParam();
    EXPECT_EQ(RenumberFaceRecord(c.record, c.offset, c.verticesRead), c.result);
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, FaceRecords, ::testing::ValuesIn(kFaces),
                         [](const auto& p) { return std::string(p.param.name); });

// Models whose merge must fail, with the exact error. The model at fault need not be the first:
// the message names it by its index in the list, as in "m1.obj".
struct FailureCase {
    const char* name;
    std::vector<std::string> models;
    MergeErrorKind kind;
    // Compared whole, so any change to the wording of a message has to be made in this table as
    // well.
    std::string message;
};

const FailureCase kFailures[] = {
    {"FaceWithTwoReferences",
     {"v 1\nf 1 2\n"},
     MergeErrorKind::OutOfRange,
     "m0.obj, line 2: face \"f 1 2\": a face needs at least three vertex references, this one "
     "has 2"},
    {"FourBlanksLeaveAnEmptyReference",
     {"f 1    2 3"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1    2 3\": a vertex reference is empty (three or more blanks "
     "between references?)"},
    {"FaceEndingAfterF",
     {"f "},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f \": a vertex reference is empty (the face ends in a blank)"},
    {"FaceEndingInABlankAfterTwoReferences",
     {"f 1 2 "},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 \": a vertex reference is empty (the face ends in a blank)"},
    {"Slashes",
     {"", "#\n\nf 1/1/1 2/2/2 3/3/3\n"},
     MergeErrorKind::Conversion,
     "m1.obj, line 3: face \"f 1/1/1 2/2/2 3/3/3\": vertex reference \"1/1/1\" is not a whole "
     "number (texture and normal indices are not supported; export the model without texture "
     "coordinates and normals)"},
    {"Tabs",
     {"f 1\t2\t3"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1\\t2\\t3\": vertex reference \"1\\t2\\t3\" is not a whole number "
     "(references must be separated by blanks, not tabs)"},
    {"NotANumber",
     {"f 1 2 x"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 x\": vertex reference \"x\" is not a whole number"},
    // A fourth or later corner is a reference like the first three.
    {"SlashesOnTheFourthCorner",
     {"v 1\nv 2\nv 3\nv 4\n", "v 1\nv 2\nv 3\nv 4\nf 1 2 3 4/1/1\n"},
     MergeErrorKind::Conversion,
     "m1.obj, line 5: face \"f 1 2 3 4/1/1\": vertex reference \"4/1/1\" is not a whole number "
     "(texture and normal indices are not supported; export the model without texture "
     "coordinates and normals)"},
    {"TextOnTheFourthCorner",
     {"f 1 2 3 x 1/2"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 3 x 1/2\": vertex reference \"x\" is not a whole number"},
    {"TextAfterAnEmptyField",
     {"f 1 2 3   \xC3\xA9"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 3   \xC3\xA9\": vertex reference \"\xC3\xA9\" is not a "
     "whole number"},
    {"TabOnTheFifthCorner",
     {"f 1 2 3 4 5\t6"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 3 4 5\\t6\": vertex reference \"5\\t6\" is not a whole number "
     "(references must be separated by blanks, not tabs)"},
    {"BeyondThe32BitRange",
     {"f 1 2 2147483648"},
     MergeErrorKind::Overflow,
     "m0.obj, line 1: face \"f 1 2 2147483648\": vertex reference \"2147483648\" is beyond "
     "2147483647"},
    {"BeyondAnyInteger",
     {"f 1 2 3 99999999999999999999"},
     MergeErrorKind::Overflow,
     "m0.obj, line 1: face \"f 1 2 3 99999999999999999999\": vertex reference "
     "\"99999999999999999999\" is beyond 2147483647"},
    {"BelowThe32BitRange",
     {"v 1\nf 1 1 -2147483649"},
     MergeErrorKind::Overflow,
     "m0.obj, line 2: face \"f 1 1 -2147483649\": vertex reference \"-2147483649\" is below "
     "-2147483648"},
    {"BelowAnyInteger",
     {"f -99999999999999999999 1 1"},
     MergeErrorKind::Overflow,
     "m0.obj, line 1: face \"f -99999999999999999999 1 1\": vertex reference "
     "\"-99999999999999999999\" is below -2147483648"},
    {"SumBeyondThe32BitRange",
     {"v 1\n", "f 1 2 2147483647"},
     MergeErrorKind::Overflow,
     "m1.obj, line 1: face \"f 1 2 2147483647\": vertex reference \"2147483647\" after adding "
     "the 1 vertices of earlier models is beyond 2147483647"},
    {"RelativeBeforeFirstVertex",
     {"v 1\nv 2\n", "v 1\nf -1 -2 -1\n"},
     MergeErrorKind::OutOfRange,
     "m1.obj, line 2: face \"f -1 -2 -1\": relative vertex reference \"-2\" points before the "
     "first vertex of this model (1 read so far)"},
    {"RecordCutInTheMessage",
     {"f 1 2 " + std::string(100, 'y')},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 " + std::string(74, 'y') + "...\": vertex reference \"" +
         std::string(80, 'y') + "...\" is not a whole number"},
    // Every reason that quotes a field cuts it as the record is cut.
    {"LongFieldWithSlashesCut",
     {"f 1/" + std::string(1 << 20, '2') + " 1 1"},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1/" + std::string(76, '2') + "...\": vertex reference \"1/" +
         std::string(78, '2') +
         "...\" is not a whole number (texture and normal indices are not "
         "supported; export the model without texture coordinates and "
         "normals)"},
    {"LongFieldWithTabsCut",
     {"f 1\t" + std::string(1 << 20, '2')},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1\\t" + std::string(76, '2') + "...\": vertex reference \"1\\t" +
         std::string(78, '2') +
         "...\" is not a whole number (references must be separated by "
         "blanks, not tabs)"},
    {"LongNumberBeyondTheRangeCut",
     {"f 1 2 " + std::string(1 << 20, '9')},
     MergeErrorKind::Overflow,
     "m0.obj, line 1: face \"f 1 2 " + std::string(74, '9') + "...\": vertex reference \"" +
         std::string(80, '9') + "...\" is beyond 2147483647"},
    {"LongNumberBelowTheRangeCut",
     {"f -" + std::string(1 << 20, '9') + " 1 1"},
     MergeErrorKind::Overflow,
     "m0.obj, line 1: face \"f -" + std::string(77, '9') + "...\": vertex reference \"-" +
         std::string(79, '9') + "...\" is below -2147483648"},
    {"LongRelativeReferenceCut",
     {"f -" + std::string(1 << 20, '0') + "1 1 1"},
     MergeErrorKind::OutOfRange,
     "m0.obj, line 1: face \"f -" + std::string(77, '0') + "...\": relative vertex reference \"-" +
         std::string(79, '0') +
         "...\" points before the first vertex of this model (0 read so "
         "far)"},
    {"LongSumBeyondTheRangeCut",
     {"v 1\n", "f 1 2 " + std::string(1 << 20, '0') + "2147483647"},
     MergeErrorKind::Overflow,
     "m1.obj, line 1: face \"f 1 2 " + std::string(74, '0') + "...\": vertex reference \"" +
         std::string(80, '0') +
         "...\" after adding the 1 vertices of earlier models is beyond "
         "2147483647"},
    {"BinaryBytesShownVisibly",
     {std::string("f 1 2 \x02\x01", 8)},
     MergeErrorKind::Conversion,
     "m0.obj, line 1: face \"f 1 2 \\x02\\x01\": vertex reference \"\\x02\\x01\" is not a whole "
     "number"},
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, nameTheFileLineRecordAndReason) {
    const FailureCase& c = GetParam();
    const MergeError error = MergeFailure(c.models);
    EXPECT_EQ(error.Kind(), c.kind);
    EXPECT_EQ(error.Message(), c.message);
    // The text that a handler for standard exceptions sees must be the same full message.
    EXPECT_STREQ(error.what(), c.message.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

// A run of records scanned into its own texts.
struct Scanned {
    // Holds which record numbers were filled; the text of the records is in the two documents
    // below.
    SourceModelSlots slots;
    MergedDocument vertices;
    MergedDocument faces;
    using Slots = std::vector<std::pair<int64_t, std::string>>;
    // Joins the slots with the text they were filled from, giving pairs of record number and
    // finished line. Slots and document must come from the same scan.
    Slots Vertices() const { return slots.vertexSlots.Filled(vertices); }
    Slots Faces() const { return slots.faceSlots.Filled(faces); }
};

// Scans one run of records as if it stood at the given place in a merge. Pass false for modelStart
// when the run continues a model, which changes how a byte-order mark is treated.
Scanned Scan(std::string_view bytes, RunPlace place, bool modelStart = true) {
    Scanned scanned;
    // The scanner gets the place only through the slots, so it has to be set before the call.
    scanned.slots.place = place;
    ScanSourceModel(bytes, modelStart, {}, scanned.slots, scanned.vertices, scanned.faces);
    return scanned;
}

TEST(Scan, filesRecordsByRecordNumberAndShiftsFacesByTheOffset) {
    using Slots = Scanned::Slots;
    // A whole model after 5 vertex records of earlier models.
    const Scanned whole = Scan("# c\nv 1\nvn 1\nf 1 2 -1\nv 2\n", {0, 0, 5, 5});
    // Records of any sort are counted, the comment and the normal included, so the vertices land
    // in slots 1 and 4 and the face in slot 3.
    EXPECT_EQ(whole.slots.records, 5);
    EXPECT_EQ(whole.Vertices(), (Slots{{1, "v 1\r\n"}, {4, "v 2\r\n"}}));
    // One vertex of the model was read before the face, so -1 means vertex 1 and becomes 1 + 5 =
    // 6. The positive 2 becomes 7 although its vertex comes only later: references forward are
    // allowed.
    EXPECT_EQ(whole.Faces(), (Slots{{3, "f 6 7 6\r\n"}}));
    // A later run of a model: its slots go on from the model's records before
    // it, and a relative reference counts the model's vertex records before it.
    const Scanned later = Scan("v 3\n\nf -1 -3 1\n", {10, 2, 7, 5}, false);
    EXPECT_EQ(later.Vertices(), (Slots{{10, "v 3\r\n"}}));
    // The run starts at record 10 and the empty line is record 11, so the face is record 12. Two
    // vertices of the model came before the run and "v 3" is its third: -1 means 3 and becomes 8,
    // and -3 means 1 and becomes 6.
    EXPECT_EQ(later.Faces(), (Slots{{12, "f 8 6 6\r\n"}}));
    // Only at the model's start is a byte-order mark left out.
    EXPECT_EQ(Scan("\xEF\xBB\xBFv 1", {}).Vertices(), (Slots{{0, "v 1\r\n"}}));
    // In the middle of a model the three bytes stay part of the record, which then no longer
    // begins with "v " and is not a vertex.
    EXPECT_TRUE(Scan("\xEF\xBB\xBFv 1", {1, 0, 0, 0}, false).Vertices().empty());
}

TEST(Scan, emptyModelFillsNothing) {
    const Scanned scanned = Scan("", {0, 0, 3, 3});
    EXPECT_EQ(scanned.slots.records, 0);
    EXPECT_EQ(scanned.slots.vertexSlots.FilledCount() + scanned.slots.faceSlots.FilledCount(), 0);
}

TEST(Scan, modelsOfManyRecordsHaveNoRecordLimit) {
    std::string model;
    for (int i = 0; i < 40000; ++i) {
        model += "v 1\n";
    }
    model += "f -1 -40000 1\n";
    const Scanned scanned = Scan(model, {});
    EXPECT_EQ(scanned.slots.vertexSlots.FilledCount(), 40000);
    // The face follows 40,000 vertices numbered from record 0, so its slot is 40000; -1 reaches
    // the last vertex and -40000 the first.
    EXPECT_EQ(scanned.Faces().front(), (std::pair<int64_t, std::string>{40000, "f 40000 1 1\r\n"}));
}

// Short records go into the texts in bulk, long, uncommon and widely spaced
// ones one at a time: a run that mixes them all, longer than what goes in one
// bulk, files every record in its slot, in order.
TEST(Scan, filesShortLongAndWidelySpacedRecordsAlike) {
    std::string model;
    Scanned::Slots vertices;
    Scanned::Slots faces;
    int64_t record = 0;
    int64_t verticesRead = 0;
    // Adds a record to the model and what the scan should file for it to the expected lists. The
    // record number grows for every record, comments included, while the vertex count grows only
    // for vertices, so that relative references are resolved against the vertices before the face.
    const auto add = [&](const std::string& text) {
        model += text + "\n";
        if (text[0] == 'v') {
            vertices.emplace_back(record, text + "\r\n");
            ++verticesRead;
        } else if (text[0] == 'f') {
            faces.emplace_back(record, RenumberFaceRecord(text, 5, verticesRead) + "\r\n");
        }
        ++record;
    };
    // 3 + 200 * 3 = 603 bytes, the long record of the mix.
    std::string longFace = "f 1";
    for (int i = 0; i < 200; ++i) {
        longFace += " -1";
    }
    for (int i = 0; i < 6000; ++i) {
        add("v " + std::to_string(i) + " 0.5 -2");
        if (i % 5 == 0) {
            add("f 1 2 -1");
        }
        if (i % 97 == 0) {
            add(longFace);
        }
        if (i % 113 == 0) {
            // Doubled blanks are accepted but not written back, so the filed record is shorter
            // than its source.
            add("f  1  2  -1");
        }
        // 300 comments in a row fill no slot and so put a wide gap between the filled ones, once
        // in 500 rounds.
        for (int gap = i % 500 == 0 ? 300 : 0; gap > 0; --gap) {
            add("# a comment");
        }
    }
    const Scanned scanned = Scan(model, {0, 0, 5, 5});
    EXPECT_EQ(scanned.slots.records, record);
    EXPECT_EQ(scanned.Vertices(), vertices);
    EXPECT_EQ(scanned.Faces(), faces);
}

TEST(Scan, mergeVertexCountOverflowNamesTheRecord) {
    try {
        Scan("v 1\nv 2\n", {0, 0, INT32_MAX - 1, INT32_MAX - 1});
        FAIL() << "no overflow";
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Kind(), MergeErrorKind::Overflow);
        // The scanner is given no path, so its message starts at the line; the failures of whole
        // merges above have the file name in front.
        EXPECT_EQ(error.Message(),
                  "line 2: vertex \"v 2\": the merge has more than 2147483647 vertices");
    }
}

// Whether a merge ends well, fails while reading or fails on a record, each opened model has to be
// closed again.
TEST(MergeLoop, closesEveryModelItOpenedOnEveryPath) {
    struct Row {
        const char* name;
        std::string bytes;
        // The number of records read before the reader fails, or -1 for no fault.
        int failAt;
        std::string message;
    } rows[] = {
        {"Success", "v 1\nf 1 1 1\n", -1, ""},
        {"ReadFails", "v 1\nf 1 1 1\n", 1,
         "/m/0.obj: cannot be read after line 1: Input/output error"},
        {"ScanFails", "v 1\nf 1 1\n", -1,
         "0.obj, line 2: face \"f 1 1\": a face needs at least three vertex references, this one "
         "has 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FaultyOpener opener;
        opener.bytes = row.bytes;
        if (row.failAt >= 0) {
            opener.fault = testing::FaultyOpener::Fault::Records;
            opener.failAfter = static_cast<size_t>(row.failAt);
        }
        MergeObserver quiet;
        std::string message;
        try {
            MergeSourceModels(
                3, [](int32_t k) { return "/m/" + std::to_string(k) + ".obj"; }, quiet, opener);
        } catch (const MergeError& error) {
            message = error.Message();
        }
        // A failed read names the whole path, a bad record only the file name. An empty message
        // means that the merge did not throw.
        EXPECT_EQ(message, row.message);
        // Compared with each other and not with 3, since a failing merge need not open every
        // model.
        EXPECT_EQ(opener.closes, opener.opens);
    }
}

// A task ends at the end of a record. With tasks of 5 bytes, the 10-byte model gives "#" and its
// line end first, 3 bytes, because the vertex would not fit whole; the vertex's 7 bytes then go as
// one task, though longer than 5. The empty model is opened but reports no read.
TEST(MergeLoop, asksForEachPathJustBeforeOpeningAndReportsInOrder) {
    struct Row {
        const char* name;
        // The number of threads, then the size of a task in bytes. The events may depend on the
        // second but not on the first.
        MergeOptions options;
        std::vector<std::string> events;
    } rows[] = {
        // Any number of threads tells of each task of input, always of the
        // model's last byte.
        {"OneThread",
         {1, size_t{1} << 20},
         {"start 0", "open 4", "read 4", "start 1", "open 0", "start 2", "open 10", "read 10"}},
        {"OneThreadSmallTasks",
         {1, 5},
         {"start 0", "open 4", "read 4", "start 1", "open 0", "start 2", "open 10", "read 3",
          "read 10"}},
        {"Threads",
         {4, size_t{1} << 20},
         {"start 0", "open 4", "read 4", "start 1", "open 0", "start 2", "open 10", "read 10"}},
        {"ThreadsSmallTasks",
         {4, 5},
         {"start 0", "open 4", "read 4", "start 1", "open 0", "start 2", "open 10", "read 3",
          "read 10"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        Merge({"v 1\n", "", "#\r\nv 1 2 3"}, &recorder, row.options);
        EXPECT_EQ(recorder.events, row.events);
    }
}

// One record longer than either mode holds: a record that no layout keeps
// (any but "v " and "f " in the default merge, a comment in keeping
// everything) is read past and the model merges as with a short one; any
// other is the model's failure at its line, not memory run out.
TEST(MergeLoop, readsPastLongRecordsNoLayoutKeepsAndRefusesTheOthers) {
    // Past the longest record held by more than a read of input.
    const size_t tooLong = size_t{130} << 20;
    const std::string refused =
        "m.obj: cannot be read after line 1: its next record is longer than 128 MB, more than "
        "readers of models take";
    const struct Row {
        const char* name;
        std::string_view start;  // then digits, past the longest record held
        bool keptByDefault;      // the default merge holds it, so refuses it
        bool keptByAll;
    } rows[] = {
        {"Vertex", "v 1 2 ", true, true},
        {"Face", "f 1 1 ", true, true},
        {"Comment", "# ", false, false},
        {"GroupName", "g ", false, true},
        {"VertexAfterABlank", " v 1 2 ", false, true},
    };
    // The line end closes the long record. The records after it show that reading goes on at the
    // right place, and the relative reference that the vertices are still counted correctly.
    const std::string after = "\r\nv 1 2 3\nv 2 3 4\nf 1 2 -1\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryOpener opener;
        std::string& model = opener.files["m.obj"];
        model = "v 0 0 0\n" + std::string(row.start);
        model.resize(model.size() + tooLong, '7');
        model += after;
        MemoryOpener shortOne;
        shortOne.files["m.obj"] = "v 0 0 0\n" + std::string(row.start) + "7" + after;
        // Both models differ only in the number of digits, so this is the number of bytes the long
        // one has more.
        const size_t longer = model.size() - shortOne.files["m.obj"].size();
        const PathSource path = [](int32_t) { return std::string("m.obj"); };
        for (const bool all : {false, true}) {
            SCOPED_TRACE(all ? "keeping everything" : "the default merge");
            // The merged bytes, the default merge's without the blanks its
            // blocks hold for each byte of a model, and their count.
            struct Merged {
                std::string bytes;
                uint64_t size = 0;
            };
            const auto merged = [&](MemoryOpener& from) {
                Merged out;
                try {
                    if (all) {
                        out.bytes =
                            MergeKeepingAll(1, path, NoProgress(), "", from).model.ToString();
                        out.size = out.bytes.size();
                        return out;
                    }
                    const MergedDocument document = MergeSourceModels(1, path, NoProgress(), from);
                    out.size = document.Size();
                    // The second callback gets the counted runs of blanks and drops them; written
                    // out they would be over 270 million bytes. Blanks inside the pieces are
                    // dropped as well, those within records included, so the size is compared
                    // separately.
                    document.Visit(
                        [&](std::string_view piece) {
                            for (const char c : piece) {
                                if (c != ' ') {
                                    out.bytes += c;
                                }
                            }
                        },
                        [](uint64_t) {});
                } catch (const MergeError& error) {
                    // A failure becomes part of the result, so that both outcomes can be compared
                    // in the same way below.
                    out.bytes = "failed: " + error.Message();
                }
                return out;
            };
            const Merged longOne = merged(opener);
            const Merged expected = merged(shortOne);
            if (all ? row.keptByAll : row.keptByDefault) {
                EXPECT_EQ(longOne.bytes, "failed: " + refused);
            } else {
                // Compared whole, shown in short: the models are long.
                EXPECT_TRUE(longOne.bytes == expected.bytes) << longOne.bytes.substr(0, 200);
                // A skipped record still counts in its model's length, and the default merge pads
                // two blocks by that length, so each extra byte of input adds two blanks. Keeping
                // everything has no such padding.
                EXPECT_EQ(longOne.size, expected.size + (all ? 0 : 2 * longer));
            }
        }
    }
}

// An exception from the path source becomes an error of kind Path with the same text, and a model
// that cannot be opened one of kind Open that names its path and the system's reason.
TEST(MergeLoop, failuresOfPathSourceAndOpenNameThePath) {
    MergeObserver quiet;
    MemoryOpener opener;
    try {
        MergeSourceModels(
            1, [](int32_t) -> std::string { throw std::runtime_error("no entry 0"); }, quiet,
            opener);
        FAIL();
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Kind(), MergeErrorKind::Path);
        EXPECT_EQ(error.Message(), "no entry 0");
    }
    TempFolder folder;
    try {
        // No opener is passed here, so the merge looks for the file on disk.
        MergeSourceModels(
            1, [&](int32_t) { return folder / "gone.obj"; }, quiet);
        FAIL();
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Kind(), MergeErrorKind::Open);
        // The slash binds tighter than the plus, so the folder's path is joined with the name
        // first and the text is then added to it.
        EXPECT_EQ(error.Message(),
                  folder / "gone.obj" + ": cannot be opened: " + testing::MissingFileReason());
    }
}

TEST(Save, failureSaysTheModelWasNotSavedAndWhy) {
    TempFolder folder;
    // The name goes to the file system byte for byte, but the message shows control bytes and
    // broken UTF-8 as \xNN, while a valid é stays as it is. The literal in the last row is split
    // after \x9B because a hex escape takes in every hex digit that follows, and "2" is one.
    struct Row {
        const char* name;
        std::string target;  // in the folder
        std::string shown;
    } rows[] = {
        {"MissingFolder", "no/such/out.obj", "no/such/out.obj"},
#ifndef _WIN32  // Windows names hold no control characters
        {"ControlBytesInTheName", "no\nsuch\x7F/out.obj", "no\\x0Asuch\\x7F/out.obj"},
        // CSI as a C1 control, a stray byte, a byte cut from its sequence; é kept.
        {"BytesATerminalWouldObey",
         "\xC2\x9B"
         "2J\xFF\xC3\xA9\xE2\x82/out.obj",
         "\\xC2\\x9B2J\\xFF\xC3\xA9\\xE2\\x82/out.obj"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // Merging no models still gives a document with a header, which is enough here, as the
            // missing folder alone makes the save fail.
            SaveMergedDocument(folder / row.target, Merge({}));
            ADD_FAILURE() << "saved";
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Kind(), MergeErrorKind::Save);
            // Only the row's part of the path is written in its escaped form; the folder's own
            // path is expected to appear unchanged.
            EXPECT_EQ(error.Message(), "The model was not saved to \"" + folder / row.shown +
                                           "\": " + testing::MissingFolderReason());
        }
    }
}

}  // namespace
}  // namespace tessmoor
