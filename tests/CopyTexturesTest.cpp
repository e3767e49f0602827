// SPDX-License-Identifier: MIT
// Keeping everything with its textures copied beside the model: which files
// are copied and under which names, what the library then names, and that a
// failure leaves every old file and no new one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "FaultDoubles.h"
#include "TempFolder.h"
#include "merge/KeepAll.h"
#include "merge/TextureCopies.h"

namespace tessmoor {
namespace {

namespace fs = std::filesystem;
using testing::FaultyOpener;
using testing::TempFolder;

// The tag follows a fixed 16-byte beginning, so two calls give equal bytes exactly when their tags
// are equal. The tests use this to tell which source a copy came from.
std::string Png(const std::string& tag) {
    // The length 16 is passed because the literal holds NUL bytes: built from the pointer alone,
    // the string would end at the first of them, after 8 bytes, and lose the IHDR part. The count
    // is 8 signature bytes, 4 length bytes and 4 letters.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + tag;
}

// An 18-byte header of an uncompressed 2 x 2 true-colour TGA, and its pixels.
std::string Tga() {
    // A TGA has no signature at its start, so the header fields have to be plausible in
    // themselves. Bytes 12 and 14 are the low bytes of width and height and byte 16 is the bits
    // per pixel: 2 x 2 pixels of 3 bytes give the 12 bytes added after the header.
    std::string header(18, '\0');
    header[2] = 2;
    header[12] = 2;
    header[14] = 2;
    header[16] = 24;
    return header + std::string(12, '\x7f');
}

// Every file under `folder` (links as what they lead to), by its path in it.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    // Iterating a folder that does not exist would throw. A missing folder therefore gives the
    // same empty map as an empty one; to see whether a folder itself appeared, a test has to list
    // its parent.
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // fs::relative resolves links before it compares the paths, so an entry that is a link is
        // keyed by where it leads: out/x_textures linked to ../elsewhere is listed under "out" as
        // "../elsewhere".
        const std::string name = fs::relative(entry.path(), folder).string();
        // Folders get an entry of their own, so a comparison of two trees also notices an empty
        // folder that was added or removed.
        files[name] = entry.is_directory() ? "<folder>" : TempFolder::Read(entry.path().string());
    }
    return files;
}

// The texture lines of a library.
std::vector<std::string> TextureLines(const std::string& library) {
    std::vector<std::string> lines;
    std::istringstream in(library);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, so a statement counts
        // only when it is not indented. Order and repeats are kept, which lets tests compare the
        // result with the sources' statements one by one.
        if (line.rfind("map_", 0) == 0 || line.rfind("bump", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Models a.obj in src/a and b.obj in src/b, each with its library naming
// `textures[k]` (one texture statement a line); out/x.obj is the target.
struct Sources {
    TempFolder folder;
    std::vector<std::string> models;
    // Members are initialised in the order of their declaration, and this one is built from
    // `folder`, so it must stay below it.
    std::string out = folder / "out/x.obj";

    explicit Sources(const std::vector<std::string>& libraries) {
        fs::create_directories(folder / "out");
        for (size_t k = 0; k < libraries.size(); ++k) {
            // The index becomes a letter, 0 for "a" and 23 for "x", so a test can have at most 26
            // sources with lower-case names.
            const std::string name(1, char('a' + k));
            fs::create_directories(folder / ("src/" + name));
            // Each material is named after its model ("ma", "mb"), so the libraries do not clash
            // over material names and the tests see only what happens to the textures. The
            // statements come last and so belong to that material.
            folder.Write("src/" + name + "/" + name + ".mtl",
                         "newmtl m" + name + "\nKd 1 1 1\n" + libraries[k]);
            models.push_back(folder.Write("src/" + name + "/" + name + ".obj",
                                          "mtllib " + name +
                                              ".mtl\nv 0 0 0\nv 1 0 0\nv 0 1 "
                                              "0\nusemtl m" +
                                              name + "\nf 1 2 3\n"));
        }
    }
    // Runs the whole save and returns its warnings; a failed save comes out as a MergeError. The
    // target path is the same at each call, and tests put old files there beforehand to see them
    // replaced or kept.
    std::vector<std::string> Save(SourceOpener& opener = FileSystemOpener()) const {
        return MergeAndSaveKeepingAll(
            static_cast<int32_t>(models.size()), [&](int32_t i) { return models[size_t(i)]; },
            NoProgress(), out, opener, {}, Textures::Copied);
    }
};

// Each case gets a fresh Sources, is saved once, and is then checked in three ways: the texture
// lines of the merged library, the full contents of the copies' folder, and the warnings. The
// whole folder is compared, so a copy too many fails as surely as one too few.
TEST(CopiedTextures, eachTextureAsItMayBeOnDisk) {
    struct Case {
        const char* what;
        std::vector<std::string> libraries;  // a.mtl's and b.mtl's texture statements
        std::function<void(const TempFolder&)> setUp;
        std::vector<std::string> lines;             // the merged library's texture lines
        std::map<std::string, std::string> copies;  // out/x_textures/
        std::vector<std::string> warnings;          // a part of each, in order
    };
    const auto write = [](std::map<std::string, std::string> files) {
        // The map is captured by value because the returned function is stored in the table and
        // runs long after `write` has returned.
        return [files](const TempFolder& folder) {
            for (const auto& [name, bytes] : files) {
                // Some files lie in folders the constructor does not make, such as
                // src/a/sub/win.png.
                fs::create_directories(fs::path(folder / name).parent_path());
                folder.Write(name, bytes);
            }
        };
    };
    // The first file keeps its name and a different one that clashes gets a number before its
    // extension, in its own spelling: WOOD.PNG after wood.png becomes WOOD-2.PNG. A texture that
    // is not copied is named relative to the new library instead, so gone.png in src/a becomes
    // ../src/a/gone.png as seen from out/.
    const std::vector<Case> cases = {
        {"two different files of one name are two copies",
         {"map_Kd wood.png\n", "map_Kd wood.png\n"},
         write({{"src/a/wood.png", Png("oak")}, {"src/b/wood.png", Png("pine")}}),
         {"map_Kd x_textures/wood.png", "map_Kd x_textures/wood-2.png"},
         {{"wood.png", Png("oak")}, {"wood-2.png", Png("pine")}},
         {}},
        {"names that differ in case only clash too, as they do on Windows",
         {"map_Kd wood.png\n", "map_Kd WOOD.PNG\n"},
         write({{"src/a/wood.png", Png("oak")}, {"src/b/WOOD.PNG", Png("pine")}}),
         {"map_Kd x_textures/wood.png", "map_Kd x_textures/WOOD-2.PNG"},
         {{"wood.png", Png("oak")}, {"WOOD-2.PNG", Png("pine")}},
         {}},
        {"two files of the same bytes and name are one copy",
         {"map_Kd wood.png\n", "map_Kd wood.png\n"},
         write({{"src/a/wood.png", Png("oak")}, {"src/b/wood.png", Png("oak")}}),
         {"map_Kd x_textures/wood.png", "map_Kd x_textures/wood.png"},
         {{"wood.png", Png("oak")}},
         {}},
        {"one file named twice, through a link and from another folder, is one copy",
         {"map_Kd wood.png\nmap_Bump link.png\n", "map_Kd ../a/wood.png\n"},
         [&](const TempFolder& folder) {
             folder.Write("src/a/wood.png", Png("oak"));
             // A relative link target is resolved from the link's own folder, so "wood.png" here
             // is src/a/wood.png. The three statements thus reach one file by three spellings.
             fs::create_symlink("wood.png", folder / "src/a/link.png");
         },
         {"map_Kd x_textures/wood.png", "map_Bump x_textures/wood.png",
          "map_Kd x_textures/wood.png"},
         {{"wood.png", Png("oak")}},
         {}},
        {"a missing texture is named where it was, with a warning",
         {"map_Kd gone.png\n"},
         {},
         {"map_Kd ../src/a/gone.png"},
         {},
         {"\"gone.png\" is not copied: there is no such file"}},
        {"what is no image is not copied, however it is named",
         {"map_Kd secret.png\nmap_Ks secret.tga\n"},
         write({{"src/a/secret.png", "root:x:0:0:root:/root:/bin/bash\n"},
                {"src/a/secret.tga", "root:x:0:0:root:/root:/bin/bash\n"}}),
         {"map_Kd ../src/a/secret.png", "map_Ks ../src/a/secret.tga"},
         {},
         {"\"secret.png\" is not copied: it is no image file",
          "\"secret.tga\" is not copied: it is no image file"}},
        {"a named pipe or a folder is never opened",
         {"map_Kd pipe.png\nmap_Ks folder.png\n"},
         [](const TempFolder& folder) {
             // Opening a pipe for reading normally blocks until someone writes to it, so a save
             // that opened this one would hang rather than fail. ASSERT_EQ leaves only this
             // lambda, which it may do because the lambda returns void.
             ASSERT_EQ(::mkfifo((folder / "src/a/pipe.png").c_str(), 0644), 0);
             fs::create_directory(folder / "src/a/folder.png");
         },
         {"map_Kd ../src/a/pipe.png", "map_Ks ../src/a/folder.png"},
         {},
         {"\"pipe.png\" is not copied: it is not a regular file",
          "\"folder.png\" is not copied: it is a folder"}},
        {"a name in quotes for its blanks, and so from Windows: the copy is named bare",
         {"map_Kd \"my wood.png\"\nmap_Ks \"sub\\my stone.png\"\n"},
         write({{"src/a/my wood.png", Png("wood")}, {"src/a/sub/my stone.png", Png("stone")}}),
         {"map_Kd x_textures/my_wood.png", "map_Ks x_textures/my_stone.png"},
         {{"my_wood.png", Png("wood")}, {"my_stone.png", Png("stone")}},
         {}},
        {"names with blanks, beyond ASCII, \"..\", a backslash, options and a TGA",
         {"map_Kd -s 2 2 1 my wood.png\nmap_Ks \xC3\x9F"
          "ild.png\nmap_Ns ../up.png\n"
          "map_d sub\\win.png\nbump -bm 0.5 normal.tga\n"},
         write({{"src/a/my wood.png", Png("blank")},
                {"src/a/\xC3\x9F"
                 "ild.png",
                 Png("sharp s")},
                {"src/up.png", Png("up")},
                {"src/a/sub/win.png", Png("windows")},
                {"src/a/normal.tga", Tga()}}),
         {"map_Kd -s 2 2 1 x_textures/my_wood.png",
          "map_Ks x_textures/\xC3\x9F"
          "ild.png",
          "map_Ns x_textures/up.png", "map_d x_textures/win.png",
          "bump -bm 0.5 x_textures/normal.tga"},
         {{"my_wood.png", Png("blank")},
          {"\xC3\x9F"
           "ild.png",
           Png("sharp s")},
          {"up.png", Png("up")},
          {"win.png", Png("windows")},
          {"normal.tga", Tga()}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sources sources(c.libraries);
        // Calling an empty std::function throws, and the case of the missing texture leaves its
        // own empty.
        if (c.setUp) {
            c.setUp(sources.folder);
        }
        const std::vector<std::string> warnings = sources.Save();
        EXPECT_EQ(TextureLines(TempFolder::Read(sources.folder / "out/x.mtl")), c.lines);
        EXPECT_EQ(Tree(sources.folder / "out/x_textures"), c.copies);
        // The loop below indexes both lists by the same number, so a difference in length has to
        // end the test here.
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
        }
    }
}

TEST(CopiedTextures, anAbsolutePathIsCopiedAndTheOldCopiesOfThatNameReplaced) {
    // A second temporary folder keeps the image outside the models' tree. It has to live until the
    // save has read the image.
    TempFolder elsewhere;
    const std::string image = elsewhere.Write("abs.png", Png("absolute"));
    Sources sources({"map_Kd " + image + "\n"});
    fs::create_directories(sources.folder / "out/x_textures");
    // An old copy does not count as a clash: the new file takes the name abs.png itself, not
    // abs-2.png. The file other.png, which no library names, has to survive the save.
    sources.folder.Write("out/x_textures/abs.png", Png("old"));
    sources.folder.Write("out/x_textures/other.png", Png("kept"));
    EXPECT_EQ(sources.Save(), std::vector<std::string>{});
    EXPECT_EQ(TextureLines(TempFolder::Read(sources.folder / "out/x.mtl")),
              std::vector<std::string>{"map_Kd x_textures/abs.png"});
    const std::map<std::string, std::string> copies = {{"abs.png", Png("absolute")},
                                                       {"other.png", Png("kept")}};
    EXPECT_EQ(Tree(sources.folder / "out/x_textures"), copies);
}

// A failure anywhere in the save leaves the old model, library and copies
// as they were, and no folder where there was none.
// The copies' names come from the input: a link planted at one (the folder
// shipped with the models) is replaced by the copy, and what it led to stays.
TEST(CopiedTextures, aLinkAtACopysNameIsReplacedNotWrittenThrough) {
    Sources sources({"map_Kd wood.png\n"});
    sources.folder.Write("src/a/wood.png", Png("oak"));
    // The link's target lies outside out/, and its text is no image, so writing through the link
    // would show in it at once.
    const std::string precious = sources.folder.Write("precious", "a user's file\n");
    fs::create_directories(sources.folder / "out/x_textures");
    fs::create_symlink(precious, sources.folder / "out/x_textures/wood.png");
    EXPECT_EQ(sources.Save(), std::vector<std::string>{});
    EXPECT_EQ(TempFolder::Read(precious), "a user's file\n");
    // Reading follows links, so the right bytes at this path would not prove that a file of its
    // own is there. is_symlink looks at the entry itself.
    EXPECT_FALSE(fs::is_symlink(sources.folder / "out/x_textures/wood.png"));
    EXPECT_EQ(Tree(sources.folder / "out/x_textures"),
              (std::map<std::string, std::string>{{"wood.png", Png("oak")}}));
}

// Each case plants one obstacle or read fault, expects a MergeError of the kind Save with the
// given text, and then compares out/ with its listing from before. The second texture, stone.png,
// has no fault of its own, so its copy must not be left behind when the other one fails.
TEST(CopiedTextures, aFailureLeavesEveryOldFileAndNoNewOne) {
    struct Case {
        const char* what;
        bool oldCopies;  // out/x_textures/ holds an old copy
        std::function<void(const TempFolder&)> setUp;
        FaultyOpener::Fault fault;
        std::string message;  // a part of it
    };
    const std::vector<Case> cases = {
        {"a texture that cannot be opened",
         false,
         {},
         FaultyOpener::Fault::Open,
         "the texture \"wood.png\" cannot be copied: Input/output error"},
        {"a texture whose read fails once the copies are made",
         false,
         {},
         FaultyOpener::Fault::Bytes,
         "wood.png\" cannot be copied: Input/output error"},
        {"the same, into the old copies' folder",
         true,
         {},
         FaultyOpener::Fault::Bytes,
         "wood.png\" cannot be copied: Input/output error"},
        {"a file where the copies' folder goes", false,
         [](const TempFolder& folder) { folder.Write("out/x_textures", "a file"); },
         FaultyOpener::Fault::None, "the folder of its textures' copies \"" /* path */},
        {"a link that leads nowhere where the copies' folder goes", false,
         [](const TempFolder& folder) { fs::create_symlink("gone", folder / "out/x_textures"); },
         FaultyOpener::Fault::None,
         "x_textures\" cannot be made: it is a link, not a folder of its own"},
        {"a link to a folder elsewhere where the copies' folder goes: never written through", false,
         [](const TempFolder& folder) {
             fs::create_directory(folder / "elsewhere");
             // The target is relative to out/, where the link lies, so it leads to the folder made
             // on the line above.
             fs::create_directory_symlink("../elsewhere", folder / "out/x_textures");
         },
         FaultyOpener::Fault::None,
         "x_textures\" cannot be made: it is a link, not a folder of its own"},
        // The model is what was not saved; the copy that failed is why.
        {"a folder where a copy goes", true,
         [](const TempFolder& folder) { fs::create_directory(folder / "out/x_textures/wood.png"); },
         FaultyOpener::Fault::None,
         "The model was not saved to \"{folder}/out/x.obj\": the texture "
         "\"{folder}/src/a/wood.png\" cannot be copied to \"{folder}/out/x_textures/wood.png\": "
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sources sources({"map_Kd wood.png\nmap_Ks stone.png\n"});
        // The file is 16 + 100 = 116 bytes long, so a read that fails after 60 bytes has passed
        // the 16-byte beginning but not reached the end. With a much shorter tag that point would
        // lie beyond the file.
        sources.folder.Write("src/a/wood.png", Png(std::string(100, 'w')));
        sources.folder.Write("src/a/stone.png", Png("stone"));
        sources.folder.Write("out/x.obj", "old model\n");
        sources.folder.Write("out/x.mtl", "old library\n");
        if (c.oldCopies) {
            fs::create_directories(sources.folder / "out/x_textures");
            // The old bytes differ from the new stone.png, so an old copy that was replaced and
            // not put back shows in the comparison.
            sources.folder.Write("out/x_textures/stone.png", Png("old stone"));
        }
        if (c.setUp) {
            c.setUp(sources.folder);
        }
        // Taken after setUp, so that the planted file, folder or link belongs to what must remain.
        const auto before = Tree(sources.folder / "out");
        // Joining with an empty name gives the folder's path with a slash at its end. The slash is
        // dropped because the expected texts bring their own after "{folder}".
        std::string root = sources.folder / "";
        root.pop_back();
        std::string message = c.message;
        // The temporary folder's path is known only at run time, so it is filled in here. Each
        // turn replaces one "{folder}", 8 characters, and searches again from the start; the case
        // of a folder where a copy goes has three. The loop ends because the path itself does not
        // contain that text.
        for (size_t at; (at = message.find("{folder}")) != std::string::npos;) {
            message.replace(at, 8, root);
        }
        FaultyOpener opener;
        opener.fault = c.fault;
        opener.failing = "wood.png";
        opener.failAfter = 60;  // past what tells an image, before its end
        try {
            sources.Save(opener);
            // Reached only if the save did not throw, which would otherwise let the case pass
            // without its message being checked.
            ADD_FAILURE() << "saved";
        } catch (const MergeError& error) {
            EXPECT_EQ(error.Kind(), MergeErrorKind::Save);
            EXPECT_NE(error.Message().find(message), std::string::npos) << error.Message();
        }
        // Besides the old model, library and copies, this covers the copies' folder: where there
        // was none, one left behind empty would show as a "<folder>" entry.
        EXPECT_EQ(Tree(sources.folder / "out"), before);
    }
}

// Exports often name one texture name in files of one size (BMP, DDS of one
// resolution): each is told from the others by reading it a few times, never
// once for each other file of its name.
TEST(CopiedTextures, manyFilesOfOneNameAndSizeAreEachReadAFewTimes) {
    // With 24 sources and 12 distinct images each image occurs twice, 12 sources apart. The test
    // so covers both answers of the comparison, a file that is new and one already copied.
    constexpr size_t kSources = 24, kDistinct = 12;
    const std::vector<std::string> libraries(kSources, "map_Kd wood.bmp\n");
    Sources sources(libraries);
    const auto image = [](size_t k) {
        // The lengths are explicit because of the NUL bytes. Every image has 2 + 12 + 4 + 64 = 82
        // bytes and they differ only in the last 64, so neither the size nor the beginning tells
        // them apart.
        std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
        return bmp + std::string(64, char('A' + k % kDistinct));
    };
    for (size_t k = 0; k < kSources; ++k) {
        sources.folder.Write("src/" + std::string(1, char('a' + k)) + "/wood.bmp", image(k));
    }
    // Used here for its count of opens. The limit is 6 * 24 = 144: one for each model and one for
    // each library leave four for each texture. A single open for each pair of the 24 textures
    // would already make 24 * 23 / 2 = 276.
    FaultyOpener opener;
    EXPECT_EQ(sources.Save(opener), std::vector<std::string>{});
    const std::vector<std::string> lines =
        TextureLines(TempFolder::Read(sources.folder / "out/x.mtl"));
    ASSERT_EQ(lines.size(), kSources);
    std::map<std::string, std::string> expected;
    for (size_t k = 0; k < kSources; ++k) {
        // Numbers follow the order in which new contents appear: source 0 gives wood.bmp, 1 gives
        // wood-2.bmp and 11 gives wood-12.bmp. Source 12 has the bytes of source 0 and so names
        // wood.bmp again.
        const std::string name =
            k % kDistinct == 0 ? "wood.bmp" : "wood-" + std::to_string(k % kDistinct + 1) + ".bmp";
        EXPECT_EQ(lines[k], "map_Kd x_textures/" + name);
        // The second twelve sources write the same names and bytes again, so the map ends with 12
        // entries.
        expected[name] = image(k);
    }
    EXPECT_EQ(Tree(sources.folder / "out/x_textures"), expected);
    // Each model, its library, and a few reads of each texture.
    EXPECT_LE(opener.opens, static_cast<int>(6 * kSources));
}

// Each copy waits for its name with the others; a folder's worth of them
// must not need a descriptor each (ulimit -n 64).
TEST(CopiedTextures, moreTexturesThanTheLimitOfOpenFiles) {
    std::string statements;
    for (int i = 0; i < 300; ++i) {
        statements += "map_Kd t" + std::to_string(i) + ".png\n";
    }
    Sources sources({statements});
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "t" + std::to_string(i) + ".png";
        // Each texture has its own name as its content, so no two can share a copy and 300 files
        // really have to be made.
        sources.folder.Write("src/a/" + name, Png(name));
        expected[name] = Png(name);
    }
    struct rlimit before {};
    // The old limit must be known before it is changed, since it holds for the whole process and
    // later tests need it back.
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    // Only the soft limit is lowered. A process may raise that again up to the hard limit without
    // special rights, which the restoring call after the save relies on.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The message is kept for later so that the limit is restored before anything is checked;
    // reading the tree back opens files too.
    std::string failure;
    try {
        sources.Save();
    } catch (const MergeError& error) {
        failure = error.Message();
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Tree(sources.folder / "out/x_textures"), expected);
}

TEST(CopiedTextures, copyNamesEveryReaderAndSystemTakes) {
    // Only the part after the last slash or backslash counts, and "texture" stands in when none is
    // usable, as for "maps/". Each unfit byte becomes one "_", so the two bytes of the overlong
    // slash give "__". Names of Windows devices are matched whole and in any case: com1 gets a "_"
    // in front, console does not. The long name is cut before its extension: 196 + 4 = 200 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"wood.png", "wood.png"},
        {"textures/my wood.png", "my_wood.png"},
        {"C:\\maps\\Wood.PNG", "Wood.PNG"},
        {"a:b*c?.png", "a_b_c_.png"},
        {"\tbell\x07.png", "_bell_.png"},
        {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},  // UTF-8 kept
        {"caf\xE9.png", "caf_.png"},             // a byte that is no UTF-8
        {"\xC0\xAF.png", "__.png"},              // an overlong '/'
        {"-o.png", "_o.png"},                    // an option to readers
        {"..", "texture"},
        {"maps/", "texture"},
        {"end.", "end_"},
        {"CON.png", "_CON.png"},
        {"com1", "_com1"},
        {"console.png", "console.png"},
        {std::string(300, 'n') + ".png", std::string(196, 'n') + ".png"},
    };
    for (const auto& [written, name] : cases) {
        EXPECT_EQ(keep::CopyName(written), name) << written;
    }
    // The folder lies beside the model and is named after it without its extension, cleaned as the
    // copies' names are: the blank in "my castle" becomes "_".
    EXPECT_EQ(TexturesFolderFor("/a/my castle.obj"), "/a/my_castle_textures");
    EXPECT_EQ(TexturesFolderFor("/a/castle"), "/a/castle_textures");
    // A long name is cut before "_textures", which it keeps: never the model's own name.
    EXPECT_EQ(TexturesFolderFor("/a/" + std::string(200, 'n')),
              "/a/" + std::string(200, 'n') + "_textures");
    // The extension goes first, then 240 letters are cut to 200, and only then are the 9
    // characters of "_textures" added, which gives a name of 209.
    EXPECT_EQ(TexturesFolderFor("/a/" + std::string(240, 'n') + ".obj"),
              "/a/" + std::string(200, 'n') + "_textures");
}

}  // namespace
}  // namespace tessmoor
