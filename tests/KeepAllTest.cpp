// SPDX-License-Identifier: MIT
// The keep-everything merge: its layout, its refusals and its save.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempFolder.h"
#include "merge/KeepAll.h"
#include "platform/WorkerThread.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// A merge result as plain text, so that tests can compare whole documents with EXPECT_EQ.
struct Merged {
    std::string model;
    std::string library;
    std::vector<std::string> warnings;
};

// Merges files held in memory and returns the texts without saving them. The output path still
// matters: the library's name and the relative texture paths come from it. By default one thread
// works in chunks of 1 MiB, which most tests here use as the plain case to hold other settings
// against.
Merged MergeFiles(MemoryOpener& opener, const std::vector<std::string>& paths,
                  const std::string& output, int threads = 1, size_t chunk = size_t{1} << 20) {
    MergeObserver quiet;
    MergeOptions options;
    options.threads = threads;
    options.chunkBytes = chunk;
    KeptModel kept = MergeKeepingAll(
        static_cast<int32_t>(paths.size()),
        [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, output, opener,
        options);
    return {kept.model.ToString(), kept.library, kept.warnings};
}

// Two models that differ in line ends and style are compared with the whole expected text. The
// second is shifted by the first one's 3 vertices, 1 texture coordinate and 1 normal: f -2/-1/-1
// is 1/1/1 within b.obj and 4/2/2 in the merge.
TEST(KeepAllMerge, writesStandardObjWithEachModelAnObjectAndOneLibrary) {
    MemoryOpener opener;
    opener.files["in/a.obj"] =
        "\xEF\xBB\xBF# exported\r\n"
        "mtllib a.mtl\r\n"
        "o Body\r\n"
        "  v  0 0 0\t1 0 0\r\n"
        "v 1 0 0\r\n"
        "v 1 1 0 # a comment\r\n"
        "vt 0 0\r\n"
        "vn 0 0 1\r\n"
        "g left  right\r\n"
        "usemtl paint\r\n"
        "s 1\r\n"
        "f 1/1/1 2/1/1 \\\r\n"
        "  3/1/1\r\n"
        "cstype bspline\r\n";
    opener.files["in/a.mtl"] = "newmtl paint\nKd 1 0 0\nmap_Kd -s 2 2 1 tex/a.png\n";
    // This file ends its lines with bare CR. Its first face comes before any usemtl, so the
    // expected text has "usemtl none" and "s off" ahead of it: without them the face would take
    // over the paint and the smoothing group that a.obj left switched on.
    opener.files["in/b.obj"] =
        "mtllib b.mtl gone.mtl\r"
        "v 0 0 1\r"
        "v 0 1 1\r"
        "vt 1 1\r"
        "vn 1 0 0\r"
        "f 1 2 -1\r"
        "usemtl paint\r"
        "f -2/-1/-1 -1//-1 -1/1\r"
        "l 1/1 2\r"
        "p -1\r";
    opener.files["in/b.mtl"] = "newmtl paint\nKd 0 1 0\n";
    const Merged merged = MergeFiles(opener, {"in/a.obj", "in/b.obj"}, "out/m.obj");
    // The file name takes the o record, so the model's own "o Body" becomes a group. Byte order
    // mark and comments are gone, runs of blanks are single, and the continued face is one line.
    EXPECT_EQ(merged.model,
              "# Produced by Dastrel's Corvellan\n"
              "mtllib m.mtl\n"
              "o a.obj\n"
              "g Body\n"
              "v 0 0 0 1 0 0\n"
              "v 1 0 0\n"
              "v 1 1 0\n"
              "vt 0 0\n"
              "vn 0 0 1\n"
              "g left right\n"
              "usemtl paint\n"
              "s 1\n"
              "f 1/1/1 2/1/1 3/1/1\n"
              "cstype bspline\n"
              "o b.obj\n"
              "v 0 0 1\n"
              "v 0 1 1\n"
              "vt 1 1\n"
              "vn 1 0 0\n"
              "usemtl none\n"
              "s off\n"
              "f 4 5 5\n"
              "usemtl paint.2\n"
              "f 4/2/2 5//2 5/2\n"
              "l 4/2 5\n"
              "p 5\n");
    // The image path gains ../in/ because the library is saved in out while the image stays beside
    // its source. The -s option in front of it must be kept. The second paint differs in content
    // and so gets a number.
    EXPECT_EQ(merged.library,
              "newmtl paint\nKd 1 0 0\nmap_Kd -s 2 2 1 ../in/tex/a.png\n"
              "newmtl paint.2\nKd 0 1 0\n");
    // The missing library costs one warning, which names the file without its folder and the line
    // of the mtllib record; b.mtl on the same record is still used.
    EXPECT_EQ(merged.warnings,
              std::vector<std::string>{"b.obj, line 1: material library \"gone.mtl\" cannot be "
                                       "read: No such file or directory; the model is merged "
                                       "without its materials"});
}

// A file name may hold what a record line cannot: a line end would start a
// record of its own (a vertex, shifting every later index), and a trailing
// backslash would continue the object's line into the model's first vertex.
TEST(KeepAllMerge, anObjectNamedAfterAnOddFileNameStaysOneLine) {
    const struct {
        std::string file;
        std::string object;
    } cases[] = {
        {"a\nv 9 9 9\n.obj", "o a_v 9 9 9_.obj\n"},
        {"b.obj\\", "o b.obj_\n"},
        {"c\r\t.obj", "o c__.obj\n"},
        {"d \\ e.obj", "o d \\ e.obj\n"},
    };
    for (const auto& c : cases) {
        MemoryOpener opener;
        opener.files[c.file] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        // The second model shows whether the first one's name added a record: its face is 4 5 6
        // only if exactly three vertices were counted before it, and the vertices really stand
        // there only if the name stayed on its line.
        opener.files["z.obj"] = "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 3\n";
        const Merged merged = MergeFiles(opener, {c.file, "z.obj"}, "m.obj");
        EXPECT_EQ(merged.model, "# Produced by Dastrel's Corvellan\nmtllib m.mtl\n" + c.object +
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no z.obj\n"
                                    "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n")
            << c.file;
    }
}

TEST(KeepAllMerge, materialsOfOneNameAndContentAreOneAndLibraryNamesMayHoldBlanks) {
    MemoryOpener opener;
    opener.files["a.obj"] = "mtllib my lib.mtl\nv 0 0 0\nusemtl Steel Grey\np 1\n";
    opener.files["b.obj"] = "mtllib /abs/my lib.mtl\nusemtl Steel Grey\nv 0 0 0\np 1\n";
    opener.files["my lib.mtl"] = "newmtl Steel Grey\nKd 0.5 0.5 0.5\n";
    // The same content under another path. Materials are matched by name and content, not by the
    // file they came from, so the expected library holds one entry. An absolute library name is
    // opened as it stands, without the model's folder.
    opener.files["/abs/my lib.mtl"] = opener.files["my lib.mtl"];
    const Merged merged = MergeFiles(opener, {"a.obj", "b.obj"}, "m.obj");
    EXPECT_EQ(merged.library, "newmtl Steel Grey\nKd 0.5 0.5 0.5\n");
    // The usemtl of the second model stays ahead of its vertex, as in the source, and the point
    // moves from 1 to 2.
    EXPECT_NE(merged.model.find("usemtl Steel Grey\nv 0 0 0\np 2\n"), std::string::npos);
    EXPECT_TRUE(merged.warnings.empty());
}

// Readers split "mtllib" at blanks (tinyobjloader looks for "my" and
// "model.mtl"), so the library of "my model.obj" is named without them.
TEST(KeepAllMerge, theLibraryOfAnOutputNameWithBlanksIsNamedWithoutThem) {
    MemoryOpener opener;
    opener.files["a.obj"] = "v 0 0 0\np 1\n";
    // The folder keeps its blank: the mtllib record names the file alone, so just the blank and
    // the tab in the last part of the path turn into underscores.
    const Merged merged = MergeFiles(opener, {"a.obj"}, "out dir/my model\t1.obj");
    EXPECT_EQ(merged.model.substr(0, merged.model.find("o a.obj")),
              "# Produced by Dastrel's Corvellan\nmtllib my_model_1.mtl\n");
    EXPECT_EQ(LibraryPathFor("out dir/my model\t1.obj"), "out dir/my_model_1.mtl");
    // An output name without an extension gets .mtl added, and the line below shows that a
    // backslash also separates folders from the file name.
    EXPECT_EQ(LibraryPathFor("out dir/plain"), "out dir/plain.mtl");
    EXPECT_EQ(LibraryPathFor("C:\\out dir\\my model.obj"), "C:\\out dir\\my_model.mtl");
}

// Before the library that defines it a name is no material (the empty one
// too), after it the library's, as tinyobjloader reads the model alone; in
// one chunk or across chunks.
TEST(KeepAllMerge, aNameUsedBeforeTheLibraryThatDefinesItIsThatMaterialOnlyAfterIt) {
    MemoryOpener opener;
    // The first red has no definition yet and keeps its name without a library entry. The
    // library's red is then a different material and has to be called red.2, and its empty name
    // becomes unnamed. The second model reads the library first, so its red is red.2 straight
    // away.
    opener.files["a.obj"] =
        "v 0 0 0\nusemtl red\np 1\nmtllib l.mtl\nusemtl red\np 1\nusemtl\np 1\n";
    opener.files["b.obj"] = "mtllib l.mtl\nv 0 0 0\nusemtl red\np 1\n";
    opener.files["l.mtl"] = "newmtl red\nKd 1 0 0\nnewmtl\nKd 0 1 0\n";
    // Chunks of 8 bytes cut through records and put the first use, the library and the second use
    // in different chunks, so what a name means has to be carried from one chunk to the next.
    for (const size_t chunk : {size_t{8}, size_t{1} << 20}) {
        const Merged merged = MergeFiles(opener, {"a.obj", "b.obj"}, "m.obj", 1, chunk);
        EXPECT_NE(merged.model.find("usemtl red\np 1\nusemtl red.2\np 1\nusemtl unnamed\np 1\n"),
                  std::string::npos)
            << chunk << "\n"
            << merged.model;
        EXPECT_NE(merged.model.find("v 0 0 0\nusemtl red.2\np 2\n"), std::string::npos)
            << merged.model;
        EXPECT_EQ(merged.library, "newmtl red.2\nKd 1 0 0\nnewmtl unnamed\nKd 0 1 0\n") << chunk;
    }
}

TEST(KeepAllMerge, decodesUtf16AndUtf32WithTheirMarks) {
    // The group name holds a letter of one UTF-16 unit and an emoji that takes a surrogate pair,
    // so a decoder that turns single units into characters fails here.
    const std::u16string text = u"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng \u00E9t\u00E9 \U0001F600\n";
    std::string little = "\xFF\xFE";
    std::string big = "\xFE\xFF";
    for (const char16_t unit : text) {
        little += static_cast<char>(unit & 0xFF);
        little += static_cast<char>(unit >> 8);
        big += static_cast<char>(unit >> 8);
        big += static_cast<char>(unit & 0xFF);
    }
    const std::u32string wide = U"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng \u00E9t\u00E9 \U0001F600\n";
    // The length is given because a constructor from a C string would stop at the first zero byte.
    // This mark begins with the two bytes of the little-endian UTF-16 mark, so a decoder has to
    // test for the longer one first.
    std::string little32("\xFF\xFE\0\0", 4);
    std::string big32("\0\0\xFE\xFF", 4);
    for (const char32_t code : wide) {
        for (int byte = 0; byte < 4; ++byte) {
            // The shift binds tighter than the mask, so this takes byte number 0 to 3 counted from
            // the low end; the line below counts from the high end for the big-endian file.
            little32 += static_cast<char>(code >> (8 * byte) & 0xFF);
            big32 += static_cast<char>(code >> (8 * (3 - byte)) & 0xFF);
        }
    }
    MemoryOpener opener;
    opener.files["le.obj"] = little;
    opener.files["be.obj"] = big;
    opener.files["le32.obj"] = little32;
    opener.files["be32.obj"] = big32;
    const Merged merged = MergeFiles(opener, {"le.obj", "be.obj", "le32.obj", "be32.obj"}, "m.obj");
    std::string expected = "# Produced by Dastrel's Corvellan\nmtllib m.mtl\n";
    int64_t offset = 0;
    for (const char* name : {"le.obj", "be.obj", "le32.obj", "be32.obj"}) {
        // Each file adds three vertices, so the faces run 1 2 3, 4 5 6, 7 8 9 and 10 11 12. The
        // name is expected in UTF-8, whatever the encoding of the source.
        expected += "o " + std::string(name) + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf " +
                    std::to_string(offset + 1) + " " + std::to_string(offset + 2) + " " +
                    std::to_string(offset + 3) + "\ng \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n";
        offset += 3;
    }
    EXPECT_EQ(merged.model, expected);
}

// A comment longer than the chunks is read past in bounded memory: the model
// merges as with a short comment, and lines after it keep their numbers,
// continued lines and CR LF included.
TEST(KeepAllMerge, aCommentLongerThanTheChunksIsReadPastAndCountsItsLines) {
    const std::string tail = "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n";
    // One comment over three physical lines, since each backslash continues it. With about 12,000
    // characters it is far longer than chunks of 16 or 256 bytes and fits easily in one of 1 MiB.
    const std::string comment = "  # " + std::string(5000, 'x') + "\\\r\n" +
                                std::string(3000, 'y') + "\\\n" + std::string(4000, 'z');
    MemoryOpener opener;
    opener.files["short.obj"] = "#\\\r\n\\\nz\r\n" + tail;
    opener.files["long.obj"] = comment + "\r\n" + tail;
    opener.files["bad.obj"] = comment + "\r\n" + tail + "f 1 2 9\r\n";
    for (const int threads : {1, 3}) {
        for (const size_t chunk : {size_t{16}, size_t{256}, size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
            const Merged shortOne = MergeFiles(opener, {"short.obj"}, "m.obj", threads, chunk);
            std::string expected = shortOne.model;
            // The outputs may differ in the object's name and nothing else. 11 is the length of "o
            // short.obj".
            expected.replace(expected.find("o short.obj"), 11, "o long.obj");
            EXPECT_EQ(MergeFiles(opener, {"long.obj"}, "m.obj", threads, chunk).model, expected);
            try {
                MergeFiles(opener, {"bad.obj"}, "m.obj", threads, chunk);
                ADD_FAILURE() << "a face past the model's vertices merged";
            } catch (const MergeError& error) {
                EXPECT_EQ(error.Line(), 8);
            }
        }
    }
}

TEST(KeepAllMerge, sameDocumentInAnyChunkSizeOnAnyNumberOfThreads) {
    MemoryOpener opener;
    std::string big;
    // Mixes what is awkward to cut: relative references, continued faces and all three kinds of
    // line end. A library and a material follow every 50 vertices; m2.mtl doesn't exist, so
    // warnings arise as well and have to come out in the same order.
    for (int i = 1; i <= 400; ++i) {
        big += "v " + std::to_string(i) + " 0 0\nvt 0 " + std::to_string(i) + "\n";
        if (i >= 3) {
            big += "f -1/-1 -2/-2 \\\n -3/-3\r\n";
        }
        if (i % 50 == 0) {
            big += "mtllib m" + std::to_string(i % 3) + ".mtl\rusemtl c" + std::to_string(i % 7) +
                   "\r\n";
        }
    }
    opener.files["a.obj"] = big;
    opener.files["b.obj"] = big;
    opener.files["m0.mtl"] = "newmtl c1\nKd 1 1 1\n";
    opener.files["m1.mtl"] = "newmtl c1\nKd 1 0 1\nnewmtl c3\nKd 0 0 1\n";
    // The reference result comes from one thread with chunks larger than either file, so nothing
    // is divided inside a model.
    const Merged one = MergeFiles(opener, {"a.obj", "b.obj"}, "m.obj");
    for (const size_t chunk : {size_t{16}, size_t{100}, size_t{4096}}) {
        // Workers that cannot be started leave the work to fewer, or to the
        // calling thread alone.
        for (const int started : {-1, 1, 0}) {
            // The limit is set for the whole program and outlives the merge, so it is put back to
            // -1 straight after; otherwise later tests would run with fewer workers than they ask
            // for.
            WorkerThread::LimitStarts(started);
            const Merged many = MergeFiles(opener, {"a.obj", "b.obj"}, "m.obj", 4, chunk);
            WorkerThread::LimitStarts(-1);
            EXPECT_EQ(many.model, one.model) << chunk << " " << started;
            EXPECT_EQ(many.library, one.library) << chunk << " " << started;
            EXPECT_EQ(many.warnings, one.warnings) << chunk << " " << started;
        }
    }
    // The last face of the second model: -1 is its vertex 400, which becomes 800 after the 400
    // vertices of the first. Without this check the runs could agree on a wrong number.
    EXPECT_NE(one.model.find("f 800/800 799/799 798/798\n"), std::string::npos);
}

// Small models of a few kilobytes go to the workers many in one batch: each
// still numbers from its own records and materials, and a refusal is the
// first in list order, whichever worker met it first.
TEST(KeepAllMerge, smallModelsInBatchesAreMergedAndRefusedInListOrder) {
    MemoryOpener opener;
    std::vector<std::string> paths;
    for (int m = 0; m < 60; ++m) {
        std::string model = "mtllib m.mtl\nusemtl c" + std::to_string(m % 3) + "\n";
        for (int i = 1; i <= 120; ++i) {
            model += "v " + std::to_string(m) + " " + std::to_string(i) + " 0\nvt 0 1\n";
            if (i >= 3) {
                // Two relative corners and one absolute, so both ways of numbering have to use the
                // start of the same model even when a worker holds several models at once.
                model += "f -1/-1 -2/-2 " + std::to_string(i - 2) + "/1\n";
            }
        }
        paths.push_back("s" + std::to_string(100 + m) + ".obj");
        opener.files[paths.back()] = model;
    }
    // c2 is left undefined, so a third of the models use a name that has no material behind it.
    opener.files["m.mtl"] = "newmtl c0\nKd 1 0 0\nnewmtl c1\nKd 0 1 0\n";
    const Merged one = MergeFiles(opener, paths, "m.obj");
    EXPECT_EQ(MergeFiles(opener, paths, "m.obj", 4).model, one.model);
    // The last model starts after 59 * 120 = 7080 records of each kind. Its last face therefore
    // ends in 118 + 7080 = 7198 with texture coordinate 1 + 7080 = 7081.
    EXPECT_NE(one.model.find("f 7200/7200 7199/7199 7198/7081\n"), std::string::npos);

    opener.files[paths[41]] += "f 1 2 999\n";
    opener.files[paths[45]] += "f 0 1 2\n";
    for (const int threads : {1, 4}) {
        try {
            MergeFiles(opener, paths, "m.obj", threads);
            ADD_FAILURE() << "merged on " << threads;
        } catch (const MergeError& error) {
            // The first 18 characters are exactly file and line, which is enough to tell the two
            // bad models apart.
            EXPECT_EQ(error.Message().substr(0, 18), "s141.obj, line 361") << threads;
        }
    }
}

TEST(KeepAllMerge, modelsOfAFewKilobytesMergedTogetherOnWorkersAsEachAloneAndFailAsOne) {
    // Models from below a kilobyte to past a quarter of a batch of small
    // ones, with their own materials and smoothing, so that some go through
    // the stages gathered, some alone, and each model's own state starts
    // afresh within a batch.
    MemoryOpener opener;
    opener.files["m.mtl"] = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";
    std::vector<std::string> paths;
    for (int model = 0; model < 40; ++model) {
        // Two models in three have no material and no smoothing of their own. Placed after one
        // that has both, they show whether its state leaks into the next model of a batch.
        std::string text = model % 3 == 0 ? "mtllib m.mtl\nusemtl red\ns 1\n" : "";
        // The sizes rise from 10 vertices for m0 to 10 + 39 * 37 = 1453 for m39.
        const int vertices = 10 + (model * 37) % 3000;
        for (int i = 1; i <= vertices; ++i) {
            text += "v " + std::to_string(model) + " " + std::to_string(i) + " 0.5\nvt 0 1\n";
            if (i >= 3) {
                text += "f -3/-3 -2/-2 -1/-1\n";
            }
        }
        paths.push_back("m" + std::to_string(model) + ".obj");
        opener.files[paths.back()] = text;
    }
    // With chunks of 16 bytes no model fits in one chunk, so this run gives a reference made
    // without gathering small models together.
    const Merged alone = MergeFiles(opener, paths, "out.obj", 1, 16);
    EXPECT_EQ(MergeFiles(opener, paths, "out.obj", 4).model, alone.model);
    EXPECT_EQ(MergeFiles(opener, paths, "out.obj", 4).library, alone.library);

    opener.files["m17.obj"] += "f 1 2 99999\n";
    opener.files["m23.obj"] += "f 1 2 99999\n";
    std::string failures[2];
    for (const int threads : {1, 4}) {
        try {
            // The single thread keeps the 16-byte chunks and the four threads take 1 MiB, so the
            // two failures come by different routes and must still have the same text.
            MergeFiles(opener, paths, "out.obj", threads, threads == 1 ? 16 : size_t{1} << 20);
            ADD_FAILURE() << "merged";
        } catch (const MergeError& error) {
            // The comparison serves as an index: 0 for one thread, 1 for four. A message left
            // empty because nothing was thrown is caught by the checks below.
            failures[threads == 4] = error.Message();
        }
    }
    EXPECT_NE(failures[0].find("m17.obj, line "), std::string::npos) << failures[0];
    EXPECT_EQ(failures[1], failures[0]);
}

// Each record as it is read and as it is written. Most records are written
// as they are, in runs, and a face is resolved as it is scanned; a record
// just off those forms must still be written field by field, and a
// reference just off the common forms still resolved.
struct WrittenRecord {
    // One line of input without its line end, which the test adds so that it can vary it.
    const char* read;
    const char* written;  // nullptr: not written
};

// The rows form one model in this order, so neighbours depend on each other: "f 1 2 3\" takes the
// 1 of the next row as a fourth corner, and a continued comment swallows "v 9 9 9". Relative
// references count from the 12 vertices before the table: -0002 is 11 and -0000012 is 1. New
// vertex rows belong after the faces, or these numbers change. A # inside a field, as in 3#x,
// doesn't start a comment.
const WrittenRecord kWrittenRecords[] = {
    // After twelve "v", a "vt" and a "vn".
    {"f 1 2 3", "f 1 2 3"},
    {"f\t001 -0002  3 ", "f 1 11 3"},
    {"f 1/1/1 2//1 -1/-1 # a comment", "f 1/1/1 2//1 12/1"},
    {"f 000000001 -00000001 2", "f 1 12 2"},
    {"f 0000001 -0000012 0000012/1", "f 1 1 12/1"},
    {"l 1/1 -1", "l 1/1 12"},
    {"f 1 2 3\\", "f 1 2 3 1"},
    {"  1", nullptr},
    {"f 1 2 3 # continued \\", "f 1 2 3"},
    {"v 9 9 9", nullptr},  // part of the comment
    {"v 1 2 3", "v 1 2 3"},
    {"v 1  2 3", "v 1 2 3"},
    {"v 1 2\t3", "v 1 2 3"},
    {"v 1 2 3 ", "v 1 2 3"},
    {"v  1 2 3", "v 1 2 3"},
    {"v\t1 2 3", "v 1 2 3"},
    {"v 1\f2\v3", "v 1 2 3"},
    {"v 1 2 3#x", "v 1 2 3#x"},
    {"v 1 2 3 # x", "v 1 2 3"},
    {" vt 0.5 1", "vt 0.5 1"},
    {"vn 0 0 1\\", "vn 0 0 1 0"},
    {"0", nullptr},
    {"vp 0.5", "vp 0.5"},
    {"vtx 1", "vtx 1"},
    {"v", "v"},
    {"v 0.123456789012345678901234567890123456789012345678901234567890 1 2",
     "v 0.123456789012345678901234567890123456789012345678901234567890 1 2"},
    {"v 0.123456789012345678901234567890123456789012345678901234567890  1 2",
     "v 0.123456789012345678901234567890123456789012345678901234567890 1 2"},
};

TEST(KeepAllMerge, writesEachRecordOnceWithItsFieldsJoinedWhateverItsLineEnds) {
    // Runs of plain records longer than what is looked at at once.
    std::string read;
    // Twelve vertices in the form the merge writes, so they are expected back byte for byte, and
    // the expected text can start from the input itself.
    for (int i = 1; i <= 12; ++i) {
        read += "v " + std::to_string(i) + ".5 -" + std::to_string(i * 7) + " 0.25\n";
    }
    read += "vt 0 0\nvn 0 0 1\n";
    std::string written = "o a.obj\n" + read;
    for (const WrittenRecord& row : kWrittenRecords) {
        read += std::string(row.read) + "\n";
        if (row.written != nullptr) {
            written += std::string(row.written) + "\n";
        }
    }
    for (const char* end : {"\n", "\r\n", "\r"}) {
        // Every line end as the model's, the last record without one too.
        std::string model;
        for (const char c : read) {
            // Replaces each line end of the finished model, those after a backslash included, so a
            // continuation is tried with LF, CR LF and CR.
            model += c == '\n' ? std::string(end) : std::string(1, c);
        }
        for (const bool last : {true, false}) {
            // Without the last line end the final record ends with the file. The expected text
            // doesn't change, so the merge has to add the line feed itself. strlen(end) removes
            // both characters of CR LF.
            const std::string text = last ? model : model.substr(0, model.size() - strlen(end));
            for (const size_t chunk : {size_t{16}, size_t{100}, size_t{1} << 20}) {
                for (const int threads : {1, 3}) {
                    MemoryOpener opener;
                    opener.files["a.obj"] = text;
                    const Merged merged = MergeFiles(opener, {"a.obj"}, "m.obj", threads, chunk);
                    EXPECT_EQ(merged.model,
                              "# Produced by Dastrel's Corvellan\nmtllib m.mtl\n" + written)
                        << ::testing::PrintToString(end) << " " << last << " " << chunk << " "
                        << threads;
                }
            }
        }
    }
}

// Line ends of every kind in one run of vertices, the run's first record
// of every length, so that each line end falls at every place of the 64
// bytes the run is copied in.
TEST(KeepAllMerge, vertexRunsWithMixedLineEndsAreWrittenWithLineFeedsWhereverTheyFall) {
    // Picked by i % 5, so kinds alternate within a few records and CR LF, listed three times, is
    // the most frequent.
    constexpr const char* kEnds[] = {"\r\n", "\r", "\n", "\r\n", "\r\n"};
    for (int pad = 0; pad < 64; ++pad) {
        // Each round makes the first number one digit longer and so moves the rest of the run by
        // one byte; 64 rounds bring each line end to each place in a block of 64.
        std::string read = "v 0." + std::string(static_cast<size_t>(pad), '0') + "1 0 0\r\n";
        std::string written =
            "o a.obj\nv 0." + std::string(static_cast<size_t>(pad), '0') + "1 0 0\n";
        for (int i = 1; i <= 40; ++i) {
            const std::string record = "v " + std::to_string(i * 37) + " -" + std::to_string(i) +
                                       " 0." + std::to_string(i % 9);
            read += record + kEnds[i % 5];
            written += record + "\n";
        }
        MemoryOpener opener;
        // The face after the run shows that the vertices were counted as well as copied: 1 + 40 of
        // them make -1 vertex 41.
        opener.files["a.obj"] = read + "f 1 2 -1\r\n";
        const Merged merged = MergeFiles(opener, {"a.obj"}, "m.obj");
        EXPECT_EQ(merged.model,
                  "# Produced by Dastrel's Corvellan\nmtllib m.mtl\n" + written + "f 1 2 41\n")
            << pad;
    }
}

// An index is written with as many digits as it needs, across the models.
TEST(KeepAllMerge, writesEveryIndexWithItsDigitsAcrossModels) {
    std::string many;
    for (int i = 0; i < 99999; ++i) {
        many += "v 0 0 0\n";
    }
    MemoryOpener opener;
    // The references stand on both sides of each change in digit count, from 9 and 10 up to 9999
    // and 10000. Of 99999 vertices, -2 is 99998 and -99999 is the first.
    opener.files["a.obj"] = many + "f 1 9 10 99 100 999 1000 9999 10000 12345 99999 -2 -99999\n";
    opener.files["b.obj"] = "v 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 -1\n";
    const Merged merged = MergeFiles(opener, {"a.obj", "b.obj"}, "m.obj");
    EXPECT_NE(merged.model.find("\nf 1 9 10 99 100 999 1000 9999 10000 12345 99999 99998 1\n"),
              std::string::npos);
    // One-digit references of the second model grow to six digits, so the record gets longer than
    // its source and room for it can't be judged by the input's length.
    EXPECT_NE(merged.model.find("v 3 3 3\nf 100000 100001 100002\n"), std::string::npos);
}

struct Refusal {
    const char* name;
    const char* model;
    // Compared in full, so any change in the wording of a refusal has to be made in the table too.
    const char* message;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

class KeepAllRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(KeepAllRefusal, isOneLineWithFileLineRecordAndReason) {
    MemoryOpener opener;
    // A valid model goes first so that a count taken over the whole merge would show: the messages
    // must speak of the bad model's own vertices and lines.
    opener.files["in/good.obj"] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    opener.files["in/bad.obj"] = GetParam().model;
    MergeObserver quiet;
    const std::vector<std::string> paths = {"in/good.obj", "in/bad.obj"};
    for (const int threads : {1, 3}) {
        MergeOptions options;
        options.threads = threads;
        // Most of the records are longer than 8 bytes, so the message has to quote a record that
        // was spread over several chunks.
        options.chunkBytes = 8;
        try {
            MergeKeepingAll(
                2, [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, "m.obj",
                opener, options);
            ADD_FAILURE() << "merged";
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Message(), GetParam().message) << threads;
        }
    }
}

// A refusal gives the line where the record starts, also when the record is continued, and quotes
// it with the backslash and line end as one blank. The order of checks shows too:
// 99999999999999999999 doesn't fit 64 bits and is reported as past the model's vertices, while
// digits followed by x aren't a number at all. cstype and deg pass; curv after them is what stops
// the merge.
const Refusal kRefusals[] = {
    {"FreeFormCurve", "v 0 0 0\nv 1 0 0\ncstype bspline\ndeg 1\ncurv 0.0 1.0 1 2\n",
     "bad.obj, line 5: record \"curv 0.0 1.0 1 2\": free-form curves and surfaces (\"curv\" "
     "records) hold references that cannot be renumbered; export the model as polygons"},
    {"SurfaceOnContinuedLine", "v 0 0 0\nsurf 0 1 0 1 \\\n 1 1 1\n",
     "bad.obj, line 2: record \"surf 0 1 0 1   1 1 1\": free-form curves and surfaces (\"surf\" "
     "records) hold references that cannot be renumbered; export the model as polygons"},
    {"ReferencePastTheModel", "v 0 0 0\nv 1 0 0\nf 1 2 3\n",
     "bad.obj, line 3: face \"f 1 2 3\": vertex reference \"3\" points past the 2 vertices of "
     "this model read so far"},
    {"RelativeBeforeTheModel", "v 0 0 0\nvt 0 0\nf 1/-2 1/1 1/1\n",
     "bad.obj, line 3: face \"f 1/-2 1/1 1/1\": relative texture coordinate reference \"1/-2\" "
     "points before the first texture coordinate of this model (1 read so far)"},
    {"Zero", "v 0 0 0\nl 1 0\n",
     "bad.obj, line 2: record \"l 1 0\": vertex reference \"0\" is 0 (references count from 1, "
     "or back from -1)"},
    {"NormalOnALine", "v 0 0 0\nvn 0 0 1\nl 1//1 1//1\n",
     "bad.obj, line 3: record \"l 1//1 1//1\": reference \"1//1\" is not of the form v or v/vt"},
    {"FourParts", "v 0 0 0\nf 1/1/1/1 1 1\n",
     "bad.obj, line 2: face \"f 1/1/1/1 1 1\": reference \"1/1/1/1\" is not of the form v, "
     "v/vt, v/vt/vn or v//vn"},
    {"NotANumber", "v 0 0 0\nf 1 1 x\n",
     "bad.obj, line 2: face \"f 1 1 x\": vertex reference \"x\" is not a whole number"},
    {"CommentWithinAReference", "v 0 0 0\np 1 1#\n",
     "bad.obj, line 2: record \"p 1 1#\": vertex reference \"1#\" is not a whole number"},
    {"LongReference", "v 0 0 0\nf 1 1 00000000000000000001x\n",
     "bad.obj, line 2: face \"f 1 1 00000000000000000001x\": vertex reference "
     "\"00000000000000000001x\" is not a whole number"},
    {"ReferenceBeyond64Bits", "v 0 0 0\nf 1 1 99999999999999999999\n",
     "bad.obj, line 2: face \"f 1 1 99999999999999999999\": vertex reference "
     "\"99999999999999999999\" points past the 1 vertices of this model read so far"},
    {"TwoCorners", "v 0 0 0\nf 1 1\n",
     "bad.obj, line 2: face \"f 1 1\": a face needs at least 3 references, this one has 2"},
};

INSTANTIATE_TEST_SUITE_P(Table, KeepAllRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

// Goes through a save that works, one that fails at the library, a merge saved as it runs and one
// that fails on its last record. After either failure the two files must hold their old content
// and the folder nothing else.
TEST(SaveKeptModel, writesModelAndLibraryAndALibraryThatFailsLeavesBothAsTheyWere) {
    TempFolder folder;
    MemoryOpener opener;
    opener.files["a.obj"] = "mtllib a.mtl\nv 0 0 0\nusemtl x\np 1\n";
    opener.files["a.mtl"] = "newmtl x\nKd 1 1 1\n";
    MergeObserver quiet;
    const std::string model = folder / "m.obj";
    // The source is read from memory while the output path lies in a real folder, since the save
    // writes to disk.
    const KeptModel kept = MergeKeepingAll(
        1, [](int32_t) { return std::string("a.obj"); }, quiet, model, opener);
    SaveKeptModel(model, kept);
    EXPECT_EQ(TempFolder::Read(model), kept.model.ToString());
    EXPECT_EQ(TempFolder::Read(folder / "m.mtl"), "newmtl x\nKd 1 1 1\n");

    folder.Write("m.obj", "old model");
    folder.Write("m.mtl", "old library");
    // A library that may not be written makes the second of the two files fail, which is the case
    // where a new model could be left beside an old library.
    std::filesystem::permissions(folder / "m.mtl", std::filesystem::perms::owner_read);
    try {
        SaveKeptModel(model, kept);
        ADD_FAILURE() << "saved";
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Kind(), MergeErrorKind::Save);
        EXPECT_NE(error.Message().find("m.mtl"), std::string::npos) << error.Message();
    }
    EXPECT_EQ(TempFolder::Read(model), "old model");
    EXPECT_EQ(TempFolder::Read(folder / "m.mtl"), "old library");
    // The whole folder is compared, so a temporary file left behind by the failed save is noticed.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"m.mtl", "m.obj"}));
    // Writing has to be allowed again, or the saves below would fail for the same reason.
    std::filesystem::permissions(folder / "m.mtl", std::filesystem::perms::owner_all);

    // Merged and saved at once: the same files, and a merge that fails on
    // its last record leaves the old ones.
    const auto one = [](int32_t) { return std::string("a.obj"); };
    EXPECT_TRUE(MergeAndSaveKeepingAll(1, one, quiet, model, opener).empty());
    EXPECT_EQ(TempFolder::Read(model), kept.model.ToString());
    EXPECT_EQ(TempFolder::Read(folder / "m.mtl"), "newmtl x\nKd 1 1 1\n");
    folder.Write("m.obj", "old model");
    folder.Write("m.mtl", "old library");
    // A record longer than a chunk is written as it is laid out, in place.
    MergeOptions small;
    small.chunkBytes = 16;
    // Both records are longer than the 16-byte chunks. The vertex also has doubled blanks, a tab
    // and a comment, so it can't be copied through as it is.
    opener.files["a.obj"] +=
        "v  0.5\t0.25  0.125 1 0 0 #  a long vertex\nvt 0 1 0 0 0 0 0 0 0 0 0 0\n";
    // Merging into memory with the same options gives the text that the direct save below has to
    // match; the check that follows makes sure this text is itself right.
    const KeptModel longer = MergeKeepingAll(1, one, quiet, model, opener, small);
    EXPECT_NE(longer.model.ToString().find("v 0.5 0.25 0.125 1 0 0\nvt 0 1 0"), std::string::npos);
    MergeAndSaveKeepingAll(1, one, quiet, model, opener, small);
    EXPECT_EQ(TempFolder::Read(model), longer.model.ToString());
    folder.Write("m.obj", "old model");
    folder.Write("m.mtl", "old library");
    // The record comes last, so the models' earlier records can already be on their way to the
    // disk when the merge is refused.
    opener.files["a.obj"] += "curv 0 1 1\n";
    EXPECT_THROW(MergeAndSaveKeepingAll(1, one, quiet, model, opener), MergeError);
    EXPECT_EQ(TempFolder::Read(model), "old model");
    EXPECT_EQ(TempFolder::Read(folder / "m.mtl"), "old library");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"m.mtl", "m.obj"}));
}

TEST(SaveKeptModel, piecesSavedAsTheyAreMergedKeepTheirBytesWhileTheirStorageIsUsedAgain) {
    // Pieces of a few hundred kilobytes, each laid out into the storage of
    // pieces written before: none may be written over while it waits.
    TempFolder folder;
    // a.obj and c.obj have the same bytes but get different offsets, so the absolute references of
    // the third model must be rewritten. The second model has CR LF and relative references, which
    // takes its records through other forms.
    MemoryOpener opener;
    std::string lf;
    std::string crlf;
    for (int i = 1; i <= 60000; ++i) {
        const std::string vertex = "v " + std::to_string(i) + ".5 " + std::to_string(i % 977) +
                                   " -" + std::to_string(i % 13) + ".25";
        lf += vertex + "\nvn 0 0 1\n";
        crlf += vertex + "\r\n";
        // Two vertices have to come first, as a face needs three. -3 -2 -1 and i-2, i-1, i name
        // the same corners, once relative and once absolute.
        if (i > 2) {
            const std::string a = std::to_string(i - 2);
            const std::string b = std::to_string(i - 1);
            lf += "f " + a + "//1 " + b + "//1 " + std::to_string(i) + "//1\n";
            crlf += "f -3 -2 -1\r\n";
        }
    }
    opener.files["a.obj"] = lf;
    opener.files["b.obj"] = crlf;
    opener.files["c.obj"] = lf;
    const std::vector<std::string> paths = {"a.obj", "b.obj", "c.obj"};
    const auto path = [&](int32_t i) { return paths.at(static_cast<size_t>(i)); };
    const std::string model = folder / "m.obj";
    MergeObserver quiet;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        MergeOptions options;
        options.threads = threads;
        options.chunkBytes = size_t{256} << 10;
        // The reference holds the complete model in memory, while the call below writes the file
        // as it merges with the same threads and chunks, so any difference comes from the writing.
        const KeptModel kept = MergeKeepingAll(3, path, quiet, model, opener, options);
        MergeAndSaveKeepingAll(3, path, quiet, model, opener, options);
        // Compared through EXPECT_TRUE because EXPECT_EQ would try to print and match up texts of
        // several megabytes on a failure.
        EXPECT_TRUE(TempFolder::Read(model) == kept.model.ToString());
    }
}

}  // namespace
}  // namespace tessmoor
