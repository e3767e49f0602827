// SPDX-License-Identifier: MIT
// Saving fails in every way a disk or folder can make it fail; each time the
// message says so, a file of that name keeps its bytes and no temporary file
// is left beside it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include "FaultDoubles.h"
#include "TempFolder.h"
#include "merge/Gltf.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"

namespace tessmoor {
namespace {

using testing::FaultyOutput;

using testing::TempFolder;

// About 3 MB saved, larger than the output's 1 MB buffer and than the small
// disk below, with text pieces and counted blank runs.
const MergedDocument& LargeDocument() {
    static const MergedDocument document = [] {
        std::string model;
        for (int i = 0; i < 125000; ++i) {
            model += i % 5 == 4 ? "f 1 2 3\n" : "v 1 2 3\n";
        }
        MemoryOpener opener;
        opener.files["m.obj"] = model;
        MergeObserver quiet;
        return MergeSourceModels(
            1, [](int32_t) { return std::string("m.obj"); }, quiet, opener);
    }();
    return document;
}

// Every entry of a folder with its bytes, or what it is when it is no regular
// file (a link with what it leads to), to show that a save changed nothing
// else in it. Special files are never opened.
std::map<std::string, std::string> Contents(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string& shown = contents[entry.path().filename().string()];
        switch (entry.symlink_status().type()) {
            case fs::file_type::regular:
                shown = TempFolder::Read(entry.path().string());
                break;
            case fs::file_type::directory:
                shown = "<folder>";
                break;
            case fs::file_type::symlink:
                shown = "<link to " + fs::read_symlink(entry.path()).string() + ">";
                break;
            case fs::file_type::fifo:
                shown = "<named pipe>";
                break;
            case fs::file_type::socket:
                shown = "<socket>";
                break;
            default:
                shown = "<device>";
                break;
        }
    }
    return contents;
}

MergedDocument SmallDocument() {
    MergedDocument document;
    document.Append("# small\r\n");
    return document;
}

std::string SaveFailure(const std::string& path) {
    try {
        SaveMergedDocument(path, LargeDocument());
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Kind(), MergeErrorKind::Save);
        return error.Message();
    }
    return "saved";
}

std::string NotSaved(const std::string& path, const std::string& reason) {
    return "The model was not saved to \"" + path + "\": " + reason;
}

// A tmpfs mounted for one test; needs root (CAP_SYS_ADMIN).
class TmpfsMount {
  public:
    TmpfsMount(const std::string& at, const char* options) : at_(at) {
        std::filesystem::create_directory(at_);
        if (::geteuid() != 0) {
            why_ = "not running as root";
        } else if (!PrivateMounts()) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
        } else if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
            why_ = std::string("mount failed: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& WhyNot() const { return why_; }
    bool RemountReadOnly() {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
    }

  private:
    // Mounts go into a namespace of this process alone, so that they vanish
    // with it even if a test dies before unmounting.
    static bool PrivateMounts() {
        static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return done;
    }

    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

// Runs `save` onto a disk that fills up: it fails for the full disk, and
// everything on the disk stays as it was.
// `parts`: what else the message holds.
void ExpectNothingSavedOnFullDisk(const std::string& disk, const std::function<void()>& save,
                                  const std::vector<std::string>& parts = {}) {
    const auto before = Contents(disk);
    try {
        save();
        ADD_FAILURE() << "saved";
    } catch (const MergeError& error) {
        EXPECT_EQ(error.Kind(), MergeErrorKind::Save);
        EXPECT_NE(error.Message().find("No space left on device"), std::string::npos)
            << error.Message();
        for (const std::string& part : parts) {
            EXPECT_NE(error.Message().find(part), std::string::npos) << error.Message();
        }
    }
    EXPECT_EQ(Contents(disk), before);
}

// A disk of 1 MB that fills up, at FOLDER/disk: a tmpfs mounted for the test.
#define FULL_DISK_OR_SKIP(folder, disk, mount)                                                \
    const std::string disk = (folder) / "disk";                                               \
    TmpfsMount mount(disk, "size=1m");                                                        \
    if (!mount.Mounted()) {                                                                   \
        GTEST_SKIP() << "a full disk is a 1 MB tmpfs mounted by the test, which needs root (" \
                     << mount.WhyNot() << ")";                                                \
    }

#define EXPECT_SAVE_CHANGES_NOTHING(folder, path, reason)     \
    do {                                                      \
        const auto before = Contents(folder);                 \
        EXPECT_EQ(SaveFailure(path), NotSaved(path, reason)); \
        EXPECT_EQ(Contents(folder), before);                  \
    } while (false)

// A socket file bound at `path`, closed again: the name stays a socket.
void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(fd);
}

TEST(SaveFaults, pathsThatCannotTakeTheFileFailAndLeaveTheFolderAsItWas) {
    struct Row {
        const char* name;
        std::string target;  // in the test's folder
        std::string reason;
    } rows[] = {
        {"ParentIsARegularFile", "file.txt/out.obj", "Not a directory"},
        {"TargetIsAFolder", "out.obj", "Is a directory"},
        {"LinkToAFolder", "folder-link.obj", "Is a directory"},
        {"NameTooLong", std::string(300, 'n') + ".obj", "File name too long"},
        {"NamedPipe", "pipe.obj", "it is a named pipe, not a regular file"},
        {"LinkToANamedPipe", "pipe-link.obj", "it is a named pipe, not a regular file"},
        // The link /dev/fd/N of a pipe leads to no name that the save could replace.
        {"LinkToAPipeThroughTheProcessFiles", "pipe-fd.obj", "it is a pipe, not a regular file"},
        {"Socket", "socket.obj", "it is a socket, not a regular file"},
        {"LinkToTheNullDevice", "null.obj", "it is a device, not a regular file"},
        {"WriteProtectedFile", "protected.obj", "the existing file is not writable"},
        {"LinkToAWriteProtectedFile", "protected-link.obj", "the existing file is not writable"},
        {"LinksInALoop", "loop-a.obj", "Too many levels of symbolic links"},
    };
    TempFolder folder;
    folder.Write("file.txt", "not a folder");
    std::filesystem::create_directory(folder / "out.obj");
    folder.Write("out.obj/inside", "kept");
    std::filesystem::create_symlink("out.obj", folder / "folder-link.obj");
    ASSERT_EQ(::mkfifo((folder / "pipe.obj").c_str(), 0644), 0);
    std::filesystem::create_symlink(folder / "pipe.obj", folder / "pipe-link.obj");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(pipe[1]),
                                    folder / "pipe-fd.obj");
    MakeSocket(folder / "socket.obj");
    std::filesystem::create_symlink("/dev/null", folder / "null.obj");
    folder.Write("protected.obj", "old model\r\n");
    ::chmod((folder / "protected.obj").c_str(), 0444);
    std::filesystem::create_symlink("protected.obj", folder / "protected-link.obj");
    std::filesystem::create_symlink("loop-b.obj", folder / "loop-a.obj");
    std::filesystem::create_symlink("loop-a.obj", folder / "loop-b.obj");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_SAVE_CHANGES_NOTHING(folder.Path(), folder / row.target, row.reason);
        EXPECT_EQ(TempFolder::Read(folder / "out.obj/inside"), "kept");
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
}

// A device node of the test's own, which only root may make.
TEST(SaveFaults, aDeviceNodeIsNeverReplaced) {
    TempFolder folder;
    if (::mknod((folder / "device.obj").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "mknod: " << std::strerror(errno)
                     << "; the link to /dev/null covers devices";
    }
    EXPECT_SAVE_CHANGES_NOTHING(folder.Path(), folder / "device.obj",
                                "it is a device, not a regular file");
}

// The link stays as it was, the file it leads to takes the document, and no
// temporary is left in either folder.
TEST(SaveThroughLinks, theFileALinkLeadsToIsReplacedOrCreated) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name in the folder, text
        std::string real;     // in the other folder, "" when missing
        std::string written;  // the name in the other folder that takes the document
    } rows[] = {
        {"RelativeLink", {{"out.obj", "../real/model.obj"}}, "old model\r\n", "model.obj"},
        {"ChainOfLinks",
         {{"out.obj", "hop.obj"}, {"hop.obj", "{real}/model.obj"}},
         "old model\r\n",
         "model.obj"},
        {"DanglingLink", {{"out.obj", "{real}/new.obj"}}, "", "new.obj"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder top;
        const std::string folder = top / "folder";
        const std::string real = top / "real";
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(real);
        std::map<std::string, std::string> links;
        for (auto [name, text] : row.links) {
            if (const auto at = text.find("{real}"); at != std::string::npos) {
                text.replace(at, 6, real);
            }
            std::filesystem::create_symlink(text, folder + "/" + name);
            links[name] = "<link to " + text + ">";
        }
        if (!row.real.empty()) {
            std::ofstream(real + "/" + row.written, std::ios::binary) << row.real;
        }
        SaveMergedDocument(folder + "/out.obj", SmallDocument());
        EXPECT_EQ(Contents(folder), links);
        EXPECT_EQ(Contents(real),
                  (std::map<std::string, std::string>{{row.written, "# small\r\n\r\n"}}));
    }
}

TEST(SaveThroughLinks, aReplacedFileKeepsItsModeOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    TempFolder folder;
    const std::string path = folder.Write("out.obj", "old model\r\n");
    ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SaveMergedDocument(path, LargeDocument());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.obj"});
}

TEST(SaveFaults, folderNotWritableKeepsTheExistingFile) {
    TempFolder folder;
    const std::string locked = folder / "locked";
    TmpfsMount mount(locked, "size=1m");
    std::string reason = "Read-only file system";
    if (mount.Mounted()) {
        folder.Write("locked/out.obj", "old model\r\n");
        ASSERT_TRUE(mount.RemountReadOnly()) << std::strerror(errno);
    } else if (::geteuid() != 0) {
        folder.Write("locked/out.obj", "old model\r\n");
        ::chmod(locked.c_str(), 0555);  // holds for anyone but root
        reason = "Permission denied";
    } else {
        GTEST_SKIP() << "a read-only folder needs a read-only mount, and root could not mount "
                        "one here ("
                     << mount.WhyNot() << ")";
    }
    EXPECT_SAVE_CHANGES_NOTHING(locked, locked + "/out.obj", reason);
    EXPECT_EQ(TempFolder::Read(locked + "/out.obj"), "old model\r\n");
}

// (Where no tmpfs can be mounted, the failing writer below covers the same path.)
TEST(SaveFaults, diskFullInTheMiddleOfTheWriteKeepsTheExistingFile) {
    TempFolder folder;
    FULL_DISK_OR_SKIP(folder, disk, mount);
    const std::string old(200000, 'o');
    folder.Write("disk/out.obj", old);
    EXPECT_SAVE_CHANGES_NOTHING(disk, disk + "/out.obj", "No space left on device");
    EXPECT_EQ(TempFolder::Read(disk + "/out.obj"), old);
    // The space is given back: a small document fits again.
    MergedDocument small;
    small.Append("# small\r\n");
    SaveMergedDocument(disk + "/out.obj", small);
    EXPECT_EQ(TempFolder::Read(disk + "/out.obj"), "# small\r\n\r\n");
}

constexpr OutputFile::Temporary kTemporaries[] = {OutputFile::Temporary::Unnamed,
                                                  OutputFile::Temporary::Named};

// A glTF save that meets a full disk: a GLB's binary written as it is made,
// one held until the end (the disk mostly taken by another file), and a
// .gltf's .bin; the old files stay as they were and nothing is left beside
// them.
TEST(SaveFaults, diskFullWhileTheGltfIsWrittenKeepsTheOldFiles) {
    TempFolder folder;
    FULL_DISK_OR_SKIP(folder, disk, mount);
    const auto points = [](int count) {
        std::string model;
        std::string used = "p";
        for (int i = 0; i < count; ++i) {
            model += "v " + std::to_string(i) + " 1 2\n";
            used += " " + std::to_string(i + 1);
        }
        return model + used + "\n";
    };
    const struct {
        const char* what;
        int points;
        GltfForm form;
        size_t taken;  // bytes of the disk another file holds
    } rows[] = {
        {"the binary written as it is made", 150000, GltfForm::Binary, 0},
        {"the binary held", 40000, GltfForm::Binary, 600000},
        {"the .bin", 150000, GltfForm::Separate, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.taken > 0) {
            folder.Write("disk/taken", std::string(row.taken, 't'));
        }
        const std::string model = folder.Write("m.obj", points(row.points));
        const std::string output = disk + (row.form == GltfForm::Binary ? "/out.glb" : "/out.gltf");
        folder.Write(row.form == GltfForm::Binary ? "disk/out.glb" : "disk/out.gltf", "old");
        if (row.form == GltfForm::Separate) {
            folder.Write("disk/out.bin", "old binary");
        }
        ExpectNothingSavedOnFullDisk(disk, [&] {
            MergeAndSaveGltf(
                1, [&](int32_t) { return model; }, NoProgress(), output, row.form);
        });
        std::filesystem::remove(disk + "/out.glb");
        std::filesystem::remove(disk + "/out.gltf");
        std::filesystem::remove(disk + "/out.bin");
        std::filesystem::remove(disk + "/taken");
    }
}

// Keeping everything with its textures copied: a disk that fills up while
// the copies are written leaves the old model and library, and no folder of
// copies beside them.
TEST(SaveFaults, diskFullWhileTexturesAreCopiedKeepsTheOldFiles) {
    TempFolder folder;
    FULL_DISK_OR_SKIP(folder, disk, mount);
    std::string library = "newmtl m\n";
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        folder.Write(name, "\x89PNG\r\n\x1a\n" + std::string(400000, name[0]));
        library += std::string("map_Kd ") + name + "\n";
    }
    folder.Write("m.mtl", library);
    const std::string model = folder.Write("m.obj", "mtllib m.mtl\nv 0 0 0\nusemtl m\np 1\n");
    folder.Write("disk/out.obj", "old model\n");
    folder.Write("disk/out.mtl", "old library\n");
    // The model is what was not saved; the copy that failed, and why, is the reason.
    ExpectNothingSavedOnFullDisk(
        disk,
        [&] {
            MergeAndSaveKeepingAll(
                1, [&](int32_t) { return model; }, NoProgress(), disk + "/out.obj",
                FileSystemOpener(), {}, Textures::Copied);
        },
        {"The model was not saved to \"" + disk + "/out.obj\": the texture \"" + folder / "c.png" +
         "\" cannot be copied to \"" + disk + "/out_textures/c.png\": No space left on device"});
}

// The file size limit stops a write midway for anyone, root included; a
// named temporary goes as an unnamed one does.
TEST(SaveFaults, fileSizeLimitInTheMiddleOfTheWriteKeepsTheExistingFile) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1500000;  // past the first flush of the buffer, before the end

    TempFolder folder;
    folder.Write("out.obj", "old model\r\n");
    const auto before = Contents(folder.Path());
    for (const auto temporary : kTemporaries) {
        SCOPED_TRACE(temporary == OutputFile::Temporary::Named ? "named" : "unnamed");
        std::string message = "saved";
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        try {
            OutputFile output(folder / "out.obj", temporary);
            SaveMergedDocument(output, LargeDocument());
        } catch (const MergeError& error) {
            message = error.Message();
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(message, NotSaved(folder / "out.obj", "File too large"));
        EXPECT_EQ(Contents(folder.Path()), before);
    }
    std::signal(SIGXFSZ, previous);
}

// What SaveMergedDocument writes, through the faulty output.
TEST(SaveFaults, failingWriterAtAnyPointKeepsTheExistingFileAndLeavesNoTemporary) {
    using Fault = FaultyOutput::Fault;
    const uint64_t size = LargeDocument().Size() + 2;
    constexpr uint64_t kBuffer = 1 << 20;
    constexpr size_t kWhole = SIZE_MAX;
    struct Row {
        const char* name;
        uint64_t budget;
        size_t chunk;
        Fault fault;
        std::string reason;
    } rows[] = {
        {"BeforeTheFirstByte", 0, kWhole, Fault::Error, "Input/output error"},
        {"AfterOneByte", 1, kWhole, Fault::Error, "Input/output error"},
        {"OneByteBeforeTheBufferBoundary", kBuffer - 1, kWhole, Fault::Error, "Input/output error"},
        {"AtTheBufferBoundary", kBuffer, kWhole, Fault::Error, "Input/output error"},
        {"OnTheLastByte", size - 1, kWhole, Fault::Error, "Input/output error"},
        {"ShortWritesThenAnError", 2 * kBuffer + 7, 4093, Fault::Error, "Input/output error"},
        {"DiskStopsTakingBytes", kBuffer + 1, kWhole, Fault::NoProgress, "No space left on device"},
    };
    TempFolder folder;
    folder.Write("out.obj", "old model\r\n");
    const auto before = Contents(folder.Path());
    for (const auto temporary : kTemporaries) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(temporary == OutputFile::Temporary::Named ? "named" : "unnamed");
            try {
                FaultyOutput output(folder / "out.obj", row.budget, row.chunk, row.fault,
                                    temporary);
                SaveMergedDocument(output, LargeDocument());
                ADD_FAILURE() << "the write did not fail";
            } catch (const MergeError& error) {
                EXPECT_EQ(error.Reason(), row.reason);
            }
            EXPECT_EQ(Contents(folder.Path()), before);
        }
    }
}

TEST(SaveFaults, shortWritesStillSaveEveryByte) {
    for (const auto temporary : kTemporaries) {
        TempFolder folder;
        folder.Write("out.obj", "old model\r\n");
        {
            FaultyOutput output(folder / "out.obj", UINT64_MAX, 4093, FaultyOutput::Fault::Error,
                                temporary);
            SaveMergedDocument(output, LargeDocument());
        }
        EXPECT_EQ(TempFolder::Read(folder / "out.obj"), LargeDocument().ToString() + "\r\n");
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.obj"});
    }
}

// An output that notes what stands at the target when its folder is synced,
// and then fails that sync as a disk may, or syncs it for real.
class FolderSyncSeen final : public OutputFile {
  public:
    FolderSyncSeen(std::string path, bool fail, Temporary temporary)
        : OutputFile(std::move(path), temporary), fail_(fail) {}

    std::vector<std::string> synced;  // the folders, as passed
    std::string atTarget;             // the target's bytes at the first sync

  protected:
    void SyncFolder(const std::string& folder) override {
        synced.push_back(folder);
        atTarget = TempFolder::Read(Path());
        if (fail_) {
            throw FolderNotSynced(Path(), SystemReason(EIO));
        }
        OutputFile::SyncFolder(folder);
    }

  private:
    bool fail_;
};

// The folder is synced once the new file has its name, and a failure of that
// sync says that the file is in place but may not be durable.
TEST(SaveFaults, theFolderIsSyncedAfterTheRenameAndItsFailureSaysTheFileIsInPlace) {
    const std::string saved = SmallDocument().ToString() + "\r\n";
    for (const auto temporary : kTemporaries) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(temporary == OutputFile::Temporary::Named ? "named" : "unnamed");
            SCOPED_TRACE(fail ? "the sync fails" : "the sync works");
            TempFolder folder;
            const std::string target = folder.Write("out.obj", "old model\r\n");
            FolderSyncSeen output(target, fail, temporary);
            std::string message = "saved";
            try {
                SaveMergedDocument(output, SmallDocument());
            } catch (const MergeError& error) {
                EXPECT_EQ(error.Kind(), MergeErrorKind::Unsynced);
                message = error.Message();
            }
            EXPECT_EQ(output.synced, std::vector<std::string>{folder.Path()});
            EXPECT_EQ(output.atTarget, saved);
            EXPECT_EQ(message, fail ? "The model was saved to \"" + target +
                                          "\", but the save may not be durable: its folder "
                                          "could not be synced: Input/output error"
                                    : "saved");
            EXPECT_EQ(Contents(folder.Path()),
                      (std::map<std::string, std::string>{{"out.obj", saved}}));
        }
    }
}

// An output that stops in the middle of the write, tells the test so through
// a pipe, and waits there to be killed.
class StoppingOutput final : public OutputFile {
  public:
    StoppingOutput(std::string path, Temporary temporary, int tell)
        : OutputFile(std::move(path), temporary), tell_(tell) {}

  protected:
    size_t WriteRaw(const char* data, size_t size) override {
        const size_t done = OutputFile::WriteRaw(data, size);
        if (!told_) {
            told_ = true;
            const char named = TemporaryNamed() ? 'n' : 'u';
            if (::write(tell_, &named, 1) != 1) {
                ::_exit(4);
            }
            for (;;) {
                ::pause();
            }
        }
        return done;
    }

  private:
    int tell_;
    bool told_ = false;
};

// A save killed in the middle leaves the folder as it was: an unnamed
// temporary vanishes with the process whatever ends it, a named one is removed
// on the signals that can be caught, and the signal still ends the process.
TEST(SaveFaults, aSaveKilledInTheMiddleLeavesNothingBehind) {
    using Temporary = OutputFile::Temporary;
    struct Row {
        const char* name;
        Temporary temporary;
        int signal;
    } rows[] = {
        {"UnnamedKilled", Temporary::Unnamed, SIGKILL},
        {"UnnamedTerminated", Temporary::Unnamed, SIGTERM},
        {"NamedTerminated", Temporary::Named, SIGTERM},
        {"NamedHungUp", Temporary::Named, SIGHUP},
        {"NamedInterrupted", Temporary::Named, SIGINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        folder.Write("out.obj", "old model\r\n");
        const auto before = Contents(folder.Path());
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
                std::signal(signal, SIG_DFL);  // as a freshly started program has them
            }
            StoppingOutput output(folder / "out.obj", row.temporary, pipe[1]);
            SaveMergedDocument(output, LargeDocument());
            ::_exit(3);
        }
        ::close(pipe[1]);
        char named = 0;
        const ssize_t told = ::read(pipe[0], &named, 1);
        ::close(pipe[0]);
        if (told == 1) {
            // While it writes, a named temporary is in the folder and an
            // unnamed one is not.
            const size_t extra = Contents(folder.Path()).size() - before.size();
            EXPECT_EQ(extra, named == 'n' ? 1u : 0u);
            if (row.temporary == Temporary::Named) {
                EXPECT_EQ(named, 'n');
            }
        } else {
            ADD_FAILURE() << "the child did not reach the write";
        }
        ::kill(child, row.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        if (row.signal == SIGKILL && named == 'n') {
            std::cout << "this file system gives no unnamed temporary, and nothing can remove a "
                         "named one after SIGKILL\n";
            continue;
        }
        EXPECT_EQ(Contents(folder.Path()), before);
    }
}

}  // namespace
// The bytes written come in steps as the file is written, the whole size
// once it is complete; a save that fails never reports being complete.
TEST(SaveProgress, reportsTheBytesWrittenInStepsAndTheWholeSizeLast) {
    // What the save tells its observer, in order.
    struct Recorder final : MergeObserver {
        void SaveOpened(int64_t size, int64_t position) override {
            opened.emplace_back(size, position);
        }
        void BytesWritten(int64_t written) override { reported.push_back(written); }
        std::vector<std::pair<int64_t, int64_t>> opened;
        std::vector<int64_t> reported;
    };
    MergedDocument document;
    for (int i = 0; i < 5; ++i) {
        document.Append(LargeDocument());
    }
    const auto total = static_cast<int64_t>(document.Size() + 2);
    TempFolder folder;
    Recorder saved;
    SaveMergedDocument(folder / "out.obj", document, saved);
    EXPECT_EQ(saved.opened, (std::vector<std::pair<int64_t, int64_t>>{{total - 2, 1}}));
    ASSERT_GE(saved.reported.size(), 3u);
    EXPECT_EQ(saved.reported.back(), total);
    for (size_t i = 1; i < saved.reported.size(); ++i) {
        EXPECT_GT(saved.reported[i], saved.reported[i - 1]);
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "out.obj"), static_cast<uint64_t>(total));

    Recorder failed;
    FaultyOutput failing(folder / "out.obj", 9 << 20, 1 << 20, FaultyOutput::Fault::Error);
    EXPECT_THROW(SaveMergedDocument(failing, document, failed), MergeError);
    EXPECT_FALSE(failed.reported.empty());
    EXPECT_LT(failed.reported.back(), total);

    // The keep-everything saves tell the same, the one that merges as it
    // saves once its models are read.
    MemoryOpener opener;
    opener.files["a.obj"] = std::string(6 << 20, '#') + "\nv 1 2 3\np 1\n";
    const auto one = [](int32_t) { return std::string("a.obj"); };
    const KeptModel kept = MergeKeepingAll(1, one, NoProgress(), folder / "kept.obj", opener);
    Recorder keptSaved;
    SaveKeptModel(folder / "kept.obj", kept, keptSaved);
    const auto keptSize = static_cast<int64_t>(kept.model.Size());
    EXPECT_EQ(keptSaved.opened, (std::vector<std::pair<int64_t, int64_t>>{{keptSize, 1}}));
    EXPECT_EQ(keptSaved.reported.back(), keptSize);
    Recorder merged;
    MergeAndSaveKeepingAll(1, one, merged, folder / "kept.obj", opener);
    EXPECT_EQ(merged.opened, (std::vector<std::pair<int64_t, int64_t>>{{-1, keptSize + 1}}));
    EXPECT_EQ(merged.reported.back(), keptSize);
}

}  // namespace tessmoor
