// SPDX-License-Identifier: MIT
// The Windows file layer: names exactly as the system keeps them, the long
// path form, and what the save refuses and keeps.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "../TempFolder.h"
#include "merge/KeepAllRecords.h"
#include "merge/Merge.h"
#include "platform/win/WinFiles.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// Direct system calls in these tests take the long form, which Win32 does not tidy: "a.obj." keeps
// its dot and "CON.obj" stays a file. Passing a plain path instead would test another name than
// the one written.
std::wstring Wide(const std::string& path) {
    return win::LongPath(path);
}

// Returns void because ASSERT_NE needs that. A failed open ends only this helper, so the calling
// test goes on with the failure recorded. An existing file is emptied first.
void WriteWide(const std::wstring& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD done = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    ::CloseHandle(file);
}

// Gives "<missing>" when the file cannot be opened, so that a comparison can report it like any
// other content. One call reads at most 65536 bytes, which is ample for the short files here.
std::string ReadWide(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<missing>";
    }
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(file);
    // Cuts the buffer to the bytes read; otherwise the zero padding would take part in each
    // comparison.
    bytes.resize(got);
    return bytes;
}

// Every entry of a folder, temporary files included, with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    // The iterator promises no order, but the map sorts by name, so two snapshots of an unchanged
    // folder compare equal. It does not go into subfolders: they count only as "<folder>".
    for (const auto& entry : std::filesystem::directory_iterator(Wide(folder))) {
        contents[win::Utf8(entry.path().filename().wstring())] =
            entry.is_directory() ? "<folder>" : ReadWide(entry.path().wstring());
    }
    return contents;
}

// Reads through the program's own opener until a step returns 0 bytes, then joins the records with
// "|" after each. A file holding "v 0\r\n" gives "v 0|", so both the number of records and their
// text are checked by one string.
std::string ReadRecords(const std::string& path) {
    auto reader = FileSystemOpener().OpenForInput(path);
    std::string bytes;
    char step[4096];
    while (const size_t got = reader->ReadBytes(step, sizeof step)) {
        bytes.append(step, got);
    }
    std::string records;
    // A leading byte order mark takes three bytes in UTF-8 and must not become part of the first
    // record.
    const char* begin = bytes.data() + (bytes.starts_with(kByteOrderMark) ? 3 : 0);
    keep::ForEachRecord<keep::Continued::No>(
        begin, bytes.data() + bytes.size(),
        [&](std::string_view record, int64_t) { records += std::string(record) + "|"; });
    return records;
}

TEST(Names, utf8CarriesEveryUtf16NameBackAndForthLoneSurrogatesIncluded) {
    // Windows names are 16-bit units that need not be valid UTF-16. A proper pair becomes one
    // four-byte character: D83D DE00 is 0x1F600, so F0 9F 98 80. A lone surrogate gets three bytes
    // of its own, as D800 gives ED A0 80, and so do two in the wrong order. Strict UTF-8 would
    // have no form for such names.
    struct Row {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } rows[] = {
        {"Ascii", L"a.obj", "a.obj"},
        {"TwoBytes", L"caf\u00e9", "caf\xC3\xA9"},
        {"ThreeBytes", L"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"SurrogatePair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"LoneHighSurrogate", L"x\xD800y", "x\xED\xA0\x80y"},
        {"LoneLowSurrogate", L"\xDFFF", "\xED\xBF\xBF"},
        {"LowBeforeHigh", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(win::Utf8(row.wide), row.utf8);
        EXPECT_EQ(win::Utf16(row.utf8, "p"), row.wide);
    }
    // In turn: a byte that never occurs in UTF-8, an overlong zero, a sequence cut short, a
    // continuation byte without a lead, and 0x110000, one past the last code point.
    for (const char* bad : {"\xFF", "\xC0\x80", "\xE6\x97", "\x80", "\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(MergeError::Visible(bad));
        EXPECT_THROW(win::Utf16(bad, "p"), FileError);
    }
}

TEST(Names, longPathsKeepEveryNameAndResolveDotsByName) {
    const std::wstring current = std::filesystem::current_path().wstring();
    // After the long prefix the system no longer resolves dots or turns slashes, so this must be
    // done beforehand on the text alone. In "C:\models\.\old\..\a.obj" the single dot drops out
    // and ".." removes "old", though no such folder need exist. At a drive root or a share's root
    // ".." has nothing to remove. Paths already in long or device form pass unchanged, dots
    // included.
    struct Row {
        const char* name;
        std::string path;
        std::wstring expected;
    } rows[] = {
        {"DriveWithSlashes", "C:/models/a.obj", L"\\\\?\\C:\\models\\a.obj"},
        {"DotsResolved", "C:\\models\\.\\old\\..\\a.obj", L"\\\\?\\C:\\models\\a.obj"},
        {"NotAboveTheRoot", "C:\\..\\..\\a.obj", L"\\\\?\\C:\\a.obj"},
        {"RepeatedSeparators", "C:\\\\models//a.obj", L"\\\\?\\C:\\models\\a.obj"},
        {"TrailingDotAndBlankKept", "C:\\m\\a.obj. ", L"\\\\?\\C:\\m\\a.obj. "},
        {"Share", "\\\\server\\share\\m\\a.obj", L"\\\\?\\UNC\\server\\share\\m\\a.obj"},
        {"NotAboveTheShare", "//server/share/../../a.obj", L"\\\\?\\UNC\\server\\share\\a.obj"},
        {"LongFormUnchanged", "\\\\?\\C:\\m\\..\\a.obj", L"\\\\?\\C:\\m\\..\\a.obj"},
        {"DeviceUnchanged", "\\\\.\\NUL", L"\\\\.\\NUL"},
        {"Relative", "m/a.obj", L"\\\\?\\" + current + L"\\m\\a.obj"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(win::LongPath(row.path), row.expected);
    }
}

TEST(Names, devicesAreKnownByTheirNameWithAnyExtension) {
    // Only the last part of a path counts, without regard to case, up to its first dot and without
    // blanks before it: "aux .obj" is a device, "a.con" is not. COM and LPT need exactly one
    // digit, and a superscript one counts, so "COM10.obj" and "LPT" are ordinary names.
    struct Row {
        const wchar_t* path;
        bool device;
    } rows[] = {
        {L"NUL", true},          {L"C:\\m\\con", true}, {L"C:\\m\\Con.obj", true},
        {L"aux .obj", true},     {L"COM1.obj", true},   {L"lpt9", true},
        {L"COM\u00B9", true},    {L"CONOUT$", true},    {L"\\\\.\\PhysicalDrive0", true},
        {L"console.obj", false}, {L"COM10.obj", false}, {L"C:\\nul\\a.obj", false},
        {L"a.con", false},       {L"LPT", false},       {L"nul_model.obj", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(win::Utf8(row.path));
        EXPECT_EQ(win::NamesDevice(row.path), row.device);
    }
}

// Names that Win32 paths would change or take for devices are listed,
// opened and saved exactly as the system keeps them.
TEST(Names, everyListedNameOpensAndSavesUnderItsOwnName) {
    TempFolder folder;
    // In the listing's order: UTF-8 bytes compared unsigned, ignoring ASCII
    // case, so that names beyond ASCII come after the ASCII ones.
    const std::wstring names[] = {
        L"a.obj.",          L"b.obj ", L"caf\u00e9.obj", L"CON.obj", L"e\xD83D\xDE00.obj",
        L"\u65e5\u672c.obj"};
    const std::wstring root = Wide(folder.Path());
    // Each file holds its own index, so a name that led to another file would show the wrong
    // number when read back.
    for (size_t i = 0; i < std::size(names); ++i) {
        WriteWide(root + L"\\" + names[i], "v " + std::to_string(i) + "\r\n");
    }
    std::vector<std::string> expected;
    for (const std::wstring& name : names) {
        expected.push_back(win::Utf8(name));
    }
    const std::vector<std::string> listed = ListFiles(folder.Path(), kModelPattern);
    // Stops here on a mismatch, because the loop below uses one index for both the listed and the
    // written names.
    ASSERT_EQ(listed, expected);
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i]);
        const std::string path = folder / listed[i];
        EXPECT_EQ(ReadRecords(path), "v " + std::to_string(i) + "|");
        if (names[i] == L"CON.obj") {
            // Saving by a device's name is refused even where a file has it.
            EXPECT_THROW(OutputFile{path}, FileError);
            continue;
        }
        OutputFile output(path);
        output.Print("saved");
        output.Close();
        // Print was given no line end, so the "\r\n" comes from the output file. Reading by the
        // wide name shows that the save reached this very file.
        EXPECT_EQ(ReadWide(root + L"\\" + names[i]), "saved\r\n");
    }
    EXPECT_EQ(ListFiles(folder.Path(), kModelPattern), expected);  // no temporary left
}

TEST(Names, pathsLongerThanTheOldLimitWork) {
    TempFolder folder;
    std::string path = folder.Path();
    // Three names of 100 characters with their separators add 303 to the folder's path, beyond the
    // old limit of 260. Each level is made in turn, as CreateDirectoryW creates only the last one.
    for (int i = 0; i < 3; ++i) {
        path += "/" + std::string(100, static_cast<char>('a' + i));
        ASSERT_TRUE(::CreateDirectoryW(Wide(path).c_str(), nullptr)) << ::GetLastError();
    }
    const std::string model = path + "/m.obj";
    {
        OutputFile output(model);
        output.Print("v 1");
        output.Close();
    }
    EXPECT_EQ(ListFiles(path, kModelPattern), std::vector<std::string>{"m.obj"});
    EXPECT_EQ(ReadRecords(model), "v 1|");
}

TEST(Reader, refusesFoldersAndDevices) {
    TempFolder folder;
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder / "x.obj").c_str(), nullptr));
    struct Row {
        const char* name;
        std::string path;
        std::string reason;
    } rows[] = {
        {"Folder", folder / "x.obj", "it is a folder, not a file"},
        {"Device", "\\\\.\\NUL", "it is not a regular file"},
        {"Missing", folder / "gone.obj", testing::MissingFileReason()},
        {"MissingFolder", folder / "gone/m.obj", testing::MissingFolderReason()},
        {"NotUtf8", folder / "\xFF.obj", "the name is not valid UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Caught by hand rather than with EXPECT_THROW, since both parts of the error are checked.
        // The path must be the one the caller gave, even where it is not valid UTF-8, and not its
        // long form.
        try {
            FileSystemOpener().OpenForInput(row.path);
            ADD_FAILURE() << "opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), row.path);
            EXPECT_EQ(error.Reason(), row.reason);
        }
    }
}

TEST(Listing, leavesOutFilesTheSystemHides) {
    TempFolder folder;
    const std::wstring root = Wide(folder.Path());
    for (const wchar_t* name : {L"a.obj", L"hidden.obj", L".dot.obj", L"system.obj"}) {
        WriteWide(root + L"\\" + name, "v 1\n");
    }
    ASSERT_TRUE(::SetFileAttributesW((root + L"\\hidden.obj").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // SetFileAttributesW replaces the whole set, so this file is system but not hidden, and it
    // stays listed. A leading dot hides a file just as the hidden attribute does.
    ASSERT_TRUE(::SetFileAttributesW((root + L"\\system.obj").c_str(), FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(ListFiles(folder.Path(), kModelPattern),
              (std::vector<std::string>{"a.obj", "system.obj"}));
}

// The names a folder lists for a file, as the batch command leaves its own
// files out: its own name however its case is written, a hard link to it,
// never another file of the same name.
TEST(Listing, findsTheNamesThatLeadToAFile) {
    TempFolder root;
    ASSERT_TRUE(::CreateDirectoryW(Wide(root / "models").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(Wide(root / "elsewhere").c_str(), nullptr));
    for (const char* name :
         {"models/a.obj", "models/b.obj", "elsewhere/b.obj", "elsewhere/twice.obj"}) {
        root.Write(name, "v 1\n");
    }
    // The new name comes first and the existing file second. From here "models/hard.obj" and
    // "elsewhere/twice.obj" are two names of one file.
    ASSERT_TRUE(::CreateHardLinkW(Wide(root / "models/hard.obj").c_str(),
                                  Wide(root / "elsewhere/twice.obj").c_str(), nullptr));
    const FolderListing listing(root / "models", kModelPattern);
    ASSERT_EQ(listing.Names(), (std::vector<std::string>{"a.obj", "b.obj", "hard.obj"}));
    struct Row {
        const char* name;
        std::string target;
        // Positions in listing.Names(): 0 is a.obj, 1 is b.obj, 2 is hard.obj. The file is matched
        // by identity, so "elsewhere/twice.obj" gives 2, while "elsewhere/b.obj" gives nothing
        // despite its equal name. A missing target gives an empty result, not an error.
        std::vector<size_t> names;
    };
    const Row rows[] = {
        {"ItsOwnName", root / "models/b.obj", {1}},
        {"ItsNameInOtherCase", root / "MODELS\\B.OBJ", {1}},
        {"AHardLinkInTheFolder", root / "elsewhere/twice.obj", {2}},
        {"AnotherFileOfTheSameName", root / "elsewhere/b.obj", {}},
        {"Missing", root / "models/missing.obj", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(listing.NamesOf(row.target), row.names);
    }
}

TEST(Listing, aFolderThatCannotBeReadIsReportedNotListedAsEmpty) {
    TempFolder folder;
    folder.Write("model.obj", "v 1 2 3\n");
    struct Row {
        const char* name;
        std::string folder;
        std::vector<DWORD> reasons;  // Windows and Wine differ for a file
    };
    const Row rows[] = {
        {"Missing", folder / "missing", {ERROR_PATH_NOT_FOUND}},
        {"RegularFile", folder / "model.obj", {ERROR_DIRECTORY, ERROR_INVALID_NAME}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ListFolder must throw here, whereas ListFiles, called below on the same path, turns the
        // failure into an empty list.
        try {
            ListFolder(row.folder, kModelPattern);
            ADD_FAILURE() << "listed";
        } catch (const FileError& error) {
            EXPECT_EQ(error.Path(), row.folder);
            std::vector<std::string> texts;
            for (const DWORD reason : row.reasons) {
                texts.push_back(win::WindowsReason(reason));
            }
            EXPECT_NE(std::find(texts.begin(), texts.end(), error.Reason()), texts.end())
                << error.Reason();
        }
        EXPECT_TRUE(ListFiles(row.folder, kModelPattern).empty());  // what a file list shows
    }
}

// Saved, this reads "# new\r\n\r\n": the text brings one line end and the save adds another.
MergedDocument SmallDocument() {
    MergedDocument document;
    document.Append("# new\r\n");
    return document;
}

// Turns the outcome into one string. "saved" equals none of the expected reasons, so a save that
// wrongly succeeds fails the comparison.
std::string SaveFailure(const std::string& path) {
    try {
        SaveMergedDocument(path, SmallDocument());
    } catch (const MergeError& error) {
        return error.Reason();
    }
    return "saved";
}

TEST(SaveFaults, whatMustNotBeReplacedIsRefusedAndKept) {
    TempFolder folder;
    folder.Write("locked.obj", "old model\r\n");
    // Set after the write, because a read-only file could no longer be opened for writing.
    ASSERT_TRUE(::SetFileAttributesW(Wide(folder / "locked.obj").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder / "out.obj").c_str(), nullptr));
    folder.Write("out.obj/inside", "kept");
    struct Row {
        const char* name;
        std::string path;
        std::string reason;
    } rows[] = {
        {"ReadOnlyTarget", folder / "locked.obj", "the file is read-only"},
        {"TargetIsAFolder", folder / "out.obj", "it is a folder, not a file"},
        {"MissingFolder", folder / "missing/out.obj", testing::MissingFolderReason()},
        {"DeviceName", folder / "NUL", "it names a device, not a file"},
        {"DeviceNameWithExtension", folder / "con.obj", "it names a device, not a file"},
        {"DevicePath", "\\\\.\\NUL", "it names a device, not a file"},
        {"NotUtf8", folder / "\xC0.obj", "the name is not valid UTF-8"},
    };
    // Compared again after every row, so a temporary file left behind is reported by the row that
    // left it.
    const auto before = Contents(folder.Path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SaveFailure(row.path), row.reason);
        EXPECT_EQ(Contents(folder.Path()), before);
    }
    EXPECT_EQ(TempFolder::Read(folder / "locked.obj"), "old model\r\n");
    // Needs its own check, because the snapshot shows "out.obj" only as "<folder>".
    EXPECT_EQ(TempFolder::Read(folder / "out.obj/inside"), "kept");
}

TEST(SaveFaults, aTargetMadeReadOnlyWhileWritingIsKept) {
    TempFolder folder;
    const std::string target = folder.Write("out.obj", "old model\r\n");
    OutputFile output(target);
    output.Print("new model");
    // The target was writable when the output was opened, so this passes only if Close looks at
    // the attribute again before it replaces the file. Until then the old bytes must still be in
    // place.
    ASSERT_TRUE(::SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        output.Close();
        ADD_FAILURE() << "replaced a read-only file";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Reason(), "the file is read-only");
    }
    EXPECT_EQ(TempFolder::Read(target), "old model\r\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.obj"});
}

TEST(Save, theReplacedFileKeepsItsHiddenAndArchiveAttributes) {
    TempFolder folder;
    const std::string target = folder.Write("out.obj", "old");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW(Wide(target).c_str(), kept));
    SaveMergedDocument(target, SmallDocument());
    EXPECT_EQ(TempFolder::Read(target), "# new\r\n\r\n");
    // Compares these two bits alone; the system may set others.
    EXPECT_EQ(::GetFileAttributesW(Wide(target).c_str()) & kept, kept);
}

// Wine makes no symbolic links; on Windows they need the right to make them.
bool MakeLink(const std::string& link, const std::string& target, DWORD flags) {
    // A successful call is not enough, so the new entry itself is asked whether it is a link;
    // GetFileAttributesW does not follow it. The last test is needed because
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass for a link.
    return ::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                                 flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           (::GetFileAttributesW(Wide(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           ::GetFileAttributesW(Wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Links, listedWhenTheyLeadToAFileAndWrittenThrough) {
    TempFolder folder;
    const std::string real = folder.Write("real.obj", "v 1\n");
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder / "sub").c_str(), nullptr));
    // Only the first link decides whether to skip. Once it works, a failure with the next two is a
    // real one.
    if (!MakeLink(folder / "link.obj", real, 0)) {
        GTEST_SKIP() << "this system makes no symbolic links (error " << ::GetLastError() << ")";
    }
    // One link leads to nothing and one to a folder. Both have names that match the pattern, so
    // only their targets can keep them out of the list.
    ASSERT_TRUE(MakeLink(folder / "nowhere.obj", folder / "gone", 0));
    ASSERT_TRUE(MakeLink(folder / "folder.obj", folder / "sub", SYMBOLIC_LINK_FLAG_DIRECTORY));
    EXPECT_EQ(ListFiles(folder.Path(), kModelPattern),
              (std::vector<std::string>{"link.obj", "real.obj"}));
    SaveMergedDocument(folder / "link.obj", SmallDocument());
    EXPECT_EQ(TempFolder::Read(real), "# new\r\n\r\n");
    // Replacing the link by a plain file would also give the right bytes under "link.obj", so the
    // link must still be one after the save.
    EXPECT_NE(
        ::GetFileAttributesW(Wide(folder / "link.obj").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

}  // namespace
}  // namespace tessmoor
