// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "FaultDoubles.h"
#include "TempFolder.h"
#include "merge/KeepAllRecords.h"
#include "merge/Merge.h"
#include "platform/FileListing.h"
#include "platform/OutputFile.h"
#include "platform/RecordReader.h"

#ifndef _WIN32
#include "DeepFolder.h"
#endif

namespace tessmoor {
namespace {

using testing::TempFolder;

struct Cut {
    std::vector<std::string> records;
    std::vector<int64_t> positions;  // Position() after each record
};

// Reads the reader's bytes to the end, in small steps, and cuts them with the
// record cutter, every line a record, a UTF-8 mark at the start left out as
// the merge's reading loop leaves it out.
Cut ReadAll(RecordReader& reader) {
    std::string bytes;
    char step[4093];
    while (const size_t got = reader.ReadBytes(step, sizeof step)) {
        bytes.append(step, got);
    }
    EXPECT_EQ(reader.Position(), static_cast<int64_t>(bytes.size()) + 1);
    Cut cut;
    const char* end = bytes.data() + bytes.size();
    const char* begin = bytes.data() + (bytes.starts_with(kByteOrderMark) ? 3 : 0);
    keep::ForEachRecord<keep::Continued::No>(begin, end, [&](std::string_view record, int64_t) {
        cut.records.emplace_back(record);
        const char* next = record.data() + record.size();
        if (next < end) {
            next += *next == '\r' && next + 1 < end && next[1] == '\n' ? 2 : 1;
        }
        cut.positions.push_back(next - bytes.data() + 1);
    });
    return cut;
}

struct LineEndCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
    std::vector<int64_t> positions;
};

const LineEndCase kLineEnds[] = {
    {"Empty", "", {}, {}},
    {"Lf", "v 1\nf 2\n", {"v 1", "f 2"}, {5, 9}},
    {"CrLf", "v 1\r\nf 2\r\n", {"v 1", "f 2"}, {6, 11}},
    {"LoneCr", "v 1\rf 2\r", {"v 1", "f 2"}, {5, 9}},
    {"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}, {4, 6, 8, 9}},
    {"NoFinalLineEnd", "v 1 2 3", {"v 1 2 3"}, {8}},
    {"EmptyLines", "\n\r\n\r", {"", "", ""}, {2, 4, 5}},
    {"CrThenCrLf", "\r\r\n", {"", ""}, {2, 4}},
    {"BomSkippedButCounted", "\xEF\xBB\xBFv 1\n", {"v 1"}, {8}},
    {"BomAlone", "\xEF\xBB\xBF", {}, {}},
    {"BomOnlyAtStart",
     "a\n\xEF\xBB\xBF"
     "b",
     {"a",
      "\xEF\xBB\xBF"
      "b"},
     {3, 7}},
    {"CommasQuotesAndBlanksAreText", " \"a, b\" # c \t\n", {" \"a, b\" # c \t"}, {15}},
};

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

// Bytes in memory and bytes of a file are cut alike.
TEST_P(LineEnds, recordsFromMemoryAndFromAFileAreCutAndCountedAlike) {
    const LineEndCase& c = GetParam();
    const auto memory = ReadRecordsFromMemory(c.bytes);
    EXPECT_EQ(memory->Length(), static_cast<int64_t>(c.bytes.size()));
    const Cut fromMemory = ReadAll(*memory);
    EXPECT_EQ(fromMemory.records, c.records);
    EXPECT_EQ(fromMemory.positions, c.positions);

    TempFolder folder;
    const auto file = folder.Write("m.obj", c.bytes);
    auto reader = FileSystemOpener().OpenForInput(file);
    EXPECT_EQ(reader->Length(), static_cast<int64_t>(c.bytes.size()));
    const Cut fromFile = ReadAll(*reader);
    EXPECT_EQ(fromFile.records, c.records);
    EXPECT_EQ(fromFile.positions, c.positions);
}

INSTANTIATE_TEST_SUITE_P(Table, LineEnds, ::testing::ValuesIn(kLineEnds),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FileReader, readsLongLinesAndCrLfPastTheFirstMebibyte) {
    // 1 MiB is the merge's task of input: put a CR on its last byte and a line
    // of 3 MiB after it.
    std::string first(size_t{1} << 20, 'a');
    first[first.size() - 1] = '\r';
    const std::string longLine(3u << 20, 'b');
    const std::string bytes = first + "\n" + longLine + "\r\nv 1";
    TempFolder folder;
    auto reader = FileSystemOpener().OpenForInput(folder.Write("big.obj", bytes));
    const Cut cut = ReadAll(*reader);
    ASSERT_EQ(cut.records.size(), 3u);
    EXPECT_EQ(cut.records[0], first.substr(0, first.size() - 1));
    EXPECT_EQ(cut.records[1], longLine);
    EXPECT_EQ(cut.records[2], "v 1");
    EXPECT_EQ(cut.positions.back(), static_cast<int64_t>(bytes.size()) + 1);
}

TEST(FileReader, readsNoMoreThanTheLengthTakenAtOpen) {
    TempFolder folder;
    const auto file = folder.Write("grow.obj", "v 1\n");
    auto reader = FileSystemOpener().OpenForInput(file);
    folder.Write("grow.obj", "v 1\nv 2\nv 3\n");  // same inode, now longer
    const Cut cut = ReadAll(*reader);
    EXPECT_EQ(cut.records, std::vector<std::string>{"v 1"});
}

// A file cut short while it is read, and bytes that are no text, fail the
// read instead of passing for a whole model; the mark of UTF-16 or UTF-32
// text allows its NUL bytes, however the first bytes come in.
TEST(FileReader, refusesAFileCutShortAndNulBytesWithoutAWideMark) {
    TempFolder folder;
    const auto file = folder.Write("cut.obj", "v 1\nv 2\nv 3\n");
    auto reader = FileSystemOpener().OpenForInput(file);
    folder.Write("cut.obj", "v 1\n");  // same inode, now shorter
    char buffer[64];
    EXPECT_EQ(reader->ReadBytes(buffer, sizeof buffer), 4u);
    try {
        reader->ReadBytes(buffer, sizeof buffer);
        ADD_FAILURE() << "a file cut short read to its end";
    } catch (const FileError& failure) {
        EXPECT_EQ(failure.Reason(), kChangedWhileRead);
    }

    const struct {
        const char* name;
        std::string bytes;
        bool text;
    } rows[] = {
        {"NulAfterText", std::string("v 1\nv\0 2\n", 9), false},
        {"NulFirst", std::string("\0v 1\n", 5), false},
        {"TooShortForAMark", std::string("\0\0", 2), false},
        {"Utf16Little", std::string("\xFF\xFEv\0 \0", 6), true},
        {"Utf32Big", std::string("\0\0\xFE\xFF\0\0\0v", 8), true},
        {"Utf8", "\xEF\xBB\xBFv 1\n", true},
        {"NulPastTheFirstMebibyte", std::string(size_t{1} << 20, 'v') + std::string(1, '\0'),
         false},
    };
    for (const auto& row : rows) {
        for (const size_t step : {size_t{1}, sizeof buffer}) {
            SCOPED_TRACE(std::string(row.name) + " in steps of " + std::to_string(step));
            auto memory = ReadRecordsFromMemory(row.bytes, "m.obj");
            bool text = true;
            try {
                while (memory->ReadBytes(buffer, step) > 0) {
                }
            } catch (const NotText&) {
                text = false;
            }
            EXPECT_EQ(text, row.text);
        }
    }

    // A file opened as bytes (an image a material names) may hold NUL bytes,
    // through every opener.
    const std::string image("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    const std::string path = folder.Write("skin.png", image);
    MemoryOpener inMemory;
    inMemory.files[path] = image;
    FolderOpener inFolder(folder.Path());
    for (SourceOpener* opener : {&FileSystemOpener(), static_cast<SourceOpener*>(&inMemory),
                                 static_cast<SourceOpener*>(&inFolder)}) {
        auto bytes = opener->OpenForBytes(path);
        std::string read(64, '\0');
        read.resize(bytes->ReadBytes(read.data(), read.size()));
        EXPECT_EQ(read, image);
        EXPECT_THROW(
            {
                auto text = opener->OpenForInput(path);
                while (text->ReadBytes(buffer, sizeof buffer) > 0) {
                }
            },
            NotText);
    }
}

// Links and FIFOs; the Windows file layer's own refusals are in win/.
#ifndef _WIN32
TEST(FileReader, refusesWhatIsNotARegularFile) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "x.obj");
    std::filesystem::create_symlink(folder / "gone", folder / "dangling.obj");
    ::mkfifo((folder / "pipe.obj").c_str(), 0600);
    for (const char* name : {"x.obj", "dangling.obj", "pipe.obj", "missing.obj"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(FileSystemOpener().OpenForInput(folder / name), FileError);
    }
    try {
        FileSystemOpener().OpenForInput(folder / "x.obj");
    } catch (const FileError& error) {
        EXPECT_EQ(error.Reason(), "it is a folder, not a file");
    }
}
#endif

TEST(Pattern, modelPatternMatchesNamesHoldingDotObjIgnoringCase) {
    struct Row {
        const char* name;
        bool listed;
    } rows[] = {{"a.obj", true}, {"b.objx", true}, {"c.obj.bak", true}, {"d.object", true},
                {"E.OBJ", true}, {".obj", true},   {"x.Obj", true},     {"e.ob", false},
                {"fobj", false}, {"obj", false},   {"a.ob.j", false},   {"", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MatchesPattern(row.name, kModelPattern), row.listed);
    }
    EXPECT_TRUE(MatchesPattern("abc", "a?c"));
    EXPECT_FALSE(MatchesPattern("abbd", "a*c"));
}

TEST(Listing, listsMatchingRegularFilesSortedIgnoringCase) {
    TempFolder folder;
    for (const char* name :
         {"b.objx", "a.obj", "C.obj.bak", "d.object", "E.OBJ", "e.ob", "fobj", ".hidden.obj"}) {
        folder.Write(name, "v 1 2 3\n");
    }
    std::filesystem::create_directory(folder / "x.obj");
    std::vector<std::string> listed{"a.obj", "b.objx", "C.obj.bak", "d.object", "E.OBJ"};
#ifndef _WIN32  // Windows links are tested in win/
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.obj");
    std::filesystem::create_symlink(folder / "a.obj", folder / "link.obj");
    std::filesystem::create_directory_symlink(folder / "x.obj", folder / "folderlink.obj");
    listed.push_back("link.obj");
#endif
    EXPECT_EQ(ListFiles(folder.Path(), kModelPattern), listed);
    EXPECT_TRUE(ListFiles(folder / "missing", kModelPattern).empty());
}

#ifndef _WIN32  // Windows links are tested in win/
TEST(Listing, subfoldersAreFoldersAndLinksToThem) {
    TempFolder folder;
    folder.Write("a.obj", "v 1 2 3\n");
    for (const char* name : {"b", "A", ".hidden"}) {
        std::filesystem::create_directory(folder / name);
    }
    std::filesystem::create_directory_symlink(folder / "b", folder / "c");
    std::filesystem::create_symlink(folder / "a.obj", folder / "d");
    std::filesystem::create_symlink(folder / "nowhere", folder / "e");
    EXPECT_EQ(ListSubfolders(folder.Path()), (std::vector<std::string>{"A", "b", "c"}));
}
#endif

#ifndef _WIN32  // Windows links are tested in win/
// The names a folder lists for a file, as the batch command leaves its own
// files out: its own name, hard and symbolic links to it, whatever path
// reaches it, written to through standard output too; never another file of
// the same name.
TEST(Listing, findsTheNamesThatLeadToAFile) {
    TempFolder root;
    const std::string folder = root / "models", elsewhere = root / "elsewhere";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(elsewhere);
    for (const char* name : {"models/a.obj", "models/b.obj", "models/c.obj", "models/notes.txt",
                             "elsewhere/a.obj", "elsewhere/linked.obj", "elsewhere/twice.obj"}) {
        root.Write(name, "v 1 2 3\n");
    }
    std::filesystem::create_symlink(elsewhere + "/linked.obj", folder + "/link.obj");
    std::filesystem::create_hard_link(elsewhere + "/twice.obj", folder + "/hard.obj");
    std::filesystem::create_symlink(folder + "/b.obj", elsewhere + "/to-b");
    std::filesystem::create_directory_symlink(folder, root / "shortcut");
    const FolderListing listing(folder, kModelPattern);
    ASSERT_EQ(listing.Names(),
              (std::vector<std::string>{"a.obj", "b.obj", "c.obj", "hard.obj", "link.obj"}));
    struct Row {
        const char* name;
        std::string target;
        std::vector<size_t> names;  // positions in the listing
    };
    const Row rows[] = {
        {"ItsOwnName", folder + "/b.obj", {1}},
        {"ThroughALinkToTheFolder", root / "shortcut/c.obj", {2}},
        {"ThroughDotDot", elsewhere + "/../models/c.obj", {2}},
        {"ThroughALinkToIt", elsewhere + "/to-b", {1}},
        {"ASymbolicLinkInTheFolder", elsewhere + "/linked.obj", {4}},
        {"AHardLinkInTheFolder", elsewhere + "/twice.obj", {3}},
        {"TheHardLinkItself", folder + "/hard.obj", {3}},
        {"AnotherFileOfTheSameName", elsewhere + "/a.obj", {}},
        {"NotAModelName", folder + "/notes.txt", {}},
        {"Missing", folder + "/missing.obj", {}},
        {"TheFolderItself", folder, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(listing.NamesOf(row.target), row.names);
        const int file = ::open(row.target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (file < 0) {
            continue;  // nothing there to send standard output to
        }
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(file, STDOUT_FILENO);
        const std::vector<size_t> found = listing.NamesOfStandardOutput();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(file);
        EXPECT_EQ(found, row.names) << "through standard output";
    }
    // What is left keeps its order and what was learnt of each name.
    FolderListing rest(folder, kModelPattern);
    rest.Remove({0, 2});
    EXPECT_EQ(rest.Names(), (std::vector<std::string>{"b.obj", "hard.obj", "link.obj"}));
    EXPECT_EQ(rest.NamesOf(elsewhere + "/linked.obj"), std::vector<size_t>{2});
    EXPECT_EQ(rest.NamesOf(folder + "/b.obj"), std::vector<size_t>{0});
}
#endif

#ifndef _WIN32  // byte names; the Windows order after UTF-16 is tested in win/
// Each row's names are written to a folder of their own and must list in the
// row's order: ASCII letters folded to lower case, bytes as unsigned values,
// then names equal but for case by their bytes.
TEST(Listing, sortsNamesByFoldedUnsignedBytes) {
    struct Row {
        const char* name;
        std::vector<std::string> order;
    };
    const Row rows[] = {
        {"LettersIgnoreCase", {"a.obj", "B.obj", "c.obj"}},
        {"UnderscoreBeforeLetters", {"_.obj", "a.obj", "Z.obj"}},
        {"EqualButForCaseUpperFirst", {"A.obj", "a.obj"}},
        {"DigitsBeforeLetters", {"1.obj", "9.obj", "a.obj"}},
        {"PrefixFirst", {"a.obj", "a.obj.bak", "ab.obj"}},
        {"Utf8AfterAscii", {"_.obj", "a.obj", "z.obj", "\xC3\xA9.obj"}},
        {"Latin1AfterAscii", {"a.obj", "z.obj", "\xE9.obj"}},
        {"HighBytesInOrder", {"\x80.obj", "\xC3\xA9.obj", "\xE9.obj", "\xFF.obj"}},
        {"HighByteAfterItsAsciiPrefix", {"ca.obj", "cafe.obj", "caf\xC3\xA9.obj", "cb.obj"}},
        {"HighBytesNotFolded", {"\xC3\x89.obj", "\xC3\xA9.obj"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        for (auto name = row.order.rbegin(); name != row.order.rend(); ++name) {
            folder.Write(*name, "v 1 2 3\n");
        }
        EXPECT_EQ(ListFolder(folder.Path(), kModelPattern), row.order);
    }
}
#endif

#ifndef _WIN32  // permissions and byte names; the Windows reasons are tested in win/
TEST(Listing, aFolderThatCannotBeReadIsReportedNotListedAsEmpty) {
    TempFolder folder;
    folder.Write("model.obj", "v 1 2 3\n");
    std::filesystem::create_directory(folder / "locked");
    folder.Write("locked/inside.obj", "v 1 2 3\n");
    ::chmod((folder / "locked").c_str(), 0);
    struct Row {
        const char* name;
        std::string folder;
        std::string reason;
    };
    const Row rows[] = {
        {"Missing", folder / "missing", "No such file or directory"},
        {"RegularFile", folder / "model.obj", "Not a directory"},
        {"NotReadable", folder / "locked", "Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.reason == "Permission denied" && ::geteuid() == 0) {
            continue;  // root reads any folder
        }
        try {
            ListFolder(row.folder, kModelPattern);
            ADD_FAILURE() << "listed";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), row.folder);
            EXPECT_EQ(error.Reason(), row.reason);
        }
        EXPECT_TRUE(ListFiles(row.folder, kModelPattern).empty());  // what a file list shows
    }
    const std::string raw = "mod\xE8le\n.obj";  // not UTF-8, with a newline
    folder.Write(raw, "v 1 2 3\n");
    EXPECT_EQ(ListFolder(folder.Path(), kModelPattern),
              (std::vector<std::string>{"model.obj", raw}));
}
#endif

#ifndef _WIN32  // Windows paths go to the system in their long form
// A folder whose own path passes the system's limit is still listed and its
// models opened, by its names one folder at a time.
TEST(Listing, aFolderPastThePathLimitListsAndOpensItsModels) {
    TempFolder root;
    testing::DeepFolder deep(root.Path(), PATH_MAX + 900);
    deep.Write("a.obj", "v 1 2 3\n");
    deep.Write("b.txt", "");
    ASSERT_EQ(ListFolder(deep.Path(), kModelPattern), std::vector<std::string>{"a.obj"});
    FolderOpener opener(deep.Path());
    auto reader = opener.OpenForInput(PathInFolder(deep.Path(), "a.obj"));
    EXPECT_EQ(ReadAll(*reader).records, std::vector<std::string>{"v 1 2 3"});
    try {
        opener.OpenForInput(PathInFolder(deep.Path(), "missing.obj"));
        ADD_FAILURE() << "opened";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path(), PathInFolder(deep.Path(), "missing.obj"));  // the whole path
        EXPECT_EQ(error.Reason(), "No such file or directory");
    }
}
#endif

#ifndef _WIN32  // modes; Windows has no folder that may be read but not searched
// A model the folder lists but whose kind cannot be checked (the folder may be
// read but not searched) is listed, not left out, and the merge fails naming
// it. Checked in a child as a user whom the modes bind, root being above them.
TEST(Listing, aModelThatCannotBeCheckedIsListedAndFailsTheMergeNamingIt) {
    TempFolder root;
    const std::string folder = root / "unsearchable";
    std::filesystem::create_directory(folder);
    root.Write("unsearchable/a.obj", "v 0 0 0\n");
    ::chmod(root.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0444);
    const auto check = [&folder] {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            std::_Exit(2);
        }
        const std::vector<std::string> names = ListSourceModels(folder);
        if (names != std::vector<std::string>{"a.obj"}) {
            std::_Exit(3);  // left out of the list
        }
        MergeObserver quiet;
        FolderOpener opener(folder);
        try {
            MergeSourceModels(1, PathsInFolder(folder, names), quiet, opener);
        } catch (const MergeError& error) {
            std::fprintf(stderr, "%s\n", error.Message().c_str());
            std::_Exit(
                error.Kind() == MergeErrorKind::Open && error.File() == folder + "/a.obj" ? 0 : 4);
        }
        std::_Exit(5);  // merged without it
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "Permission denied");
    ::chmod(folder.c_str(), 0700);
}
#endif

TEST(Listing, pathInFolderJoinsWithOneSlashAndKeepsTheNameAsBytes) {
    struct Row {
        const char* name;
        std::string folder;
        std::string file;
        std::string path;
    } rows[] = {
        {"Plain", "models", "a.obj", "models/a.obj"},
        {"FolderEndsInASlash", "models/", "a.obj", "models/a.obj"},
        {"Root", "/", "a.obj", "/a.obj"},
        {"RawBytes", "f\xFF", "a\nb\x01.obj", "f\xFF/a\nb\x01.obj"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PathInFolder(row.folder, row.file), row.path);
    }
}

TEST(Output, replacesTheFileOnlyWhenComplete) {
    TempFolder folder;
    const auto target = folder.Write("out.obj", "old");
    {
        OutputFile output(target);
        EXPECT_EQ(output.Position(), 1);
        output.Print("new");
        output.WriteBlanks(3);
        EXPECT_EQ(output.Position(), 9);
        EXPECT_EQ(TempFolder::Read(target), "old");  // nothing replaced before Close
        output.Close();
    }
    EXPECT_EQ(TempFolder::Read(target), "new\r\n   ");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.obj"});
}

TEST(Output, failedOrAbandonedWriteLeavesTheOldFileAndNoTemporary) {
    TempFolder folder;
    const auto target = folder.Write("out.obj", "old");
    for (const size_t budget : {size_t{0}, size_t{10}}) {
        SCOPED_TRACE(budget);
        testing::FaultyOutput output(target, budget);
        EXPECT_THROW(
            {
                output.Write(std::string(3u << 20, 'x'));
                output.Close();
            },
            FileError);
    }
    {
        OutputFile abandoned(target);
        abandoned.Print("never closed");
    }
    EXPECT_EQ(TempFolder::Read(target), "old");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.obj"});
}

#ifndef _WIN32  // Windows keeps attributes instead, tested in win/
TEST(Output, keepsThePermissionsOfTheFileItReplaces) {
    TempFolder folder;
    const auto target = folder.Write("out.obj", "old");
    ::chmod(target.c_str(), 0640);
    OutputFile output(target);
    output.Close();
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}
#endif

TEST(Output, failsToOpenInAMissingFolder) {
    TempFolder folder;
    EXPECT_THROW(OutputFile(folder / "missing/out.obj"), FileError);
}

}  // namespace
}  // namespace tessmoor
