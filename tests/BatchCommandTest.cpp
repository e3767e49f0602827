// The batch command run as users and scripts run it: a real process with its
// arguments, standard output, standard error and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "TempFolder.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;  // on a terminal: everything the terminal received
};

enum class Err { Pipe, Terminal };

// Runs `program` with `args`; stdin is empty, stdout a pipe, stderr a pipe or
// a pseudo-terminal. With `closeOutputAfter`, stdout's reader stops after that
// many bytes, as `head -c` does.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   Err err = Err::Pipe, std::optional<size_t> closeOutputAfter = {}) {
    int out[2], errPipe[2] = {-1, -1}, master = -1, slave = -1;
    EXPECT_EQ(::pipe(out), 0);
    if (err == Err::Terminal) {
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    } else {
        EXPECT_EQ(::pipe(errPipe), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The child keeps no read end, or it would be its own reader.
        ::close(out[0]);
        ::close(err == Err::Terminal ? master : errPipe[0]);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err == Err::Terminal ? slave : errPipe[1], 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (err == Err::Terminal) {
        ::close(slave);
    } else {
        ::close(errPipe[1]);
    }
    const int errRead = err == Err::Terminal ? master : errPipe[0];
    Outcome outcome;
    int outRead = out[0];
    bool errOpen = true;
    char buffer[65536];
    while (outRead >= 0 || errOpen) {
        pollfd fds[2] = {{outRead, POLLIN, 0}, {errOpen ? errRead : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (outRead >= 0 && fds[0].revents != 0) {
            const ssize_t got = ::read(outRead, buffer, sizeof buffer);
            if (got > 0) {
                outcome.out.append(buffer, static_cast<size_t>(got));
            }
            if (got <= 0 || (closeOutputAfter && outcome.out.size() >= *closeOutputAfter)) {
                ::close(outRead);
                outRead = -1;
            }
        }
        if (errOpen && fds[1].revents != 0) {
            const ssize_t got = ::read(errRead, buffer, sizeof buffer);
            if (got > 0) {
                outcome.err.append(buffer, static_cast<size_t>(got));
            } else {
                errOpen = false;  // a terminal's master reads EIO once the child is gone
            }
        }
    }
    ::close(errRead);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

Outcome Batch(const std::vector<std::string>& args, Err err = Err::Pipe) {
    return RunProgram(BATCH_PROGRAM, args, err);
}

// The saved form of what the engine merges from `folder`, as the window saves it.
std::string EngineBytes(const std::string& folder, const MergeOptions& options = {}) {
    const std::vector<std::string> names = ListSourceModels(folder);
    MergeObserver quiet;
    const MergedDocument document =
        MergeSourceModels(static_cast<int32_t>(names.size()), PathsInFolder(folder, names), quiet,
                          FileSystemOpener(), options);
    return document.ToString() + "\r\n";
}

// Folders for the rows.
struct Folders {
    TempFolder root;
    std::string good = root / "good";
    std::string slashes = root / "slashes";
    std::string bad = root / "bad";
    std::string out = root / "out";

    Folders() {
        for (const std::string* folder : {&good, &slashes, &bad, &out}) {
            std::filesystem::create_directory(*folder);
        }
        root.Write("good/b.objx", "v 0 0 1\r\nv 1 0 1\r\nv 0 1 1\r\nf 1 2 3\r\n");
        root.Write("good/a.obj", "# first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1  2 3\n");
        root.Write("good/C.obj.bak", "v 5 5 5\nf -1 -1 -1\n");
        root.Write("good/.hidden.obj", "v 9 9 9\n");
        root.Write("good/notes.txt", "v 9 9 9\n");
        std::filesystem::create_directory(good + "/folder.obj");
        root.Write("slashes/m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
        root.Write("bad/a.obj", "v 0 0 0\n");
        root.Write("bad/b.obj", "v 0 0 0\nf 1 2\n");
    }
};

constexpr const char* kKept = "an old file the user keeps\n";

enum class Output { Merged, MergedWithVertexIndicesOnly, Kept, Absent };

struct Row {
    const char* name;
    // {good}, {slashes}, {bad}, {out} (the output file, which holds kKept
    // before the run), {root} stand for the fixture's paths.
    std::vector<std::string> args;
    int status;
    std::string err;  // exact, after the same replacements; "Usage" for a usage error
    Output output;
    std::string out;  // exact standard output; "{merged}" for the good folder's bytes
};

const Row kRows[] = {
    {"FolderAndOutput", {"{good}", "{out}"}, 0, "", Output::Merged, ""},
    {"OutputOption", {"-o", "{out}", "{good}"}, 0, "", Output::Merged, ""},
    {"OutputOptionWithEquals", {"--output={out}", "{good}"}, 0, "", Output::Merged, ""},
    {"OutputOptionJoined", {"-o{out}", "{good}"}, 0, "", Output::Merged, ""},
    {"OptionsAfterOperands", {"{good}", "{out}", "-q"}, 0, "", Output::Merged, ""},
    {"EndOfOptions", {"-q", "--", "{good}", "{out}"}, 0, "", Output::Merged, ""},
    {"StandardOutput", {"{good}", "-"}, 0, "", Output::Kept, "{merged}"},
    {"StandardOutputByOption", {"-o", "-", "{good}"}, 0, "", Output::Kept, "{merged}"},
    {"VertexIndicesOnly",
     {"--vertex-indices-only", "{slashes}", "{out}"},
     0,
     "",
     Output::MergedWithVertexIndicesOnly,
     ""},
    {"SlashesRefusedWithoutTheOption",
     {"{slashes}", "{out}"},
     1,
     "m.obj, line 5: face \"f 1/1 2/1 3/1\": vertex reference \"1/1\" is not a whole number "
     "(texture and normal indices are not supported; export the model without texture "
     "coordinates and normals)\n",
     Output::Kept,
     ""},
    {"FailingModel",
     {"{bad}", "{out}"},
     1,
     "b.obj, line 2: face \"f 1 2\": a face needs at least three vertex references, this one has "
     "2\n",
     Output::Kept,
     ""},
    {"FailingModelToStandardOutput",
     {"{bad}", "-"},
     1,
     "b.obj, line 2: face \"f 1 2\": a face needs at least three vertex references, this one has "
     "2\n",
     Output::Kept,
     ""},
    {"MissingFolder",
     {"{root}/missing", "{out}"},
     1,
     "{root}/missing: cannot be listed: No such file or directory\n",
     Output::Kept,
     ""},
    {"FolderIsAFile",
     {"{good}/a.obj", "{out}"},
     1,
     "{good}/a.obj: cannot be listed: Not a directory\n",
     Output::Kept,
     ""},
    {"OutputInAMissingFolder",
     {"{good}", "{root}/none/out.obj"},
     1,
     "The model was not saved to \"{root}/none/out.obj\": No such file or directory\n",
     Output::Kept,
     ""},
    {"List", {"--list", "{good}"}, 0, "", Output::Kept, "a.obj\nb.objx\nC.obj.bak\n"},
    {"ListWithOutputGiven",
     {"{good}", "{out}", "--list"},
     0,
     "",
     Output::Kept,
     "a.obj\nb.objx\nC.obj.bak\n"},
    {"ListOfAMissingFolder",
     {"--list", "{root}/missing"},
     1,
     "{root}/missing: cannot be listed: No such file or directory\n",
     Output::Kept,
     ""},
    {"Version", {"--version"}, 0, "", Output::Kept, "tessmoor-merge " BATCH_VERSION "\n"},
    {"VersionShort",
     {"-V", "{good}", "{out}"},
     0,
     "",
     Output::Kept,
     "tessmoor-merge " BATCH_VERSION "\n"},
    {"UnknownOption", {"--bogus", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"UnknownShortOption", {"-x", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"OptionPrefixIsNotTheOption", {"--quie", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"FlagWithAValue", {"--quiet=yes", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"NoArguments", {}, 2, "Usage", Output::Kept, ""},
    {"OutputMissing", {"{good}"}, 2, "Usage", Output::Kept, ""},
    {"OutputOptionWithoutValue", {"{good}", "-o"}, 2, "Usage", Output::Kept, ""},
    {"OutputTwice", {"-o", "{out}", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"TooManyArguments", {"{good}", "{out}", "extra"}, 2, "Usage", Output::Kept, ""},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string Replaced(std::string text, const Folders& folders, const std::string& output) {
    const std::pair<std::string, std::string> names[] = {{"{good}", folders.good},
                                                         {"{slashes}", folders.slashes},
                                                         {"{bad}", folders.bad},
                                                         {"{out}", output},
                                                         {"{root}", folders.root.Path()}};
    for (const auto& [from, to] : names) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

class BatchCommand : public ::testing::TestWithParam<Row> {};

TEST_P(BatchCommand, exitStatusOutputAndMessages) {
    const Row& row = GetParam();
    Folders folders;
    const std::string output = folders.out + "/merged.obj";
    std::ofstream(output, std::ios::binary) << kKept;
    std::vector<std::string> args;
    for (const std::string& arg : row.args) {
        args.push_back(Replaced(arg, folders, output));
    }
    const Outcome outcome = Batch(args);

    EXPECT_EQ(outcome.status, row.status);
    if (row.err == "Usage") {
        EXPECT_EQ(outcome.err.rfind("tessmoor-merge: ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find("\nUsage: tessmoor-merge [OPTION]... FOLDER OUTPUT\n"),
                  std::string::npos)
            << outcome.err;
    } else {
        EXPECT_EQ(outcome.err, Replaced(row.err, folders, output));
    }
    if (row.out == "{merged}") {
        EXPECT_TRUE(outcome.out == EngineBytes(folders.good));
    } else {
        EXPECT_EQ(outcome.out, row.out);
    }
    const std::string written = TempFolder::Read(output);
    switch (row.output) {
        case Output::Merged:
            EXPECT_TRUE(written == EngineBytes(folders.good));
            break;
        case Output::MergedWithVertexIndicesOnly:
            EXPECT_TRUE(written ==
                        EngineBytes(folders.slashes, MergeOptions{.vertexIndicesOnly = true}));
            break;
        case Output::Kept:
            EXPECT_EQ(written, kKept);
            break;
        case Output::Absent:
            EXPECT_FALSE(std::filesystem::exists(output));
            break;
    }
    // Nothing is left beside the output, whatever happened.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders.out),
                            std::filesystem::directory_iterator()),
              1);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchCommand, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

// --keep-all, named files and their exclusions, against the engine's bytes.
TEST(BatchCommandKeepAll, foldersAndNamedFilesInTheirOrderWithModelAndLibrary) {
    Folders folders;
    folders.root.Write("slashes/m.mtl", "newmtl x\nKd 1 0 0\n");
    folders.root.Write("slashes/n.obj", "mtllib m.mtl gone.mtl\nv 0 0 0\nusemtl x\np 1\n");
    const std::string a = folders.good + "/a.obj";
    const std::string m = folders.slashes + "/m.obj";
    const std::string n = folders.slashes + "/n.obj";
    const std::string output = folders.out + "/kept.obj";
    const auto kept = [&](const std::vector<std::string>& paths, const std::string& target) {
        MergeObserver quiet;
        return MergeKeepingAll(
            static_cast<int32_t>(paths.size()),
            [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, target);
    };
    const std::string warning =
        "n.obj, line 1: material library \"gone.mtl\" cannot be read: "
        "No such file or directory; the model is merged without its "
        "materials\n";

    Outcome outcome = Batch({"--keep-all", "-o", output, n, a, m});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, warning);
    const KeptModel named = kept({n, a, m}, output);
    EXPECT_EQ(TempFolder::Read(output), named.model.ToString());
    EXPECT_EQ(TempFolder::Read(folders.out + "/kept.mtl"), "newmtl x\nKd 1 0 0\n");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--keep-all", "-o", output, folders.slashes},
          std::vector<std::string>{"--keep-all", folders.slashes, output}}) {
        std::filesystem::remove(output);
        outcome = Batch(args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(TempFolder::Read(output), kept({m, n}, output).model.ToString());
    }

    // Without -o the model goes to standard output, and the library nowhere.
    outcome = Batch({"--keep-all", folders.slashes});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, kept({m, n}, "").model.ToString());
    EXPECT_EQ(outcome.err, warning +
                               "The material library is not written to standard output; give -o "
                               "OUTPUT to save it beside the model.\n");

    // Named files in the default layout, in the order given.
    outcome = Batch({"-o", output, folders.good + "/b.objx", a});
    EXPECT_EQ(outcome.status, 0);
    MergeObserver quiet;
    const std::vector<std::string> files = {folders.good + "/b.objx", a};
    EXPECT_EQ(TempFolder::Read(output),
              MergeSourceModels(
                  2, [&](int32_t i) { return files.at(static_cast<size_t>(i)); }, quiet)
                      .ToString() +
                  "\r\n");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--keep-all", "--vertex-indices-only", "-o", output, m},
          std::vector<std::string>{"--keep-all", "-o", output, m, folders.good}}) {
        outcome = Batch(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind("tessmoor-merge: ", 0), 0u) << outcome.err;
    }
}

TEST(BatchCommandHelp, statesUsageWhatIsKeptAndDroppedAndExitCodes) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Outcome outcome = Batch({option, "--bogus-after-help-is-not-read"});
        // An unknown option is a usage error even next to --help.
        EXPECT_EQ(outcome.status, 2);
        const Outcome help = Batch({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        for (const char* part : {"Usage: tessmoor-merge [OPTION]... FOLDER OUTPUT\n",
                                 "Kept:", "Dropped:", "--vertex-indices-only", "--list", "--quiet",
                                 "--output=OUTPUT", "Exit status:", "  0  ", "  1  ", "  2  "}) {
            EXPECT_NE(help.out.find(part), std::string::npos) << part;
        }
    }
}

TEST(BatchCommandProgress, oneLineRewrittenOnATerminalAndNothingOnAPipe) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";

    const Outcome shown = Batch({folders.good, output}, Err::Terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(TempFolder::Read(output) == EngineBytes(folders.good));
    EXPECT_EQ(shown.err.rfind("\rmodel 1 of 3: a.obj, ", 0), 0u) << shown.err;
    EXPECT_NE(shown.err.find(" written"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.back(), '\n');
    // One line: the terminal gets no line end before the last.
    EXPECT_EQ(shown.err.find('\n'), shown.err.size() - 1) << shown.err;

    const Outcome failed = Batch({folders.bad, output}, Err::Terminal);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("b.obj, line 2: face \"f 1 2\""), std::string::npos);

    EXPECT_EQ(Batch({"--quiet", folders.good, output}, Err::Terminal).err, "");
    const Outcome piped = Batch({folders.good, output});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

TEST(BatchCommandStandardOutput, aReaderThatStopsEarlyIsAFailureThatSaysSo) {
    TempFolder folder;
    // Its merged form is far larger than a pipe holds.
    folder.Write("big.obj", std::string(1 << 20, '#') + "\nv 1 2 3\n");
    const Outcome outcome = RunProgram(BATCH_PROGRAM, {folder.Path(), "-"}, Err::Pipe, 4096);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "The model was not written to standard output: Broken pipe\n");
}

TEST(MergeFolder, keepsItsInterfaceAndRefusesAFolderItCannotList) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";
    EXPECT_EQ(RunProgram(MERGE_FOLDER_PROGRAM, {folders.good, output}).status, 0);
    EXPECT_TRUE(TempFolder::Read(output) == EngineBytes(folders.good));

    std::ofstream(output, std::ios::binary) << kKept;
    const Outcome missing = RunProgram(MERGE_FOLDER_PROGRAM, {folders.root / "missing", output});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              folders.root / "missing" + ": cannot be listed: No such file or directory\n");
    EXPECT_EQ(TempFolder::Read(output), kKept);

    EXPECT_EQ(RunProgram(MERGE_FOLDER_PROGRAM, {folders.good}).status, 2);
}

}  // namespace
}  // namespace tessmoor
