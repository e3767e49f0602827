// SPDX-License-Identifier: MIT
// Keeping everything with real files: what the sources' material libraries
// may be (links, pipes, devices, huge files, files that are no library), where
// the model and its library may be saved, and what the merged library holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "TempFolder.h"
#include "merge/KeepAll.h"
#include "merge/MaterialLibrary.h"

namespace tessmoor {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// ---------------------------------------------------------------------------
// Texture statements: every option keeps its arguments, the file is the rest.

TEST(MaterialLibrary, textureOptionsKeepTheirArgumentsAndTheFileIsTheRest) {
    struct Case {
        // One raw statement line as it would stand under a newmtl; a trailing comment may be part
        // of it.
        std::string statement;
        // The expected options in the order written, each joined with single blanks, so they
        // compare as plain text.
        std::vector<std::string> options;  // each "name arg arg"
        std::string file;
    };
    // An option takes arguments only while a field is left for the file. "-s 1 1 1 2" gives -s its
    // three numbers and leaves "2" as the file, while "-s 1 1" must give its second number back.
    // An unknown option such as -newopt takes the plain fields up to the last one, and a known one
    // such as -clamp stops after its own, so "my wood.png" keeps its blank.
    const std::vector<Case> cases = {
        {"map_Kd -s 1 1 1 wood.png", {"-s 1 1 1"}, "wood.png"},
        {"map_Kd -s 2 wood.png", {"-s 2"}, "wood.png"},
        {"map_Ks -bm 0.5 x.png", {"-bm 0.5"}, "x.png"},
        {"map_Kd -o 0.5 0.25 -clamp on my wood.png", {"-o 0.5 0.25", "-clamp on"}, "my wood.png"},
        {"map_Kd -mm 0 1 -imfchan r -cc off a.png", {"-mm 0 1", "-imfchan r", "-cc off"}, "a.png"},
        {"refl -type sphere -blendu off r.png", {"-type sphere", "-blendu off"}, "r.png"},
        {"map_Kd -s 1 1 1 2", {"-s 1 1 1"}, "2"},  // a number as a file name
        {"map_Kd -s 1 1", {"-s 1"}, "1"},          // the last field is the file
        {"norm -bm 2 -texres 512 n.png # normal", {"-bm 2", "-texres 512"}, "n.png"},
        {"map_Pr -newopt a b r.png", {"-newopt a b"}, "r.png"},
        {"bump -1.5 b.png", {}, "-1.5 b.png"},  // a negative number is no option
    };
    for (const Case& c : cases) {
        // A statement counts only inside a material, so each one is put under a newmtl of its own.
        const mtl::Library library = mtl::ParseLibrary("newmtl m\n" + c.statement + "\n");
        ASSERT_EQ(library.materials.size(), 1u) << c.statement;
        // These sizes are asserted, not just expected, because the next lines index the vectors; a
        // failure here ends the whole test, and the streamed statement tells which case it was.
        ASSERT_EQ(library.materials[0].statements.size(), 1u) << c.statement;
        const mtl::Statement& s = library.materials[0].statements[0];
        EXPECT_TRUE(s.texture) << c.statement;
        std::vector<std::string> options;
        // Flattens each parsed option back to "name arg arg", the form used in the table.
        for (const mtl::TextureOption& option : s.options) {
            std::string text = option.name;
            for (const std::string& argument : option.arguments) {
                text += " " + argument;
            }
            options.push_back(text);
        }
        EXPECT_EQ(options, c.options) << c.statement;
        EXPECT_EQ(s.file, c.file) << c.statement;
        // Builds the line again from the parsed parts with "F" in place of the file. StatementLine
        // must keep keyword, options and their order and change only the file: "map_Kd -s 2
        // wood.png" becomes "map_Kd -s 2 F". The trailing "# normal" does not come back.
        std::string line = s.keyword;
        for (const std::string& option : options) {
            line += " " + option;
        }
        EXPECT_EQ(mtl::StatementLine(s, "F"), line + " F\n") << c.statement;
    }
}

TEST(MaterialLibrary, keepsMaterialStatementsOnlyAndTheFirstDefinitionOfAName) {
    const mtl::Library library = mtl::ParseLibrary(
        "# made by hand\n"
        "Kd 1 1 1\n"  // before any material
        "newmtl wood\n"
        "Kd 0.5  0.25\t0\n"
        "password=hunter2\n"
        "Pr 0.5\n"
        "map_bump -bm 2 n.png\n"
        "newmtl \n"
        "d 0.5\n"
        "newmtl wood\n"
        "Kd 0 0 1\n");
    ASSERT_EQ(library.materials.size(), 2u);
    const mtl::Material& wood = library.materials[0];
    EXPECT_EQ(wood.name, "wood");
    // Kd, Pr and map_bump stay; the password line between them is gone, and the second wood adds
    // nothing to the first.
    ASSERT_EQ(wood.statements.size(), 3u);
    // Values are split at any run of blanks or tabs and stay text, so numbers are written back
    // with the digits they came with.
    EXPECT_EQ(wood.statements[0].values, (std::vector<std::string>{"0.5", "0.25", "0"}));
    // Comparing addresses shows that Find returns the statement inside the material itself, not a
    // copy. The file spells it map_bump, so the search for "map_Bump" must not depend on case.
    EXPECT_EQ(mtl::Find(wood, {"map_Bump", "bump"}), &wood.statements[2]);
    EXPECT_EQ(mtl::Find(wood, {"Ke"}), nullptr);
    // A newmtl with nothing but a blank after it still starts a material, with an empty name; the
    // "d 0.5" below belongs to it and is therefore not among the dropped lines.
    EXPECT_EQ(library.materials[1].name, "");
    EXPECT_EQ(library.dropped, 4);  // Kd before, password, the second wood and its Kd
    EXPECT_EQ(library.firstDroppedLine, 2);
}

// ---------------------------------------------------------------------------
// Libraries and targets on disk.

struct Outcome {
    std::string failure;  // the message, empty when saved
    std::vector<std::string> warnings;
    std::string model;
    std::string library;
};

// Runs one merge and gathers what it left on disk. Only a MergeError becomes a failure text; any
// other exception goes on to the test. After a refusal, model and library hold whatever was at
// those paths already, so the tests then check the files themselves.
Outcome Save(const std::vector<std::string>& paths, const std::string& output,
             SourceOpener& opener = FileSystemOpener()) {
    Outcome outcome;
    MergeObserver quiet;
    try {
        outcome.warnings = MergeAndSaveKeepingAll(
            static_cast<int32_t>(paths.size()),
            [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, output, opener);
    } catch (const MergeError& error) {
        outcome.failure = error.Message();
    }
    outcome.model = TempFolder::Read(output);
    // The library lies beside the file the output really leads to, so links are resolved first.
    // This comes after the save because a link that led nowhere before can then be followed to the
    // model just written.
    outcome.library = TempFolder::Read(LibraryPathFor(fs::weakly_canonical(output).string()));
    return outcome;
}

// The names in a folder, sorted because directory_iterator gives them in no fixed order. Links are
// listed under their own names, and any leftover temporary file would show up too.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

constexpr std::string_view kModel =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl wood\nf 1/1 2/1 3/1\n";
const std::string kWood = "newmtl wood\nKd 1 0 0\n";
const std::string kMissing = "; the model is merged without its materials";

// Each case gets a fresh folder with src/a.obj naming one library, and is saved as out/m.obj. An
// unusable library is never a failure: the merge succeeds with a warning, and the model still
// names a library, which may be empty.
TEST(KeepAllLibraries, eachLibraryAsItMayBeOnDisk) {
    struct Case {
        std::string name;
        std::string mtllib;                           // what a.obj names
        std::function<void(const TempFolder&)> make;  // the library and its neighbours
        // The number of warnings must match exactly, but only the end of each text is compared, so
        // what stands before it is left open.
        std::vector<std::string> warnings;            // each warning's end
        std::string library;                          // the merged library's bytes
    };
    // Returns a maker that writes one file. It runs long after this call has returned, so it holds
    // its own copies of the name and the bytes; a kept string_view could point at text that is
    // gone.
    const auto write = [](const std::string& name, std::string_view bytes) {
        return
            [name, bytes = std::string(bytes)](const TempFolder& root) { root.Write(name, bytes); };
    };
    const std::string cannot = "a.obj, line 1: material library ";
    const std::vector<Case> cases = {
        {"plain", "lib.mtl", write("src/lib.mtl", kWood), {}, std::string(kWood)},
        {"comments, unknown lines and a second definition",
         "lib.mtl",
         write("src/lib.mtl",
               "# by hand\nnewmtl wood\nKd 1 0 0\nsecret=1\nnewmtl wood\nKd 0 0 1\n"),
         {"\"src/lib.mtl\": 3 lines left out, from line 4: only material statements are kept"},
         std::string(kWood)},
        {"a file that is no library, outside the folder",
         "../secret.txt",
         write("secret.txt", "root:x:0:0\nnewmtl wood\nKd 1 0 0\ntoken=abc\n"),
         {"\"src/../secret.txt\": 2 lines left out, from line 1: only material statements are "
          "kept"},
         std::string(kWood)},
        {"texture options and names with blanks",
         "lib.mtl",
         write("src/lib.mtl",
               "newmtl wood\nmap_Kd -s 1 1 1 tex/my wood.png\nmap_Ks -bm 0.5 x.png\n"
               "map_Ka /abs/a.png\n"),
         {},
         "newmtl wood\nmap_Kd -s 1 1 1 ../src/tex/my wood.png\nmap_Ks -bm 0.5 ../src/x.png\n"
         "map_Ka /abs/a.png\n"},
        {"a link to a library in another folder: its textures are found from there",
         "lib.mtl",
         [](const TempFolder& root) {
             fs::create_directories(root / "elsewhere/deep");
             root.Write("elsewhere/deep/real.mtl", "newmtl wood\nmap_Kd ../tex.png\n");
             // The link's target is relative to src, the folder the link is in. The texture
             // "../tex.png" counts from elsewhere/deep, where the real file is, and so means
             // elsewhere/tex.png; counted from src it would miss.
             fs::create_symlink("../elsewhere/deep/real.mtl", root / "src/lib.mtl");
         },
         {},
         "newmtl wood\nmap_Kd ../elsewhere/tex.png\n"},
        {"missing, with the model's own library beside it",
         "gone.mtl",
         write("src/a.mtl", kWood),
         {cannot + "\"gone.mtl\" cannot be read: No such file or directory; its materials are "
                   "read from \"a.mtl\" beside it instead"},
         std::string(kWood)},
        {"missing",
         "gone.mtl",
         [](const TempFolder&) {},
         {cannot + "\"gone.mtl\" cannot be read: No such file or directory" + kMissing},
         ""},
        {"a named pipe",
         "pipe.mtl",
         [](const TempFolder& root) {
             // Opening a pipe for reading waits until something opens it for writing, and nothing
             // here does, so a merge that opened it plainly would hang instead of failing.
             ASSERT_EQ(::mkfifo((root / "src/pipe.mtl").c_str(), 0600), 0);
         },
         {cannot + "\"pipe.mtl\" cannot be read: it is not a regular file" + kMissing},
         ""},
        {"a folder",
         "folder.mtl",
         [](const TempFolder& root) { fs::create_directory(root / "src/folder.mtl"); },
         {cannot + "\"folder.mtl\" cannot be read: it is a folder, not a file" + kMissing},
         ""},
        {"a device",
         "/dev/null",
         [](const TempFolder&) {},
         {cannot + "\"/dev/null\" cannot be read: it is not a regular file" + kMissing},
         ""},
        {"endless bytes",
         "/dev/zero",
         [](const TempFolder&) {},
         {cannot + "\"/dev/zero\" cannot be read: it is not a regular file" + kMissing},
         ""},
        {"a link loop",
         "loop.mtl",
         [](const TempFolder& root) { fs::create_symlink("loop.mtl", root / "src/loop.mtl"); },
         {cannot + "\"loop.mtl\" cannot be read: Too many levels of symbolic links" + kMissing},
         ""},
        {"1 GB, sparse",
         "huge.mtl",
         [](const TempFolder& root) {
             const std::string path = root.Write("src/huge.mtl", kWood);
             // The file starts with a valid material and is then stretched with zeros to 1 GB, so
             // it is the size that rules it out, not its first lines.
             fs::resize_file(path, uintmax_t{1} << 30);
         },
         {cannot +
          "\"huge.mtl\" cannot be read: it is larger than 16 MB, more than any material "
          "library holds" +
          kMissing},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        fs::create_directories(root / "src");
        fs::create_directories(root / "out");
        root.Write("src/a.obj", "mtllib " + c.mtllib + "\n" + std::string(kModel));
        c.make(root);
        const fs::path was = fs::current_path();
        // Working from the root lets the merge get short relative paths, so the warnings can be
        // compared with fixed texts such as "src/lib.mtl". The current folder belongs to the whole
        // process and is set back right after the save.
        fs::current_path(root.Path());
        const Outcome outcome = Save({"src/a.obj"}, "out/m.obj");
        fs::current_path(was);
        EXPECT_EQ(outcome.failure, "");
        ASSERT_EQ(outcome.warnings.size(), c.warnings.size())
            << (outcome.warnings.empty() ? "" : outcome.warnings[0]);
        for (size_t i = 0; i < c.warnings.size(); ++i) {
            EXPECT_TRUE(outcome.warnings[i].ends_with(c.warnings[i])) << outcome.warnings[i];
        }
        EXPECT_EQ(outcome.library, c.library);
        EXPECT_TRUE(outcome.model.starts_with("# Produced by Dastrel's Corvellan\nmtllib m.mtl\n"))
            << outcome.model;
        // Exactly the model and its library are left, even when the library is empty: no temporary
        // file stays behind.
        EXPECT_EQ(Entries(root / "out"), (std::vector<std::string>{"m.mtl", "m.obj"}));
    }
}

// Three models name the same library, one of them both as "./lib.mtl" and as "lib.mtl"; different
// spellings must still lead to a single read.
TEST(KeepAllLibraries, aSharedLibraryIsReadOnce) {
    class Counting final : public SourceOpener {
      public:
        std::unique_ptr<RecordReader> OpenForInput(const std::string& path) override {
            // Counts by file name alone, so both spellings of a path share one count. The count
            // goes up before the file is opened, so tries that fail are included.
            ++opened[fs::path(path).filename().string()];
            return FileSystemOpener().OpenForInput(path);
        }
        std::map<std::string, int> opened;
    } opener;
    TempFolder root;
    const std::string line = "mtllib lib.mtl\n" + std::string(kModel);
    const std::vector<std::string> models = {root.Write("a.obj", line), root.Write("b.obj", line),
                                             root.Write("c.obj", "mtllib ./lib.mtl\n" + line)};
    root.Write("lib.mtl", kWood);
    const Outcome outcome = Save(models, root / "m.obj", opener);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(opener.opened["lib.mtl"], 1);
    EXPECT_EQ(outcome.library, kWood);

    // A line of many missing names: each is tried as the start of a few
    // names with blanks, not of every run to the end of the line.
    std::string names = "mtllib";
    for (int i = 0; i < 1000; ++i) {
        names += " gone" + std::to_string(i) + ".mtl";
    }
    // Clears the counts of the first merge, so the sum below covers the second one only.
    opener.opened.clear();
    const Outcome missing =
        Save({root.Write("d.obj", names + "\n" + line)}, root / "n.obj", opener);
    EXPECT_EQ(missing.failure, "");
    // Every missing name gets its own warning, and the good library on the next line is still
    // used.
    EXPECT_EQ(missing.warnings.size(), 1000u);
    EXPECT_EQ(missing.library, kWood);
    int tries = 0;
    for (const auto& [name, count] : opener.opened) {
        tries += count;
    }
    // Trying every run of names up to the end of the line would take 1000 * 1001 / 2 = 500500
    // opens. The limit of 20 for each name leaves room for a few joined names and for the model
    // and library themselves.
    EXPECT_LT(tries, 1000 * 20);
}

// Where the model and its library go, and the targets refused.
TEST(KeepAllLibraries, targetsThroughLinksAndTargetsThatWouldReplaceASourceLibrary) {
    TempFolder root;
    fs::create_directories(root / "src/tex");
    fs::create_directories(root / "real/deep");
    fs::create_directories(root / "out");
    const std::string a = root.Write("src/a.obj", "mtllib shared.mtl\n" + std::string(kModel));
    const std::string b = root.Write("src/b.obj", "mtllib mats.txt\n" + std::string(kModel));
    // The comment line and the texture path would not survive a rewrite unchanged, so comparing
    // the bytes later shows whether the source was touched.
    const std::string shared = "newmtl wood\nmap_Kd tex/w.png\n# mine\n";
    root.Write("src/shared.mtl", shared);
    root.Write("src/mats.txt", "newmtl wood\nKd 0 1 0\n");
    root.Write("src/tex/w.png", "png");

    // The merged library would be the sources' own: refused, nothing changed.
    Outcome outcome = Save({a}, root / "src/shared.obj");
    // The / binds before the +, so this looks for the whole output path between quotes.
    EXPECT_NE(outcome.failure.find("\"" + root / "src/shared.obj" + "\""), std::string::npos)
        << outcome.failure;
    EXPECT_NE(outcome.failure.find("would replace the material library \"shared.mtl\" that a.obj "
                                   "names (line 1)"),
              std::string::npos)
        << outcome.failure;
    EXPECT_EQ(TempFolder::Read(root / "src/shared.mtl"), shared);
    EXPECT_FALSE(fs::exists(root / "src/shared.obj"));
    // So would the model, or a hard link to the library.
    outcome = Save({b}, root / "src/mats.txt");
    EXPECT_NE(outcome.failure.find(": it would replace the material library \"mats.txt\""),
              std::string::npos)
        << outcome.failure;
    // A hard link is the same file under an unrelated name in another folder, so comparing paths
    // would not find it; the files' identity has to be compared.
    fs::create_hard_link(root / "src/shared.mtl", root / "out/hard.mtl");
    outcome = Save({a}, root / "out/hard.obj");
    EXPECT_NE(outcome.failure.find("would replace"), std::string::npos) << outcome.failure;
    fs::remove(root / "out/hard.mtl");
    // A library skipped as too large is still the source's own.
    const std::string huge = root.Write("src/huge.mtl", "newmtl wood\n");
    fs::resize_file(huge, uintmax_t{1} << 30);
    const std::string c = root.Write("src/c.obj", "mtllib huge.mtl\n" + std::string(kModel));
    outcome = Save({c}, root / "src/huge.obj");
    EXPECT_NE(outcome.failure.find("would replace the material library \"huge.mtl\" that c.obj"),
              std::string::npos)
        << outcome.failure;
    // The refusal must leave the size alone; a rewritten library would be far smaller.
    EXPECT_EQ(fs::file_size(huge), uintmax_t{1} << 30);
    EXPECT_FALSE(fs::exists(root / "src/huge.obj"));
    // A model whose path leads to a name ending in .mtl would be its own library.
    fs::create_symlink("x.mtl", root / "out/sly.obj");
    outcome = Save({a}, root / "out/sly.obj");
    EXPECT_NE(outcome.failure.find("the name its own material library takes"), std::string::npos)
        << outcome.failure;
    fs::remove(root / "out/sly.obj");
    // None of the refused saves left anything in out, neither x.mtl nor a temporary file; the test
    // removed the hard link and the symbolic link itself.
    EXPECT_EQ(Entries(root / "out"), std::vector<std::string>{});

    // OUTPUT a link: both go beside what it leads to, and the model names that.
    fs::create_symlink("../real/deep/model.obj", root / "out/link.obj");
    outcome = Save({a}, root / "out/link.obj");
    EXPECT_EQ(outcome.failure, "");
    // The link is still the only entry here, so no library was put beside it.
    EXPECT_EQ(Entries(root / "out"), std::vector<std::string>{"link.obj"});
    EXPECT_EQ(Entries(root / "real/deep"), (std::vector<std::string>{"model.mtl", "model.obj"}));
    EXPECT_TRUE(outcome.model.starts_with("# Produced by Dastrel's Corvellan\nmtllib model.mtl\n"));
    EXPECT_EQ(outcome.library, "newmtl wood\nmap_Kd ../../src/tex/w.png\n");

    // The output's folder and the sources' reached through links: the paths
    // start from the real folders, so they reach the same files.
    fs::create_symlink(root / "real/deep", root / "outlink");
    fs::create_symlink(root / "src", root / "real/srclink");
    // Worked out from the paths as given, outlink to src would be "../src", which from real/deep
    // leads to real/src, where nothing is. From the real folders it is two steps up and then into
    // src.
    outcome = Save({root / "real/srclink/a.obj"}, root / "outlink/m.obj");
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.library, "newmtl wood\nmap_Kd ../../src/tex/w.png\n");
    // Lets the system follow the written path from the library's real folder, which proves that it
    // reaches the texture and does not merely match the expected text.
    EXPECT_TRUE(fs::exists(root / "real/deep/../../src/tex/w.png"));
}

}  // namespace
}  // namespace tessmoor
