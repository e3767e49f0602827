// SPDX-License-Identifier: MIT
// The batch command run as users and scripts run it: a real process with its
// arguments, standard output, standard error and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "DeepFolder.h"
#include "TempFolder.h"
#include "merge/Gltf.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "tessmoor/Version.h"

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
// many bytes, as `head -c` does. `inChild` runs in the child just before the
// program starts (limits, other streams).
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   Err err = Err::Pipe, std::optional<size_t> closeOutputAfter = {},
                   const std::function<void()>& inChild = {}) {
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
        if (inChild) {
            inChild();
        }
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

Outcome Batch(const std::vector<std::string>& args, Err err = Err::Pipe,
              const std::function<void()>& inChild = {}) {
    return RunProgram(BATCH_PROGRAM, args, err, {}, inChild);
}

// For `inChild`: standard output goes to the file at `path` instead.
std::function<void()> OutputTo(const char* path) {
    return [path] { ::dup2(::open(path, O_WRONLY), 1); };
}

// A file-size limit far below the merged size, as `ulimit -f` sets it.
void LimitFileSize(rlim_t bytes = 64) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The saved form of what the engine merges from `folder`, as the window saves it.
std::string EngineBytes(const std::string& folder, const MergeOptions& options = {}) {
    const std::vector<std::string> names = ListSourceModels(folder);
    MergeObserver quiet;
    FolderOpener opener(folder);
    const MergedDocument document = MergeSourceModels(
        static_cast<int32_t>(names.size()), PathsInFolder(folder, names), quiet, opener, options);
    return document.ToString() + "\r\n";
}

// Folders for the rows.
struct Folders {
    TempFolder root;
    std::string good = root / "good";
    std::string slashes = root / "slashes";
    std::string bad = root / "bad";
    std::string out = root / "out";
    std::string utf16 = root / "utf16";
    std::string empty = root / "empty";

    Folders() {
        for (const std::string* folder : {&good, &slashes, &bad, &out, &utf16, &empty}) {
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
        root.Write("utf16/m.obj", std::string("\xFF\xFEv\0 \0"
                                              "1\0\n\0",
                                              10));
        root.Write("empty/notes.txt", "v 9 9 9\n");
        root.Write("empty/.hidden.obj", "v 9 9 9\n");
        std::filesystem::create_directory(empty + "/folder.obj");
    }
};

constexpr const char* kKept = "an old file the user keeps\n";

// What OUTPUT holds after the run; Emptied: as `> OUTPUT` left it.
enum class Output { Merged, MergedWithVertexIndicesOnly, Kept, Absent, Emptied };

// The version text, as GNU programs give it.
const std::string kVersionText = "tessmoor-merge " TESSMOOR_VERSION
                                 "\n"
                                 "Copyright (C) 2026 The Tessmoor developers.\n"
                                 "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
                                 "This is free software: you are free to change and redistribute "
                                 "it.\n"
                                 "There is NO WARRANTY, to the extent permitted by law.\n";

// The --stats table of the good folder; the time stands as SECONDS.
const std::string kGoodStats =
    "vertices  faces  bytes  model\n"
    "       3      1     50  a.obj\n"
    "       3      1     36  b.objx\n"
    "       1      1     19  C.obj.bak\n"
    "       7      3    105  total: 3 models, 384 bytes written, SECONDS s\n";

// The good folder's models, as --list prints them.
const std::string kGoodList = "a.obj\nb.objx\nC.obj.bak\n";

// The --json document of the good folder merged into {out}.
const std::string kGoodJson =
    "{\n"
    "  \"folder\": \"{good}\",\n"
    "  \"output\": \"{out}\",\n"
    "  \"models\": [\n"
    "    {\"name\": \"a.obj\", \"vertices\": 3, \"faces\": 1, \"bytes\": 50},\n"
    "    {\"name\": \"b.objx\", \"vertices\": 3, \"faces\": 1, \"bytes\": 36},\n"
    "    {\"name\": \"C.obj.bak\", \"vertices\": 1, \"faces\": 1, \"bytes\": 19}\n"
    "  ],\n"
    "  \"total\": {\"models\": 3, \"vertices\": 7, \"faces\": 3, \"bytes\": 105, \"written\": 384, "
    "\"seconds\": SECONDS}\n"
    "}\n";

enum class Limit {
    None,
    FileSize,                      // below the merged size
    FileSizeStandardOutputToFile,  // the same, with standard output a file
    FileSizeAboveTheModel,         // above the good folder's merged size, below its --json
};

struct Row {
    const char* name;
    // {good}, {slashes}, {bad}, {utf16}, {empty}, {out} (the output file, which holds
    // kKept before the run), {root} stand for the fixture's paths.
    std::vector<std::string> args;
    int status;
    // Exact, after the same replacements, and with the run's time read as
    // SECONDS; "Usage" for a usage error, "Usage: LINE" for one that LINE
    // begins.
    std::string err;
    Output output;
    std::string out;  // exact standard output; "{merged}" for the good folder's bytes
    // Names of the output in the good folder for the run: a hard link and a
    // symbolic link to it, so that the folder lists the output among its models.
    bool outputListedInGood = false;
    Limit limit = Limit::None;
    // Standard output goes to the output file, emptied first, as `> {out}` does.
    bool standardOutputToTheOutput = false;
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
     "tessmoor-merge: m.obj, line 5: face \"f 1/1 2/1 3/1\": vertex reference \"1/1\" is not a "
     "whole number "
     "(texture and normal indices are not supported; export the model without texture "
     "coordinates and normals)\n"
     "tessmoor-merge: --keep-all merges such models, with their texture coordinates, normals "
     "and materials\n",
     Output::Kept,
     ""},
    {"FailingModel",
     {"{bad}", "{out}"},
     1,
     "tessmoor-merge: b.obj, line 2: face \"f 1 2\": a face needs at least three vertex "
     "references, this one has "
     "2\n",
     Output::Kept,
     ""},
    {"FailingModelToStandardOutput",
     {"{bad}", "-"},
     1,
     "tessmoor-merge: b.obj, line 2: face \"f 1 2\": a face needs at least three vertex "
     "references, this one has "
     "2\n",
     Output::Kept,
     ""},
    {"MissingFolder",
     {"{root}/missing", "{out}"},
     1,
     "tessmoor-merge: {root}/missing: cannot be listed: No such file or directory\n",
     Output::Kept,
     ""},
    // A model file where FOLDER goes: the line says how to merge it.
    {"FolderIsAFile",
     {"{good}/a.obj", "{out}"},
     2,
     "Usage: tessmoor-merge: '{good}/a.obj' is a file, not a FOLDER; to merge model files by "
     "name, give them after -o OUTPUT (-o OUTPUT FILE...)\n",
     Output::Kept,
     ""},
    {"FilesWhereFolderAndOutputGo",
     {"{good}/a.obj", "{good}/b.objx", "{out}"},
     2,
     "Usage: tessmoor-merge: '{good}/a.obj' is a file, not a FOLDER; to merge model files by "
     "name, give them after -o OUTPUT (-o OUTPUT FILE...)\n",
     Output::Kept,
     ""},
    {"FolderIsADevice",
     {"/dev/null", "{out}"},
     2,
     "Usage: tessmoor-merge: '/dev/null' is neither a FOLDER nor a model file\n",
     Output::Kept,
     ""},
    {"EmptyFolderName",
     {"", "{out}"},
     1,
     "tessmoor-merge: \"\": cannot be listed: No such file or directory\n",
     Output::Kept,
     ""},
    {"ListOfAnEmptyFolderName",
     {"--list", ""},
     1,
     "tessmoor-merge: \"\": cannot be listed: No such file or directory\n",
     Output::Kept,
     ""},
    {"Utf16Model",
     {"{utf16}", "{out}"},
     1,
     "tessmoor-merge: {utf16}/m.obj is UTF-16 text; save it as UTF-8\n",
     Output::Kept,
     ""},
    // A write past the limit fails as a full disk does.
    {"FileSizeLimit",
     {"{good}", "{out}"},
     1,
     "tessmoor-merge: The model was not saved to \"{out}\": File too large\n",
     Output::Kept,
     "",
     false,
     Limit::FileSize},
    {"FileSizeLimitWithStandardOutputAFile",
     {"{good}", "-"},
     1,
     "tessmoor-merge: The model was not written to standard output: File too large\n",
     Output::Kept,
     "",
     false,
     Limit::FileSizeStandardOutputToFile},
    // Found before the folder's models are read: the merge's failure is never reached.
    {"OutputThatIsAFolderBeforeAFailingMerge",
     {"{bad}", "{root}/out"},
     1,
     "tessmoor-merge: The model was not saved to \"{root}/out\": Is a directory\n",
     Output::Kept,
     ""},
    {"OutputInAMissingFolder",
     {"{good}", "{root}/none/out.obj"},
     1,
     "tessmoor-merge: The model was not saved to \"{root}/none/out.obj\": No such file or "
     "directory\n",
     Output::Kept,
     ""},
    {"List", {"--list", "{good}"}, 0, "", Output::Kept, kGoodList},
    // --list takes the command line of the merge it previews, and writes nothing.
    {"ListAddedToAMerge", {"{good}", "{out}", "--list"}, 0, "", Output::Kept, kGoodList},
    {"ListAddedToAMergeWithItsReports",
     {"--list", "--stats", "--json={root}/out/summary.json", "-q", "{good}", "{out}"},
     0,
     "",
     Output::Kept,
     kGoodList},
    {"ListAddedToKeepingAll", {"--list", "--keep-all", "{good}"}, 0, "", Output::Kept, kGoodList},
    {"ListOfNamedFiles",
     {"--list", "-o", "{out}", "{good}/b.objx", "{out}", "{good}/a.obj"},
     0,
     "tessmoor-merge: {out}: left out of the merge: it is the output file\n",
     Output::Kept,
     "{good}/b.objx\n{good}/a.obj\n"},
    {"ListWithASurplusOperand",
     {"--list", "{good}", "{out}", "extra"},
     2,
     "Usage",
     Output::Kept,
     ""},
    {"ListOfAMergeThatIsRefused",
     {"--list", "--keep-all", "--vertex-indices-only", "{good}"},
     2,
     "Usage",
     Output::Kept,
     ""},
    {"ListLeavesOutTheOutputOfTheOption",
     {"--list", "-o", "{out}", "{good}"},
     0,
     "tessmoor-merge: link.OBJ: left out of the merge: it is the output file\n"
     "tessmoor-merge: merged.obj: left out of the merge: it is the output file\n",
     Output::Kept,
     kGoodList,
     true},
    // A preview of nothing fails as the merge it previews does.
    {"ListOfAnEmptyFolder",
     {"--list", "{empty}"},
     1,
     "tessmoor-merge: {empty}: holds no model to merge (no file whose name contains \".obj\")\n",
     Output::Kept,
     ""},
    {"ListOfNamedFilesThatAreAllTheCommandsOwn",
     {"--list", "-o", "{out}", "{out}"},
     1,
     "tessmoor-merge: {out}: left out of the merge: it is the output file\n"
     "tessmoor-merge: every named model is one of the command's own files\n",
     Output::Kept,
     ""},
    {"OutputListedInTheFolderIsLeftOut",
     {"{good}", "{out}"},
     0,
     "tessmoor-merge: link.OBJ: left out of the merge: it is the output file\n"
     "tessmoor-merge: merged.obj: left out of the merge: it is the output file\n",
     Output::Merged,
     "",
     true},
    {"StandardOutputListedInTheFolderIsLeftOut",
     {"{good}", "-"},
     0,
     "tessmoor-merge: link.OBJ: left out of the merge: it is the output file\n"
     "tessmoor-merge: merged.obj: left out of the merge: it is the output file\n",
     Output::Merged,
     "",
     true,
     Limit::None,
     true},
    {"EmptyFolder",
     {"{empty}", "{out}"},
     1,
     "tessmoor-merge: {empty}: holds no model to merge (no file whose name contains \".obj\")\n",
     Output::Kept,
     ""},
    {"EmptyFolderToStandardOutput",
     {"{empty}", "-"},
     1,
     "tessmoor-merge: {empty}: holds no model to merge (no file whose name contains \".obj\")\n",
     Output::Kept,
     ""},
    {"Stats", {"--stats", "{good}", "{out}"}, 0, kGoodStats, Output::Merged, ""},
    // Scripts read standard output: the document goes there unless the model does.
    {"StatsOnStandardErrorAndJsonOnStandardOutput",
     {"{good}", "{out}", "--json", "--stats"},
     0,
     kGoodStats,
     Output::Merged,
     kGoodJson},
    {"JsonOnStandardOutputByName",
     {"--json=-", "{good}", "{out}"},
     0,
     "",
     Output::Merged,
     kGoodJson},
    // Standard output named as a file, where it is a pipe: written as "-" is.
    {"StandardOutputByItsName", {"{good}", "/dev/stdout"}, 0, "", Output::Kept, "{merged}"},
    {"JsonOnStandardOutputByItsName",
     {"--json=/dev/fd/1", "{good}", "{out}"},
     0,
     "",
     Output::Merged,
     kGoodJson},
    {"JsonWhereTheModelGoesByItsName",
     {"--json", "{good}", "/dev/stdout"},
     2,
     "Usage",
     Output::Kept,
     ""},
    {"JsonWhereTheModelGoes",
     {"--json", "{good}", "-"},
     2,
     "Usage: tessmoor-merge: the model goes to standard output, so the --json document cannot: "
     "give --json=FILE\n",
     Output::Kept,
     ""},
    {"JsonByNameWhereTheModelGoes", {"--json=-", "{good}", "-"}, 2, "Usage", Output::Kept, ""},
    {"JsonToStandardOutputThatIsTheOutput",
     {"--json", "{good}", "{out}"},
     2,
     "Usage: tessmoor-merge: standard output is OUTPUT, so the --json document cannot go there: "
     "give --json=FILE\n",
     Output::Emptied,
     "",
     false,
     Limit::None,
     true},
    {"JsonWhereTheKeptModelGoes", {"--keep-all", "--json", "{good}"}, 2, "Usage", Output::Kept, ""},
    // The copies of the textures go into a folder beside OUTPUT, with the
    // library that names them: only for an OBJ file kept whole.
    {"CopyTexturesToStandardOutput",
     {"--keep-all", "--copy-textures", "{good}"},
     2,
     "Usage: tessmoor-merge: option '--copy-textures' needs -o OUTPUT: the copies go into a "
     "folder beside it\n",
     Output::Kept,
     ""},
    {"CopyTexturesIntoAGltf",
     {"--copy-textures", "{good}", "{root}/out/merged.glb"},
     2,
     "Usage: tessmoor-merge: option '--copy-textures' is for OBJ output: a glTF file holds its "
     "textures\n",
     Output::Kept,
     ""},
    {"CopyTexturesWithoutKeepingAll",
     {"--copy-textures", "{good}", "{out}"},
     2,
     "Usage: tessmoor-merge: option '--copy-textures' needs --keep-all: only keeping everything "
     "keeps materials\n",
     Output::Kept,
     ""},
    {"JsonWithAnEmptyFile", {"--json=", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    // Found before the merge: a failed command leaves OUTPUT as it was.
    {"JsonFileInAMissingFolder",
     {"--json={root}/none/summary.json", "{good}", "{out}"},
     1,
     "tessmoor-merge: The --json document was not saved to \"{root}/none/summary.json\": No such "
     "file or directory\n",
     Output::Kept,
     ""},
    // Past the model's save, a failure says that OUTPUT was replaced.
    {"JsonFileThatCannotBeWrittenAfterTheSave",
     {"--json={root}/summary.json", "{good}", "{out}"},
     1,
     "tessmoor-merge: The model was saved to \"{out}\", but the --json document was not saved "
     "to \"{root}/summary.json\": File too large\n",
     Output::Merged,
     "",
     false,
     Limit::FileSizeAboveTheModel},
    {"JsonFileIsTheOutput", {"--json={out}", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"JsonFileIsTheKeptModelsLibrary",
     {"--keep-all", "--json={root}/out/merged.mtl", "{good}", "{out}"},
     2,
     "Usage: tessmoor-merge: the --json document cannot be the material library saved beside "
     "OUTPUT\n",
     Output::Kept,
     ""},
    {"JsonFileIsTheGltfsBinary",
     {"--json={root}/out/merged.bin", "{good}", "{root}/out/merged.gltf"},
     2,
     "Usage: tessmoor-merge: the --json document cannot be the binary saved beside OUTPUT\n",
     Output::Kept,
     ""},
    {"NamedFilesThatAreAllTheCommandsOwn",
     {"-o", "{out}", "{out}"},
     1,
     "tessmoor-merge: {out}: left out of the merge: it is the output file\n"
     "tessmoor-merge: every named model is one of the command's own files\n",
     Output::Kept,
     ""},
    {"JsonFileIsALinkToTheOutput",
     {"--json={good}/link.OBJ", "{good}", "{out}"},
     2,
     "Usage",
     Output::Kept,
     "",
     true},
    {"JsonFileIsTheOutputNotYetMade",
     {"--json={root}/out/new.obj", "{good}", "{root}/out/../out/new.obj"},
     2,
     "Usage",
     Output::Kept,
     ""},
    {"StatsOfAFailingMerge",
     {"--stats", "{bad}", "{out}"},
     1,
     "tessmoor-merge: b.obj, line 2: face \"f 1 2\": a face needs at least three vertex "
     "references, "
     "this one has 2\n",
     Output::Kept,
     ""},
    {"ListOfAMissingFolder",
     {"--list", "{root}/missing"},
     1,
     "tessmoor-merge: {root}/missing: cannot be listed: No such file or directory\n",
     Output::Kept,
     ""},
    {"Version", {"--version"}, 0, "", Output::Kept, kVersionText},
    {"VersionShort", {"-V", "{good}", "{out}"}, 0, "", Output::Kept, kVersionText},
    {"UnknownOption", {"--bogus", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"UnknownShortOption", {"-x", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"OptionPrefixIsNotTheOption", {"--quie", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"FlagWithAValue", {"--quiet=yes", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"NoArguments", {}, 2, "Usage", Output::Kept, ""},
    {"OutputMissing", {"{good}"}, 2, "Usage", Output::Kept, ""},
    {"OutputOptionWithoutValue", {"{good}", "-o"}, 2, "Usage", Output::Kept, ""},
    {"OutputTwice", {"-o", "{out}", "{good}", "{out}"}, 2, "Usage", Output::Kept, ""},
    {"TooManyArguments", {"{good}", "{out}", "extra"}, 2, "Usage", Output::Kept, ""},
    // Refused before the folder is read: a missing one is not reported.
    {"EmptyOutputOption", {"-o", "", "{root}/missing"}, 2, "Usage", Output::Kept, ""},
    {"EmptyOutputWithEquals", {"--output=", "{good}"}, 2, "Usage", Output::Kept, ""},
    {"EmptyOutputOperand", {"{root}/missing", ""}, 2, "Usage", Output::Kept, ""},
    {"EmptyOutputWithList", {"--list", "{good}", ""}, 2, "Usage", Output::Kept, ""},
    {"TooManyArgumentsWithTheOutputOption",
     {"-o", "{out}", "{good}", "extra"},
     2,
     "Usage",
     Output::Kept,
     ""},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// The time a run took, the one thing that differs between runs, as SECONDS:
// in the --stats table and the --json document.
// (A scan rather than std::regex, whose inlined code GCC warns of under the
// sanitizers.)
std::string WithSecondsAsWord(std::string text) {
    const auto digit = [&](size_t at) { return at < text.size() && std::isdigit(text[at]) != 0; };
    for (size_t point = 0; (point = text.find('.', point)) != std::string::npos; ++point) {
        size_t begin = point;
        while (begin > 0 && digit(begin - 1)) {
            --begin;
        }
        const size_t end = point + 4;
        const std::string_view after = std::string_view(text).substr(std::min(end, text.size()));
        if (begin == point || !digit(point + 1) || !digit(point + 2) || !digit(point + 3) ||
            !(after.starts_with(" s\n") || after.starts_with("}"))) {
            continue;
        }
        text.replace(begin, end - begin, "SECONDS");
        point = begin;
    }
    return text;
}

std::string Replaced(std::string text, const Folders& folders, const std::string& output) {
    const std::pair<std::string, std::string> names[] = {
        {"{good}", folders.good},       {"{slashes}", folders.slashes}, {"{bad}", folders.bad},
        {"{utf16}", folders.utf16},     {"{empty}", folders.empty},     {"{out}", output},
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
    const std::string links[] = {folders.good + "/merged.obj", folders.good + "/link.OBJ"};
    if (row.outputListedInGood) {
        std::filesystem::create_hard_link(output, links[0]);
        std::filesystem::create_symlink(output, links[1]);
    }
    std::vector<std::string> args;
    for (const std::string& arg : row.args) {
        args.push_back(Replaced(arg, folders, output));
    }
    const std::string standardOutput = folders.root / "stdout.obj";
    Outcome outcome = Batch(args, Err::Pipe, [&] {
        if (row.standardOutputToTheOutput) {
            ::dup2(::open(output.c_str(), O_WRONLY | O_TRUNC), 1);
        }
        if (row.limit == Limit::FileSizeStandardOutputToFile) {
            ::dup2(::open(standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        }
        if (row.limit != Limit::None) {
            LimitFileSize(row.limit == Limit::FileSizeAboveTheModel ? 400 : 64);
        }
    });
    for (const std::string& link : links) {
        std::filesystem::remove(link);
    }
    outcome.err = WithSecondsAsWord(outcome.err);
    outcome.out = WithSecondsAsWord(outcome.out);

    EXPECT_EQ(outcome.status, row.status);
    if (row.err.rfind("Usage", 0) == 0) {
        EXPECT_EQ(outcome.err.rfind("tessmoor-merge: ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find("\nUsage: tessmoor-merge [OPTION]... FOLDER OUTPUT\n"),
                  std::string::npos)
            << outcome.err;
        // "Usage: LINE": the problem is told in LINE.
        if (row.err != "Usage") {
            EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1),
                      Replaced(row.err.substr(7), folders, output));
        }
    } else {
        EXPECT_EQ(outcome.err, Replaced(row.err, folders, output));
    }
    if (row.out == "{merged}") {
        EXPECT_TRUE(outcome.out == EngineBytes(folders.good));
    } else {
        EXPECT_EQ(outcome.out, Replaced(row.out, folders, output));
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
        case Output::Emptied:
            EXPECT_EQ(written, "");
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
        "tessmoor-merge: n.obj, line 1: material library \"gone.mtl\" cannot be read: "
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
    EXPECT_EQ(outcome.err,
              warning +
                  "tessmoor-merge: The material library is not written to standard output; give -o "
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

    // The library of an OUTPUT named x.obj.1, x.obj.mtl, is a model by its
    // name: the next run in that folder leaves it out as it leaves out OUTPUT.
    const std::string numbered = folders.slashes + "/kept.obj.1";
    const std::string note =
        "tessmoor-merge: kept.obj.1: left out of the merge: it is the output file\n"
        "tessmoor-merge: kept.obj.mtl: left out of the merge: it is the material library saved "
        "beside the output file\n";
    EXPECT_EQ(Batch({"-q", "--keep-all", "-o", numbered, folders.slashes}).status, 0);
    outcome = Batch({"-q", "--keep-all", "-o", numbered, folders.slashes, "--list"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, note);
    EXPECT_EQ(outcome.out, "m.obj\nn.obj\n");
    outcome = Batch({"-q", "--keep-all", "-o", numbered, folders.slashes});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, note + warning);
    EXPECT_EQ(TempFolder::Read(numbered), kept({m, n}, numbered).model.ToString());
    // m.obj's face comes before any material: the library ends in a default one.
    EXPECT_EQ(TempFolder::Read(folders.slashes + "/kept.obj.mtl"),
              "newmtl x\nKd 1 0 0\nnewmtl DefaultMaterial\n");
    // So is a .gltf's binary: x.obj.gltf has x.obj.bin.
    const std::string document = folders.slashes + "/kept.obj.gltf";
    EXPECT_EQ(Batch({"-q", "-o", document, folders.slashes}).status, 0);
    outcome = Batch({"-q", "-o", document, folders.slashes, "--list"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.err.find("tessmoor-merge: kept.obj.bin: left out of the merge: it is "
                               "the binary saved beside the output file\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out, "kept.obj.1\nkept.obj.mtl\nm.obj\nn.obj\n");
    EXPECT_EQ(Batch({"-q", "-o", document, folders.slashes}).status, 0);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--keep-all", "--vertex-indices-only", "-o", output, m},
          std::vector<std::string>{"--keep-all", "-o", output, m, folders.good}}) {
        outcome = Batch(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind("tessmoor-merge: ", 0), 0u) << outcome.err;
    }
}

// The glTF layouts by OUTPUT's suffix or --format, in every operand form; the
// bytes are the engine's for the same models.
TEST(BatchCommandGltf, chosenBySuffixOrFormatWithTheEnginesBytes) {
    Folders folders;
    folders.root.Write("slashes/m.mtl", "newmtl x\nKd 1 0 0\n");
    folders.root.Write("slashes/n.obj",
                       "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl x\nf 1 2 3\n");
    const std::string m = folders.slashes + "/m.obj";
    const std::string n = folders.slashes + "/n.obj";
    const auto engine = [&](const std::vector<std::string>& paths, const std::string& target,
                            GltfForm form) {
        MergeObserver quiet;
        MergeAndSaveGltf(
            static_cast<int32_t>(paths.size()),
            [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, target, form);
        return TempFolder::Read(target);
    };
    const std::string glb = engine({m, n}, folders.out + "/engine.glb", GltfForm::Binary);
    ASSERT_EQ(glb.substr(0, 4), "glTF");
    const struct {
        std::vector<std::string> args;
        std::string output;  // empty: standard output
    } rows[] = {
        {{"-o", folders.out + "/a.glb", folders.slashes}, folders.out + "/a.glb"},
        {{folders.slashes, folders.out + "/b.GLB"}, folders.out + "/b.GLB"},
        {{"-o", folders.out + "/c.glb", m, n}, folders.out + "/c.glb"},
        {{"--format=glb", "-o", folders.out + "/d.model", folders.slashes},
         folders.out + "/d.model"},
        {{"--format=glb", folders.slashes}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const Outcome outcome = Batch(row.args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(row.output.empty() ? outcome.out : TempFolder::Read(row.output), glb);
    }
    // A .gltf with its .bin beside it, as the engine writes them.
    const std::string gltf = engine({m, n}, folders.out + "/engine.gltf", GltfForm::Separate);
    const Outcome outcome = Batch({"-o", folders.out + "/e.gltf", folders.slashes});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string expected = gltf;
    expected.replace(expected.find("engine.bin"), 10, "e.bin");
    EXPECT_EQ(TempFolder::Read(folders.out + "/e.gltf"), expected);
    EXPECT_EQ(TempFolder::Read(folders.out + "/e.bin"),
              TempFolder::Read(folders.out + "/engine.bin"));

    // The summaries count a glTF save as any other: each model's records and
    // the bytes the GLB holds.
    const Outcome summed = Batch({"--json", "-q", "-o", folders.out + "/s.glb", m, n});
    EXPECT_EQ(summed.status, 0) << summed.err;
    EXPECT_NE(summed.out.find("/m.obj\", \"vertices\": 3, \"faces\": 1"), std::string::npos)
        << summed.out;
    EXPECT_NE(summed.out.find("\"written\": " + std::to_string(glb.size()) + ","),
              std::string::npos)
        << summed.out;
    EXPECT_EQ(TempFolder::Read(folders.out + "/s.glb"), glb);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--format=gltf", folders.slashes},
          std::vector<std::string>{"--format=png", "-o", folders.out + "/x", folders.slashes},
          std::vector<std::string>{"--vertex-indices-only", "-o", folders.out + "/x.glb", m}}) {
        const Outcome refused = Batch(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.rfind("tessmoor-merge: ", 0), 0u) << refused.err;
    }
}

// Targets that would replace a material library, refused before anything
// is written: its own name (exit 2), and a source's library (exit 1).
TEST(BatchCommandKeepAll, refusesTargetsThatWouldReplaceAMaterialLibrary) {
    Folders folders;
    const std::string shared = "newmtl x\nKd 1 0 0\n# mine\n";
    std::filesystem::create_directory(folders.root / "lib");
    folders.root.Write("lib/shared.mtl", shared);
    const std::string model =
        folders.root.Write("lib/s.obj", "mtllib shared.mtl\nv 0 0 0\nusemtl x\np 1\n");
    for (const char* name : {"m.mtl", "m.MTL"}) {
        const Outcome outcome =
            Batch({"--keep-all", "-o", folders.out + "/" + std::string(name), model});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("ends in .mtl"), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folders.out));

    const std::string target = folders.root / "lib/shared.obj";
    const Outcome outcome = Batch({"--keep-all", "-o", target, model});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "tessmoor-merge: The model was not saved to \"" + target +
                  "\": its material library \"" +
                  std::filesystem::canonical(folders.root / "lib").string() +
                  "/shared.mtl\" would replace the material library \"shared.mtl\" that s.obj "
                  "names (line 1); save the merged model under another name\n");
    EXPECT_EQ(TempFolder::Read(folders.root / "lib/shared.mtl"), shared);
    EXPECT_FALSE(std::filesystem::exists(target));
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
                                 "--stats", "--json[=FILE]", "--output=OUTPUT", "--copy-textures",
                                 "Exit status:", "  0  ", "  1  ", "  2  "}) {
            EXPECT_NE(help.out.find(part), std::string::npos) << part;
        }
    }
}

// A name's control bytes would act on a terminal, and a line end would make
// two names of one: the list shows them as the messages do.
TEST(BatchCommandList, namesShowTheirControlBytesAsTheMessagesDo) {
    TempFolder folder;
    folder.Write("a\x1b[31m.obj", "v 1 2 3\n");
    folder.Write("two\nlines\t.obj", "v 1 2 3\n");
    folder.Write(
        "\xC2\x9B"
        "31m\xFE.obj",
        "v 1 2 3\n");  // CSI as a C1 control, a stray byte
    const Outcome listed = Batch({"--list", folder.Path()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "a\\x1B[31m.obj\ntwo\\x0Alines\\t.obj\n\\xC2\\x9B31m\\xFE.obj\n");
    EXPECT_EQ(listed.err, "");
}

TEST(BatchCommandJson, savedToItsFileWithNamesAsJsonStrings) {
    TempFolder folder;
    // A quote, a backslash, a control byte, a byte that is not UTF-8 and one
    // that is.
    const std::string name = "q\"\\\x01\xff\xc3\xa9.obj";
    folder.Write(name, "v 1 2 3\n");
    // Its name matches the models', so the next run leaves it out.
    const std::string summary = folder / "summary.obj.json";
    const Outcome outcome = Batch({"--json=" + summary, folder.Path(), folder / "merged.obj"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const Outcome again = Batch({"--json=" + summary, folder.Path(), folder / "merged.obj"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err,
              "tessmoor-merge: merged.obj: left out of the merge: it is the output file\n"
              "tessmoor-merge: summary.obj.json: left out of the merge: it is the --json "
              "document\n");
    const std::string json = TempFolder::Read(summary);
    EXPECT_NE(json.find("{\"name\": \"q\\\"\\\\\\u0001\\ufffd\xc3\xa9.obj\", \"vertices\": 1, "
                        "\"faces\": 0, \"bytes\": 8}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"total\": {\"models\": 1, "), std::string::npos) << json;
}

// With the textures copied, the JSON document lists each copy written (two
// textures of one name kept apart), and a copy that cannot be written fails
// the save in one line that names the model, the copy and why.
TEST(BatchCommandJson, listsTheTextureCopiesAndACopyThatFailsNamesTheModel) {
    TempFolder folder;
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(32, 'p');
    std::filesystem::create_directories(folder / "in/a");
    std::filesystem::create_directories(folder / "in/b");
    std::filesystem::create_directories(folder / "out");
    for (const char* model : {"a", "b"}) {
        const std::string at = std::string("in/") + model + "/";
        folder.Write(at + model + ".obj",
                     std::string("mtllib ") + model +
                         ".mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n");
        folder.Write(at + model + ".mtl", "newmtl m\nmap_Kd wood.png\n");
        folder.Write(at + "wood.png", png + model);
    }
    const std::vector<std::string> args = {
        "--keep-all",          "--copy-textures",    "--json", "-q", "-o", folder / "out/x.obj",
        folder / "in/a/a.obj", folder / "in/b/b.obj"};
    const Outcome outcome = Batch(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string copies = "\"copies\": [\n    {\"texture\": \"" + folder / "in/a/wood.png" +
                               "\", \"copy\": \"" + folder / "out/x_textures/wood.png" +
                               "\"},\n    {\"texture\": \"" + folder / "in/b/wood.png" +
                               "\", \"copy\": \"" + folder / "out/x_textures/wood-2.png" +
                               "\"}\n  ]\n}\n";
    EXPECT_NE(outcome.out.find(copies), std::string::npos) << outcome.out;
    // Without copies, no list of them.
    const Outcome kept =
        Batch({"--keep-all", "--json", "-q", "-o", folder / "out/y.obj", folder / "in/a/a.obj"});
    EXPECT_EQ(kept.out.find("copies"), std::string::npos) << kept.out;

    std::filesystem::remove(folder / "out/x_textures/wood-2.png");
    std::filesystem::create_directory(folder / "out/x_textures/wood-2.png");
    const Outcome failed = Batch(args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "tessmoor-merge: The model was not saved to \"" + folder / "out/x.obj" +
                              "\": the texture \"" + folder / "in/b/wood.png" +
                              "\" cannot be copied to \"" + folder / "out/x_textures/wood-2.png" +
                              "\": Is a directory\n");
}

// --stats and --json sum up every merge: a folder or named files, in either
// layout, to a file or to standard output; "written" is the merged model's
// size.
TEST(BatchCommandSummary, sumsUpEveryLayoutFolderOrNamedFilesFileOrStandardOutput) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";
    const std::string json = folders.root / "summary.json";
    const std::string a = folders.good + "/a.obj", b = folders.good + "/b.objx";
    struct Counts {
        int vertices, faces, bytes;
    };
    const std::map<std::string, Counts> counts = {
        {"a.obj", {3, 1, 50}}, {"b.objx", {3, 1, 36}}, {"C.obj.bak", {1, 1, 19}}};
    struct Case {
        std::vector<std::string> args;
        std::string folder;  // the --json "folder", null for named files
        std::vector<std::string> names;
    };
    const std::vector<std::string> listed = {"a.obj", "b.objx", "C.obj.bak"};
    const Case cases[] = {
        {{folders.good, output}, folders.good, listed},
        {{"--keep-all", "-o", output, folders.good}, folders.good, listed},
        {{"--keep-all", folders.good}, folders.good, listed},
        {{"-o", output, b, a}, "", {b, a}},
        {{"-o", "-", b, a}, "", {b, a}},
        {{"--keep-all", "-o", output, b, a}, "", {b, a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::filesystem::remove(output);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--stats", "--json=" + json});
        const Outcome outcome = Batch(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const bool toStandardOutput = !std::filesystem::exists(output);
        const size_t written =
            toStandardOutput ? outcome.out.size() : TempFolder::Read(output).size();
        const std::string where = toStandardOutput ? "-" : output;

        std::string table = "vertices  faces  bytes  model\n";
        std::string models;
        Counts total{};
        for (const std::string& name : c.names) {
            const Counts& n = counts.at(std::filesystem::path(name).filename().string());
            char line[160];
            std::snprintf(line, sizeof line, "%8d  %5d  %5d  %s\n", n.vertices, n.faces, n.bytes,
                          name.c_str());
            table += line;
            models += std::string(models.empty() ? "" : ",") + "\n    {\"name\": \"" + name +
                      "\", \"vertices\": " + std::to_string(n.vertices) +
                      ", \"faces\": " + std::to_string(n.faces) +
                      ", \"bytes\": " + std::to_string(n.bytes) + "}";
            total = {total.vertices + n.vertices, total.faces + n.faces, total.bytes + n.bytes};
        }
        char line[160];
        std::snprintf(line, sizeof line, "%8d  %5d  %5d  total: %zu models, %zu bytes written, ",
                      total.vertices, total.faces, total.bytes, c.names.size(), written);
        table += line;
        EXPECT_EQ(WithSecondsAsWord(outcome.err), table + "SECONDS s\n");
        const std::string document =
            "{\n  \"folder\": " + (c.folder.empty() ? "null" : "\"" + c.folder + "\"") +
            ",\n  \"output\": \"" + where + "\",\n  \"models\": [" + models +
            "\n  ],\n  \"total\": {\"models\": " + std::to_string(c.names.size()) +
            ", \"vertices\": " + std::to_string(total.vertices) +
            ", \"faces\": " + std::to_string(total.faces) +
            ", \"bytes\": " + std::to_string(total.bytes) +
            ", \"written\": " + std::to_string(written) + ", \"seconds\": SECONDS}\n}\n";
        EXPECT_EQ(WithSecondsAsWord(TempFolder::Read(json)), document);
    }
}

// Standard output sent into FOLDER, as `> FOLDER/summary.obj.json` sends it,
// is the --json document all the same: left out, not merged as an empty model.
TEST(BatchCommandJson, standardOutputInTheFolderIsLeftOutAsTheDocument) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";
    const std::string expected = EngineBytes(folders.good);
    const std::string summary = folders.good + "/summary.obj.json";
    const Outcome outcome = Batch({"--json", folders.good, output}, Err::Pipe, [&] {
        ::dup2(::open(summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "tessmoor-merge: summary.obj.json: left out of the merge: it is the --json "
              "document\n");
    EXPECT_TRUE(TempFolder::Read(output) == expected);
    EXPECT_NE(TempFolder::Read(summary).find("\"total\": {\"models\": 3, "), std::string::npos);
}

// With standard error closed, the summary table meant for it must not land
// in the --json document, which is opened first and would take its place.
// A link that leads to no file yet names the file that the save makes: the
// document saved through it would replace the model or its library.
TEST(BatchCommandJson, aLinkToOutputOrItsLibraryNotYetMadeIsRefusedAsThem) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";
    std::filesystem::create_symlink("merged.obj", folders.out + "/to-model");
    std::filesystem::create_symlink("merged.mtl", folders.out + "/to-library");
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } rows[] = {
        {{"--json=" + folders.out + "/to-model", folders.good, output},
         "OUTPUT and the --json document cannot be the same file"},
        {{"--keep-all", "--json=" + folders.out + "/to-library", "-o", output, folders.good},
         "the --json document cannot be the material library saved beside OUTPUT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.problem);
        const Outcome outcome = Batch(row.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "tessmoor-merge: " + row.problem);
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_FALSE(std::filesystem::exists(folders.out + "/merged.mtl"));
    }
}

TEST(BatchCommandJson, aClosedStandardErrorTakesNoFileItsPlace) {
    Folders folders;
    const std::string summary = folders.root / "summary.json";
    const std::string output = folders.out + "/merged.obj";
    const Outcome outcome = Batch({"--stats", "--json=" + summary, folders.good, output}, Err::Pipe,
                                  [] { ::close(2); });
    EXPECT_EQ(outcome.status, 0);
    const std::string json = TempFolder::Read(summary);
    EXPECT_EQ(json.rfind("{\n  \"folder\": ", 0), 0u) << json;
    EXPECT_TRUE(TempFolder::Read(output) == EngineBytes(folders.good));
}

// What bash and zsh complete for the last of `words` after tessmoor-merge, in a
// folder with a subfolder "sub", a model "some.obj" and a file "sketch.txt",
// sorted, one a line.
struct CompletionRow {
    const char* name;
    std::vector<std::string> words;
    std::string completions;
    // Where zsh's differ: it adds an option's "=" as a suffix of the match.
    std::optional<std::string> zsh = {};
};

const CompletionRow kCompletionRows[] = {
    {"LongOptionsByPrefix", {"--v"}, "--version\n--vertex-indices-only\n"},
    {"OptionThatTakesAValue", {"--o"}, "--output=\n", "--output\n"},
    {"KeepEverything", {"--k"}, "--keep-all\n"},
    {"CopyTextures", {"--cop"}, "--copy-textures\n"},
    {"OptionWhoseValueMayBeLeftOut", {"--j"}, "--json\n--json=\n", "--json\n"},
    {"FolderFirst", {"s"}, "sub\n"},
    {"OutputSecond", {"sub", "s"}, "sketch.txt\nsome.obj\nsub\n"},
    {"NothingAfterFolderAndOutput", {"sub", "x.obj", "s"}, ""},
    {"ValueOfTheOutputOption", {"-o", "s"}, "sketch.txt\nsome.obj\nsub\n"},
    {"ValueAfterEquals", {"--output", "=", "s"}, "sketch.txt\nsome.obj\nsub\n"},
    {"JsonFileAfterEquals", {"--json", "=", "s"}, "sketch.txt\nsome.obj\nsub\n"},
    // Once -o gives OUTPUT, each operand is a model file or FOLDER.
    {"ModelsOrAFolderAfterTheOutputOption", {"-q", "-o", "x.obj", "s"}, "some.obj\nsub\n"},
    {"ModelsAfterTheOutputLetterInAGroup", {"-qo", "x.obj", "s"}, "some.obj\nsub\n"},
    {"ModelsAfterTheOutputJoined", {"-ox.obj", "s"}, "some.obj\nsub\n"},
    {"ModelsAfterTheOutputWithEquals", {"--output", "=", "x.obj", "s"}, "some.obj\nsub\n"},
    {"MoreModelsAfterAModel", {"-o", "x.obj", "some.obj", "s"}, "some.obj\nsub\n"},
    {"EveryFileWhenNoModelMatches", {"-o", "x.obj", "sk"}, "sketch.txt\n"},
    {"ValueOfTheOutputLetterInAGroup", {"-qo", "s"}, "sketch.txt\nsome.obj\nsub\n"},
    {"OperandsAfterEndOfOptions", {"--", "-"}, ""},
};

void PrintTo(const CompletionRow& row, std::ostream* out) {
    *out << row.name;
}

// The folder the completions run in: a subfolder "sub", a model "some.obj"
// and a file "sketch.txt".
struct CompletionFolder {
    TempFolder folder;
    CompletionFolder() {
        std::filesystem::create_directory(folder / "sub");
        folder.Write("some.obj", "v 1 2 3\n");
        folder.Write("sketch.txt", "notes\n");
    }
};

class BashCompletion : public ::testing::TestWithParam<CompletionRow> {};

TEST_P(BashCompletion, completesOptionsThenAFolderThenAFile) {
    const CompletionRow& row = GetParam();
    CompletionFolder at;
    // As bash calls a completion function: the words, the line, the one being
    // completed.
    const std::string script =
        "source /usr/share/bash-completion/bash_completion && source \"$1\" && cd \"$2\" || exit "
        "9\n"
        "shift 2\n"
        "COMP_WORDS=(tessmoor-merge \"$@\")\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
        "COMP_LINE=${COMP_LINE// = /=}\n"  // bash splits --output=x at the "=", the line does not
        "COMP_POINT=${#COMP_LINE}\n"
        "_tessmoor_merge tessmoor-merge \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
    std::vector<std::string> args{"-c", script, "bash", BASH_COMPLETION, at.folder.Path()};
    args.insert(args.end(), row.words.begin(), row.words.end());
    const Outcome outcome = RunProgram("/bin/bash", args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, row.completions);
}

INSTANTIATE_TEST_SUITE_P(Table, BashCompletion, ::testing::ValuesIn(kCompletionRows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ZshCompletion, isTheCompletionThatCompinitFindsForTheCommand) {
    const std::string folder = std::filesystem::path(ZSH_COMPLETION).parent_path().string();
    const Outcome outcome = RunProgram(
        "/usr/bin/zsh", {"-f", "-c",
                         "zsh -n \"$1/_tessmoor-merge\" || exit 9; fpath=(\"$1\" $fpath); "
                         "autoload -Uz compinit && compinit -u -D && print -r -- "
                         "\"$_comps[tessmoor-merge]\"",
                         "zsh", folder});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "_tessmoor-merge\n") << outcome.err;
}

class ZshCompletion : public ::testing::TestWithParam<CompletionRow> {};

// The same rows in zsh: an interactive zsh on a pseudo-terminal (zpty) is
// given the line and a Tab, and compadd, wrapped, prints what it is given
// that matches.
TEST_P(ZshCompletion, completesAsBashDoes) {
    const CompletionRow& row = GetParam();
    CompletionFolder at;
    std::string line = "tessmoor-merge";
    for (const std::string& word : row.words) {
        line += " " + word;
    }
    for (size_t equals; (equals = line.find(" = ")) != std::string::npos;) {
        line.replace(equals, 3, "=");
    }
    const std::string script = R"zsh(
zmodload zsh/zpty && zpty z zsh -f -i || exit 9
zpty -w z "PS1='' RPS1=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit && compinit -u -D"
zpty -w z "cd ${(q)2} && bindkey '^I' complete-word; comppostfuncs=(_done)"
zpty -w z '_done() { print -r -- "<done>" }'
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; print -rl -- "<match>"${^hits}; builtin compadd "$@"
}'
zpty -w z 'print "<ready"">"'
local out; local -a matches
while zpty -r z out; do [[ $out == *'<ready>'* ]] && break; done
zpty -n -w z "$3"$'\t'
while zpty -r z out; do
  out=${out//[$'\r\n']/}
  [[ $out == *'<done>'* ]] && break
  [[ $out == *'<match>'* ]] && matches+=(${out##*<match>})
done
zpty -d z
(( $#matches == 0 )) || print -rl -- ${(ou)matches}
)zsh";
    const Outcome outcome = RunProgram(
        "/usr/bin/timeout",
        {"30", "/usr/bin/zsh", "-f", "-c", script, "zsh",
         std::filesystem::path(ZSH_COMPLETION).parent_path().string(), at.folder.Path(), line});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, row.zsh.value_or(row.completions));
}

INSTANTIATE_TEST_SUITE_P(Table, ZshCompletion, ::testing::ValuesIn(kCompletionRows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BatchCommandProgress, oneLineRewrittenOnATerminalAndNothingOnAPipe) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";

    const Outcome shown = Batch({folders.good, output}, Err::Terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(TempFolder::Read(output) == EngineBytes(folders.good));
    EXPECT_EQ(shown.err.rfind("\rmodel 1 of 3: a.obj, ", 0), 0u) << shown.err;
    EXPECT_NE(shown.err.find(" written"), std::string::npos) << shown.err;
    // The header and the vertex section are written while the models are read.
    EXPECT_EQ(shown.err.find("; 0 bytes written"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.back(), '\n');
    // One line: the terminal gets no line end before the last.
    EXPECT_EQ(shown.err.find('\n'), shown.err.size() - 1) << shown.err;

    const Outcome failed = Batch({folders.bad, output}, Err::Terminal);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("b.obj, line 2: face \"f 1 2\""), std::string::npos);

    // Each of these characters takes two columns: the line is cut to the
    // terminal's 80 (its last left free) by them, or it would wrap and leave
    // its first row behind.
    std::string wide;
    for (int i = 0; i < 60; ++i) {
        wide += "\xE6\xA8\xA1";  // U+6A21
    }
    const std::string named = folders.root / (wide + ".obj");
    std::ofstream(named, std::ios::binary) << "v 1 2 3\n";
    const Outcome cut = Batch({"-o", output, named}, Err::Terminal);
    EXPECT_EQ(cut.status, 0);
    const std::string first = cut.err.substr(0, cut.err.find('\r', 1));
    const std::string shownBefore = "model 1 of 1: " + folders.root.Path() + "/";
    const size_t fits = (79 - shownBefore.size()) / 2;
    EXPECT_EQ(first, "\r" + shownBefore + wide.substr(0, fits * 3)) << cut.err;

    EXPECT_EQ(Batch({"--quiet", folders.good, output}, Err::Terminal).err, "");
    const Outcome piped = Batch({folders.good, output});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// For `inChild`: standard output is a pipe whose reader has gone, as `| head`
// leaves it once it has read what it wanted.
void ReaderGone() {
    int pipe[2];
    if (::pipe(pipe) == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], 1);
        ::close(pipe[1]);
    }
}

// A reader that leaves ends the command as it ends cat: by SIGPIPE, with no
// message; a model saved to a file is saved all the same.
TEST(BatchCommandStandardOutput, aReaderThatLeavesEndsItQuietlyAsItEndsCat) {
    Folders folders;
    const std::string output = folders.out + "/merged.obj";
    const int cat = RunProgram("/bin/cat", {"/etc/passwd"}, Err::Pipe, {}, ReaderGone).status;
    ASSERT_EQ(cat, 128 + SIGPIPE);
    struct Case {
        std::vector<std::string> args;
        int status;
        Output output;
    };
    const Case cases[] = {
        {{"{good}", "-"}, cat, Output::Kept},
        {{"--keep-all", "{good}"}, cat, Output::Kept},
        {{"--format=glb", "{good}"}, cat, Output::Kept},
        {{"--list", "{good}"}, cat, Output::Kept},
        {{"--help"}, cat, Output::Kept},
        {{"--version"}, cat, Output::Kept},
        {{"--json", "--stats", "{good}", "{out}"}, cat, Output::Merged},
        // Nothing for standard output: nothing fails.
        {{"--stats", "{good}", "{out}"}, 0, Output::Merged},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(Replaced(arg, folders, output));
        }
        SCOPED_TRACE(args[0]);
        std::ofstream(output, std::ios::binary) << kKept;
        const Outcome outcome = RunProgram(BATCH_PROGRAM, args, Err::Pipe, {}, ReaderGone);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err.find("tessmoor-merge: "), std::string::npos) << outcome.err;
        EXPECT_TRUE(TempFolder::Read(output) ==
                    (c.output == Output::Merged ? EngineBytes(folders.good) : kKept));
    }

    // A reader that stops midway, as `head -c 4096` does.
    TempFolder folder;
    folder.Write("big.obj", std::string(1 << 20, '#') + "\nv 1 2 3\n");
    const Outcome outcome = RunProgram(BATCH_PROGRAM, {folder.Path(), "-"}, Err::Pipe, 4096);
    EXPECT_EQ(outcome.status, cat);
    EXPECT_EQ(outcome.err, "");
}

// A GLB to standard output sets its binary aside in the temporary folder:
// one that is gone is named, as the user can mend it there.
TEST(BatchCommandStandardOutput, aTemporaryFolderThatIsGoneIsNamed) {
    Folders folders;
    const std::string gone = folders.root / "gone";
    const Outcome outcome = Batch({"-q", "--format=glb", folders.good}, Err::Pipe,
                                  [&] { ::setenv("TMPDIR", gone.c_str(), 1); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "tessmoor-merge: The model was not written to standard output: the temporary "
              "folder \"" +
                  gone + "\" cannot hold its scratch file: No such file or directory\n");
    EXPECT_EQ(outcome.out, "");
}

// Whatever goes to standard output, a write that fails ends in one line
// naming it and exit status 1, as coreutils do.
TEST(BatchCommandStandardOutput, aFullDiskIsAWriteErrorThatSaysSo) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    Folders folders;
    const std::vector<std::string> commands[] = {
        {"--help"}, {"--version"}, {"--list", folders.good}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const Outcome outcome =
            RunProgram(BATCH_PROGRAM, args, Err::Pipe, {}, OutputTo("/dev/full"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "tessmoor-merge: write error: No space left on device\n");
    }
    // The merged model says which output it was not written to, in either layout.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{folders.good, "-"},
          std::vector<std::string>{"--format=glb", folders.good}}) {
        const Outcome merged =
            RunProgram(BATCH_PROGRAM, args, Err::Pipe, {}, OutputTo("/dev/full"));
        EXPECT_EQ(merged.status, 1);
        EXPECT_EQ(merged.err,
                  "tessmoor-merge: The model was not written to standard output: No space left "
                  "on device\n");
    }
    // The --stats table that standard error does not take: the model is
    // saved, the --json document too, and the status tells the table's loss.
    const std::string output = folders.out + "/merged.obj";
    const std::string json = folders.out + "/summary.json";
    const Outcome table = Batch({"--stats", "--json=" + json, folders.good, output}, Err::Pipe,
                                [] { ::dup2(::open("/dev/full", O_WRONLY), 2); });
    EXPECT_EQ(table.status, 1);
    EXPECT_TRUE(TempFolder::Read(output) == EngineBytes(folders.good));
    EXPECT_EQ(TempFolder::Read(json).rfind("{\n  \"folder\": ", 0), 0u);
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

    // A write past the file-size limit fails as a full disk does.
    const Outcome limited = RunProgram(MERGE_FOLDER_PROGRAM, {folders.good, output}, Err::Pipe, {},
                                       [] { LimitFileSize(); });
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "The model was not saved to \"" + output + "\": File too large\n");
    EXPECT_EQ(TempFolder::Read(output), kKept);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders.out),
                            std::filesystem::directory_iterator()),
              1);
}

// The benchmarks' model generator: a usage, and numbers it cannot read
// refused rather than read as far as they go ("8x" as 8, "x" as 0).
TEST(GenerateModels, hasAUsageAndRefusesWhatIsNoNumber) {
    TempFolder folder;
    const Outcome help = RunProgram(GENERATE_MODELS_PROGRAM, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: generate-models FOLDER [COUNT [MEGABYTES [SEED]]]\n", 0), 0u);
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {folder.Path(), "8x"},
                                                 {folder.Path(), "0"},
                                                 {folder.Path(), "1", "x"},
                                                 {folder.Path(), "1", "0"},
                                                 {folder.Path(), "1", "1", "-1"},
                                                 {folder.Path(), "1", "1", "1", "extra"},
                                                 {"--bogus"}}) {
        const Outcome refused = RunProgram(GENERATE_MODELS_PROGRAM, args);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_EQ(refused.err.rfind("generate-models: ", 0), 0u) << refused.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    // The same arguments write the same bytes.
    EXPECT_EQ(RunProgram(GENERATE_MODELS_PROGRAM, {folder.Path(), "1", "0.01", "7"}).status, 0);
    const std::string first = TempFolder::Read(folder / "model00.obj");
    EXPECT_EQ(RunProgram(GENERATE_MODELS_PROGRAM, {folder.Path(), "1", "0.01", "7"}).status, 0);
    EXPECT_TRUE(TempFolder::Read(folder / "model00.obj") == first);
    EXPECT_GE(first.size(), 10000u);
}

// A 4,062-byte folder path and a 250-byte name pass the system's limit for one
// path together; the model is listed and merged all the same, by both
// programs, exactly as the same models merge from a short folder.
TEST(BatchCommandLongPaths, aModelPastThePathLimitIsListedAndMerged) {
    TempFolder root, shortFolder;
    testing::DeepFolder deep(root.Path(), 4062);
    ASSERT_EQ(deep.Path().size(), 4062u);
    const std::string longName = std::string(246, 'm') + ".obj";
    ASSERT_GT(deep.Path().size() + 1 + longName.size(), size_t{PATH_MAX});
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
          {longName, "v 5 5 5\nv 6 5 5\nv 5 6 5\nf -3 -2 -1\n"}}) {
        deep.Write(name, bytes);
        shortFolder.Write(name, bytes);
    }
    const Outcome listed = Batch({"--list", deep.Path()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "a.obj\n" + longName + "\n");
    EXPECT_EQ(listed.err, "");

    const std::string expected = EngineBytes(shortFolder.Path());
    for (const char* program : {BATCH_PROGRAM, MERGE_FOLDER_PROGRAM}) {
        SCOPED_TRACE(program);
        const std::string output = root / "merged.obj";
        std::vector<std::string> args{deep.Path(), output};
        if (std::string(program) == BATCH_PROGRAM) {
            args.insert(args.begin(), "-q");
        }
        const Outcome merged = RunProgram(program, args);
        EXPECT_EQ(merged.status, 0) << merged.err;
        EXPECT_TRUE(TempFolder::Read(output) == expected);
    }

    // An OUTPUT that the long folder lists through a link is known for the
    // same file there too, and left out.
    const std::string output = root / "linked.obj";
    std::ofstream(output, std::ios::binary) << kKept;
    const std::string linkName = std::string(246, 's') + ".obj";
    deep.Link(linkName, output);
    const Outcome merged = Batch({"-q", deep.Path(), output});
    EXPECT_EQ(merged.status, 0);
    EXPECT_EQ(merged.err,
              "tessmoor-merge: " + linkName + ": left out of the merge: it is the output file\n");
    EXPECT_TRUE(TempFolder::Read(output) == expected);
}

}  // namespace
}  // namespace tessmoor
