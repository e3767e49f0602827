// SPDX-License-Identifier: MIT
// tessmoor-merge: the window's compile command for scripts and batch use.
//
// Lists FOLDER as the window's file list does (or takes the model files named),
// merges the models in that order through the same engine, and saves the
// document through the same save, so that the bytes written are the window's.
// Every command line runs one sequence (Compile): the models, the checks of
// the command's own files, the merge and save in the layout asked for, and the
// reports.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Summary.h"
#include "cli/TerminalProgress.h"
#include "merge/Gltf.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/FileListing.h"
#include "platform/ProcessLimits.h"
#include "platform/ReadAhead.h"
#include "tessmoor/Version.h"

namespace {

using namespace tessmoor;

constexpr std::string_view kProgram = "tessmoor-merge";

constexpr std::string_view kVersion =
    "tessmoor-merge " TESSMOOR_VERSION
    "\n"
    "Copyright (C) 2026 The Tessmoor developers.\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr std::string_view kUsage =
    "Usage: tessmoor-merge [OPTION]... FOLDER OUTPUT\n"
    "       tessmoor-merge [OPTION]... -o OUTPUT FOLDER\n"
    "       tessmoor-merge [OPTION]... -o OUTPUT FILE...\n"
    "       tessmoor-merge --keep-all [OPTION]... FOLDER\n"
    "       tessmoor-merge --keep-all --copy-textures [OPTION]... -o OUTPUT FOLDER|FILE...\n"
    "       tessmoor-merge --list [OPTION]... FOLDER [OUTPUT]\n"
    "       tessmoor-merge [--format=glb|gltf] -o OUTPUT.glb|OUTPUT.gltf FOLDER|FILE...\n";

constexpr std::string_view kHelp =
    "Merges every model file of FOLDER into one Wavefront OBJ model, exactly as\n"
    "the Tessmoor window does, and saves it to OUTPUT. The models are the regular\n"
    "files whose names contain \".obj\" (ignoring case), hidden files left out,\n"
    "merged in the order of their names (ignoring case). OUTPUT is taken as\n"
    "given, without a suffix added; \"-\" (or /dev/stdout on a pipe or a\n"
    "terminal) writes to standard output. With -o OUTPUT, FILE... names the\n"
    "models to merge, in that order, instead of a folder (a single folder\n"
    "operand is a folder).\n"
    "\n"
    "Kept: every vertex record (\"v ...\") exactly as it is, and every face record\n"
    "(\"f ...\"), renumbered so that it points at its own model's vertices; each\n"
    "model's faces follow a group line \"g object\" and its place in the list.\n"
    "Dropped: comments, normals (vn), texture coordinates (vt), groups, objects,\n"
    "materials and every other record.\n"
    "\n"
    "With --keep-all, every record is kept: vertices with their colours, texture\n"
    "coordinates, normals, parameter vertices, faces, lines and points (renumbered),\n"
    "smoothing groups and materials; each model becomes an object named after its\n"
    "file, with its own objects and groups as groups beneath it. The output is\n"
    "standard OBJ (one record a line, LF line ends), and the models' material\n"
    "libraries are saved as one library beside it (OUTPUT with \".mtl\" for its\n"
    "extension). A library that cannot be read is one warning line and the merge\n"
    "goes on. Without OUTPUT, the model goes to standard output and no library is\n"
    "written. With --copy-textures, the library's textures are copied into a folder\n"
    "beside OUTPUT (OUTPUT without its extension, with \"_textures\") and the\n"
    "library names the copies, so that the three move together.\n"
    "\n"
    "An OUTPUT ending in \".glb\" or \".gltf\" (or --format) is saved as glTF 2.0,\n"
    "keeping what --keep-all keeps: each model a node and a mesh named after its\n"
    "file, its own objects and groups child nodes, its materials, with their PNG\n"
    "and JPEG textures inside the file. A .gltf document has its binary beside it\n"
    "(OUTPUT with \".bin\" for its extension).\n"
    "\n"
    "Options:\n"
    "  -o, --output=OUTPUT    write the merged model to OUTPUT (\"-\": standard output)\n"
    "      --keep-all         keep everything (see above)\n"
    "      --copy-textures    with --keep-all and -o OUTPUT: copy every image the\n"
    "                         library names into OUTPUT_textures/ beside OUTPUT,\n"
    "                         saved with the model; a texture that is missing,\n"
    "                         no regular file or no image is one warning and not\n"
    "                         copied\n"
    "      --format=FORMAT    save as obj, glb (glTF binary) or gltf (glTF with its\n"
    "                         .bin); the default follows OUTPUT's suffix\n"
    "      --list             print the model files that the same command line\n"
    "                         without --list would merge, in order, and exit,\n"
    "                         writing nothing\n"
    "      --vertex-indices-only\n"
    "                         merge faces whose references carry texture or normal\n"
    "                         indices (7/3/2, 7//2, 7/3) by keeping only the vertex\n"
    "                         index; without it such a face stops the merge\n"
    "      --stats            after the merge, print each model's vertices, faces and\n"
    "                         bytes and the totals with the time, on standard error\n"
    "      --json[=FILE]      the same as one JSON document, on standard output (not\n"
    "                         when the model goes there) or saved to FILE\n"
    "  -q, --quiet            show no progress\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version, copyright and licence, and exit\n"
    "  --                     end of options: what follows are operands\n"
    "\n"
    "While it runs, one line on standard error shows the model being read and the\n"
    "bytes read and written, when standard error is a terminal. The output goes to\n"
    "a temporary file beside OUTPUT, which replaces OUTPUT only once it is complete\n"
    "and on disk: a failure never damages an existing file. An OUTPUT that is one\n"
    "of the models (the same file, links included) is left out of the merge, with\n"
    "a note; so are the --json FILE, which cannot be OUTPUT itself, and the\n"
    "library that --keep-all saves beside OUTPUT.\n"
    "\n"
    "Exit status:\n"
    "  0  the model was merged and saved (with --list: the list was printed)\n"
    "  1  the folder could not be listed or holds no model (with --list too), a\n"
    "     model could not be merged, or the output could not be written; one line\n"
    "     on standard error says which and why, and OUTPUT is left as it was\n"
    "     (unless the line says that OUTPUT was replaced but its folder could not\n"
    "     be synced, or that the model was saved but the --json document was\n"
    "     not); also when the list, help or version cannot be written to standard\n"
    "     output, or the --stats table to standard error\n"
    "  2  the command line is wrong (an empty OUTPUT included)\n"
    "When the reader of standard output goes away (as `| head` does), the command\n"
    "ends at once without a message, as cat does; a model saved to a file is saved\n"
    "all the same.\n";

// The layout of the merged model, and with it the save: chosen from the
// command line in one place (Parse), followed everywhere else.
enum class Layout {
    Window,    // the window's own layout, byte for byte
    Standard,  // standard OBJ keeping everything, with one material library
    Glb,       // glTF binary, its images inside
    Gltf,      // a .gltf document with its .bin beside it
};

struct Request {
    std::vector<std::string> operands;
    std::optional<std::string> output;
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool list = false;
    bool stats = false;
    // --json: where the document goes, "-" for standard output.
    std::optional<std::string> json;
    bool keepAll = false;
    bool copyTextures = false;
    std::string format;  // --format, empty when not given
    Layout layout = Layout::Window;
    MergeOptions options;
    // From the operands (CheckOperands): the folder, or the named model files.
    std::string folder;
    std::vector<std::string> files;
};

// Returns whether all of `text` was written; errno says why not.
bool Print(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

// A message of the program's own: one line on standard error, named.
void Say(std::string_view line) {
    Print(stderr, std::string(kProgram) + ": " + std::string(line) + "\n");
}

int UsageError(const std::string& problem) {
    Say(problem);
    Print(stderr, kUsage);
    Print(stderr, "Try 'tessmoor-merge --help' for more information.\n");
    return 2;
}

// What Compile returns when the reader of standard output has gone: main ends
// the process as a pipe's writer ends then (console::EndForGoneReader).
constexpr int kReaderGone = -1;

// Whether a write failed because standard output's reader has gone (EPIPE),
// as `| head` leaves a pipe: the failure's reason is the system's for it on
// every platform. Standard output is the only output that can be a pipe
// (OutputFile refuses one as a target).
bool ReaderGone(std::string_view reason) {
    return reason == SystemReason(EPIPE);
}

// Reads the command line into `request`; returns the problem, empty when
// there is none. Options may stand anywhere before "--".
std::string Parse(const std::vector<std::string>& args, Request& request) {
    const size_t argc = args.size();
    size_t i = 1;
    // OUTPUT of -o or --output: the rest of the argument, else the next one.
    const auto takeOutput = [&](std::string_view option, std::string_view rest,
                                bool inArgument) -> std::string {
        if (!inArgument && i + 1 >= argc) {
            return "option '" + std::string(option) + "' needs an OUTPUT";
        }
        if (request.output) {
            return "OUTPUT is given twice";
        }
        request.output = inArgument ? std::string(rest) : args[++i];
        return {};
    };
    // The options that take no value, by letter (0: none) and by name.
    struct Flag {
        char letter;
        std::string_view name;
        bool* value;
    };
    const Flag flags[] = {
        {'h', "--help", &request.help},
        {'V', "--version", &request.version},
        {'q', "--quiet", &request.quiet},
        {0, "--list", &request.list},
        {0, "--stats", &request.stats},
        {0, "--vertex-indices-only", &request.options.vertexIndicesOnly},
        {0, "--keep-all", &request.keepAll},
        {0, "--copy-textures", &request.copyTextures},
    };
    const auto find = [&](auto matches) -> bool* {
        for (const Flag& flag : flags) {
            if (matches(flag)) {
                return flag.value;
            }
        }
        return nullptr;
    };
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            request.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.substr(0, 2) == "--") {
            const std::string_view name = arg.substr(0, arg.find('='));
            const bool hasValue = name.size() != arg.size();
            if (name == "--output") {
                if (auto problem = takeOutput(name, arg.substr(name.size() + hasValue), hasValue);
                    !problem.empty()) {
                    return problem;
                }
                continue;
            }
            if (name == "--format") {
                request.format = hasValue ? std::string(arg.substr(name.size() + 1)) : "";
                if (request.format != "obj" && request.format != "glb" &&
                    request.format != "gltf") {
                    return "option '--format' takes obj, glb or gltf";
                }
                continue;
            }
            if (name == "--json") {
                if (hasValue && name.size() + 1 == arg.size()) {
                    return "option '--json=' needs a FILE";
                }
                request.json = std::string(hasValue ? arg.substr(name.size() + 1) : "-");
                continue;
            }
            bool* flag = find([&](const Flag& f) { return f.name == name; });
            if (flag == nullptr) {
                return "unknown option '" + MergeError::Visible(arg) + "'";
            }
            if (hasValue) {
                return "option '" + std::string(name) + "' takes no value";
            }
            *flag = true;
            continue;
        }
        // A group of short options, as in -qV; -o takes the rest or the next.
        for (size_t at = 1; at < arg.size(); ++at) {
            const char letter = arg[at];
            if (letter == 'o') {
                if (auto problem = takeOutput("-o", arg.substr(at + 1), at + 1 < arg.size());
                    !problem.empty()) {
                    return problem;
                }
                break;
            }
            bool* flag = find([&](const Flag& f) { return f.letter != 0 && f.letter == letter; });
            if (flag == nullptr) {
                return "unknown option '-" + MergeError::Visible(std::string_view(&letter, 1)) +
                       "'";
            }
            *flag = true;
        }
    }
    request.layout = request.keepAll ? Layout::Standard : Layout::Window;
    return {};
}

// `path` with the symbolic links at its end followed, as a save follows them
// to the file it replaces or makes: a link that leads to no file yet names
// the file that the save would make.
std::string FollowLinks(std::string path) {
    namespace fs = std::filesystem;
    std::error_code unknown;
    for (int hop = 0; hop < 40 && fs::is_symlink(path, unknown); ++hop) {
        const fs::path target = fs::read_symlink(path, unknown);
        if (unknown) {
            break;
        }
        path = target.is_absolute() ? target.string()
                                    : (fs::path(path).parent_path() / target).string();
    }
    return path;
}

// Whether the paths `a` and `b` name one file: the same path, the same file
// (links included), or the same name in the same folder for one not yet made
// (links that lead to it included).
bool SameFile(const std::string& givenA, const std::string& givenB) {
    if (givenA == givenB) {
        return true;
    }
    const std::optional<FileIdentity> fileA = IdentifyFile(givenA), fileB = IdentifyFile(givenB);
    if (fileA || fileB) {
        return fileA == fileB;
    }
    const std::string a = FollowLinks(givenA), b = FollowLinks(givenB);
    if (a == b) {
        return true;
    }
    const auto split = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::pair<std::string, std::string>{".", path}
                                          : std::pair<std::string, std::string>{
                                                path.substr(0, slash + 1), path.substr(slash + 1)};
    };
    const auto [folderA, nameA] = split(a);
    const auto [folderB, nameB] = split(b);
    const std::optional<FileIdentity> inA = IdentifyFile(folderA);
    return nameA == nameB && inA && inA == IdentifyFile(folderB);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// glTF out, from --format or else OUTPUT's suffix; the problem, if any.
std::string ChooseFormat(Request& request) {
    const std::string output = request.output.value_or("");
    std::string format = request.format;
    if (format.empty()) {
        format = EndsWith(output, ".glb") ? "glb" : EndsWith(output, ".gltf") ? "gltf" : "obj";
    }
    if (request.list && format != "obj") {
        // The list leaves out what that merge would: the layout's own files.
        request.layout = format == "glb" ? Layout::Glb : Layout::Gltf;
        return {};
    }
    if (format == "obj" || request.list) {
        if (request.copyTextures && !request.keepAll && !request.list) {
            return "option '--copy-textures' needs --keep-all: only keeping everything keeps "
                   "materials";
        }
        return {};
    }
    if (request.copyTextures) {
        return "option '--copy-textures' is for OBJ output: a glTF file holds its textures";
    }
    if (request.options.vertexIndicesOnly) {
        return "option '--vertex-indices-only' is for OBJ output; glTF keeps every index";
    }
    if (format == "gltf" && output == "-") {
        return "a .gltf document cannot go to standard output, as its .bin needs a file; "
               "use --format=glb";
    }
    request.layout = format == "glb" ? Layout::Glb : Layout::Gltf;
    return {};
}

// Takes FOLDER or the named files, and OUTPUT, from the operands; returns the
// problem when they do not fit, empty when they do. The one place that says
// which operands a command line takes; --list takes the same ones as the
// merge it previews, with OUTPUT optional, since it writes nothing.
std::string CheckOperands(Request& request) {
    const std::vector<std::string>& operands = request.operands;
    if (operands.empty()) {
        return "FOLDER is missing";
    }
    if (request.keepAll && request.options.vertexIndicesOnly) {
        return "options '--keep-all' and '--vertex-indices-only' exclude each other";
    }
    std::error_code unknown;
    const auto isFolder = [&](const std::string& operand) {
        return std::filesystem::is_directory(operand, unknown);
    };
    const auto isFile = [&](const std::string& operand) {
        return std::filesystem::exists(operand, unknown) && !isFolder(operand);
    };
    if (request.output && (operands.size() > 1 || isFile(operands[0]))) {
        // -o OUTPUT FILE...: named model files, merged in the order given.
        for (const std::string& operand : operands) {
            if (isFolder(operand)) {
                return "a FOLDER is the only operand: '" + MergeError::Visible(operand) +
                       "' is a folder";
            }
        }
        request.files = operands;
    } else {
        // FOLDER, then OUTPUT unless -o gave it. Keeping everything or to a
        // glTF binary, a lone FOLDER goes to standard output.
        const bool alone = request.keepAll || (!request.format.empty() && request.format != "obj");
        const size_t most = request.output ? 1 : 2;
        const size_t least = request.output || request.list || alone ? 1 : 2;
        // A pipe or a device is no model either: merging it by name would fail.
        if (isFile(operands[0]) && !std::filesystem::is_regular_file(operands[0], unknown)) {
            return "'" + MergeError::Visible(operands[0]) +
                   "' is neither a FOLDER nor a model file";
        }
        if (isFile(operands[0])) {
            return "'" + MergeError::Visible(operands[0]) +
                   "' is a file, not a FOLDER; to merge model files by name, give them after "
                   "-o OUTPUT (-o OUTPUT FILE...)";
        }
        if (operands.size() < least) {
            return "OUTPUT is missing";
        }
        if (operands.size() > most) {
            return "too many arguments: '" + MergeError::Visible(operands[most]) + "'";
        }
        request.folder = operands[0];
        if (!request.output && operands.size() == 2) {
            request.output = operands[1];
        } else if (!request.output && alone) {
            request.output = "-";
        }
    }
    return ChooseFormat(request);
}

// A name of standard output itself (/dev/stdout, /dev/fd/1) that is a pipe or
// a terminal, as OUTPUT or the --json FILE, is taken as "-": such a file
// cannot be replaced as a save replaces its target.
void TakeStandardOutputByName(std::optional<std::string>& target) {
    if (!target || *target == "-" || target->empty()) {
        return;
    }
    const std::optional<FileIdentity> standardOutput = IdentifyStandardOutput();
    std::error_code unknown;
    if (standardOutput && IdentifyFile(*target) == standardOutput &&
        !std::filesystem::is_regular_file(*target, unknown)) {
        target = "-";
    }
}

// The command's own files, checked before anything is read: each can be
// written, and none takes another's place. Returns the problem, empty when
// there is none. (Those among the models are left out later: LeaveOutTargets.)
std::string CheckTargets(const Request& request) {
    // Refused before the folder is read: the save could only fail at the end.
    if (request.output && request.output->empty()) {
        return "OUTPUT is empty";
    }
    // Its library takes the model's name with ".mtl": the two would be one file.
    if (request.keepAll && request.output && EndsInAnyCase(*request.output, ".mtl")) {
        return "OUTPUT '" + MergeError::Visible(*request.output) +
               "' ends in .mtl, as the material library beside it is named; name the model "
               "NAME.obj";
    }
    if (request.copyTextures && !request.list && request.output == "-") {
        return "option '--copy-textures' needs -o OUTPUT: the copies go into a folder beside "
               "it";
    }
    if (request.output == "-" && request.json == "-") {
        return "the model goes to standard output, so the --json document cannot: give "
               "--json=FILE";
    }
    // Saved one after the other, the document would take the model's or its
    // library's place.
    if (request.output && request.json && SameFile(*request.output, *request.json)) {
        return "OUTPUT and the --json document cannot be the same file";
    }
    // Standard output sent to OUTPUT (`> OUTPUT`) would write the document
    // into the file that the save then replaces.
    if (request.json == "-" && request.output && *request.output != "-" &&
        IdentifyStandardOutput() && IdentifyStandardOutput() == IdentifyFile(*request.output)) {
        return "standard output is OUTPUT, so the --json document cannot go there: give "
               "--json=FILE";
    }
    if (request.layout == Layout::Standard && request.output != "-" && request.json &&
        SameFile(LibraryPathFor(RealPath(*request.output)), *request.json)) {
        return "the --json document cannot be the material library saved beside OUTPUT";
    }
    // As compressors do: a binary on a terminal is noise, and its bytes may
    // act as the terminal's control sequences.
    if (request.layout == Layout::Glb && request.output == "-" &&
        console::IsTerminal(console::kOutput)) {
        return "a glTF binary is not written to a terminal; redirect standard output or give "
               "-o OUTPUT";
    }
    if (request.layout == Layout::Gltf && request.json && request.output &&
        SameFile(BinaryPathFor(*request.output), *request.json)) {
        return "the --json document cannot be the binary saved beside OUTPUT";
    }
    return {};
}

// Writes through `write`, which is given the standard output; returns the
// failure's reason, none when all of it was written.
template <class Writer>
std::optional<std::string> WriteToStandardOutput(Writer&& write) {
    try {
        OutputFile out(OutputFile::ToStandardOutput{});
        write(out);
        out.Close();
        return std::nullopt;
    } catch (const FileError& failure) {
        return failure.Reason();
    }
}

// Prints the help, the version or the list through `write`. A write that
// fails ends in one line naming it and exit status 1, as coreutils do: a
// script must not take a lost list for an empty one. A reader that has gone
// ends it quietly.
template <class Writer>
int PrintToStandardOutput(Writer&& write) {
    const std::optional<std::string> failure = WriteToStandardOutput(write);
    if (!failure) {
        return 0;
    }
    if (ReaderGone(*failure)) {
        return kReaderGone;
    }
    Say("write error: " + *failure);
    return 1;
}

// The models a command line merges, in order: the listing of its folder, or
// the files it names.
class Sources {
  public:
    explicit Sources(const Request& request) : folder_(request.folder), named_(request.files) {
        if (named_.empty()) {
            listing_.emplace(ListSourceFolder(folder_));
        }
    }

    // The models as the list and the reports name them: by their names in the
    // folder, or as given.
    const std::vector<std::string>& Names() const { return listing_ ? listing_->Names() : named_; }
    std::string PathOf(size_t index) const {
        return listing_ ? PathInFolder(folder_, Names().at(index)) : named_.at(index);
    }
    PathSource Paths() const {
        return [this](int32_t index) { return PathOf(static_cast<size_t>(index)); };
    }
    // A folder's models open through the folder, however long its path; the
    // models are read a few ahead of the merge. Made once the models are
    // known: after the command's own files are left out.
    SourceOpener& Opener() {
        if (!ahead_) {
            if (listing_) {
                inFolder_ = std::make_unique<FolderOpener>(folder_);
            }
            std::vector<std::string> paths;
            paths.reserve(Names().size());
            for (size_t i = 0; i < Names().size(); ++i) {
                paths.push_back(PathOf(i));
            }
            ahead_ = std::make_unique<ReadAheadOpener>(inFolder_ ? *inFolder_ : FileSystemOpener(),
                                                       std::move(paths));
        }
        return *ahead_;
    }
    // Whether the models are named one by one, else listed in Folder().
    bool Named() const { return !listing_; }
    const std::string& Folder() const { return folder_; }

    // Leaves the file at `target` ("-": standard output's) out of the models,
    // with a note saying that it is `what`. A folder's listing finds it
    // without looking at each model again.
    void LeaveOut(const std::string& target, std::string_view what) {
        std::vector<size_t> found;
        if (listing_) {
            found = target == "-" ? listing_->NamesOfStandardOutput() : listing_->NamesOf(target);
        } else if (const std::optional<FileIdentity> identity =
                       target == "-" ? IdentifyStandardOutput() : IdentifyFile(target)) {
            // Each named file is looked at once, however many targets there are.
            if (namedIdentities_.size() != named_.size()) {
                namedIdentities_.clear();
                for (const std::string& file : named_) {
                    namedIdentities_.push_back(IdentifyFile(file));
                }
            }
            for (size_t i = 0; i < named_.size(); ++i) {
                if (namedIdentities_[i] == identity) {
                    found.push_back(i);
                }
            }
        }
        for (const size_t i : found) {
            Say(MergeError::Visible(Names()[i]) + ": left out of the merge: it is " +
                std::string(what));
        }
        if (listing_) {
            listing_->Remove(found);
        }
        for (auto i = found.rbegin(); !listing_ && i != found.rend(); ++i) {
            named_.erase(named_.begin() + static_cast<std::ptrdiff_t>(*i));
            namedIdentities_.erase(namedIdentities_.begin() + static_cast<std::ptrdiff_t>(*i));
        }
    }

  private:
    std::string folder_;
    std::vector<std::string> named_;
    std::vector<std::optional<FileIdentity>> namedIdentities_;  // beside named_, once looked at
    std::optional<FolderListing> listing_;
    std::unique_ptr<FolderOpener> inFolder_;
    std::unique_ptr<ReadAheadOpener> ahead_;  // over inFolder_ or the file system
};

// The command's own files among its models, before anything is read or
// written. An OUTPUT among the models would be merged into itself on the next
// run: like an archiver meeting its own archive, the merge leaves it out and
// says so; the --json document too.
void LeaveOutTargets(const Request& request, Sources& sources) {
    if (request.output) {
        // Standard output sent to one of the models is the output all the
        // same: the merge would read what it has written so far.
        sources.LeaveOut(*request.output, "the output file");
    }
    if (request.json) {
        sources.LeaveOut(*request.json, "the --json document");
    }
    // Keeping everything, the library saved beside OUTPUT by the last run
    // (OUTPUT x.obj.1 has x.obj.mtl) would be merged as a model and replaced.
    if (request.layout == Layout::Standard && request.output && *request.output != "-") {
        sources.LeaveOut(LibraryPathFor(*request.output),
                         "the material library saved beside the output file");
    }
    // The same for a .gltf document's binary (x.obj.gltf has x.obj.bin).
    if (request.layout == Layout::Gltf && request.output && *request.output != "-") {
        sources.LeaveOut(BinaryPathFor(*request.output), "the binary saved beside the output file");
    }
}

int ListModels(const std::vector<std::string>& names) {
    return PrintToStandardOutput([&](OutputFile& out) {
        for (const std::string& name : names) {
            // As the messages show names: a control byte in one would act on
            // a terminal, and a line end would make two names of one.
            out.Write(MergeError::Visible(name));
            out.Write("\n");
        }
    });
}

// A merge of nothing would pass for a real result: exit status 1, saying so.
int SayNoModels(const Sources& sources) {
    Say(sources.Named() ? std::string("every named model is one of the command's own files")
                        : MergeError::Visible(sources.Folder()) +
                              ": holds no model to merge (no file whose name contains \".obj\")");
    return 1;
}

// After a failure, in its catch block: the way forward for a face refused for
// its texture or normal indices.
void SayWhatKeepsIt() {
    try {
        throw;
    } catch (const MergeError& error) {
        if (RefusedForTextureOrNormalIndices(error)) {
            Say("--keep-all merges such models, with their texture coordinates, normals and "
                "materials");
        }
    } catch (...) {
    }
}

// Whether the failure being handled, in its catch block, is a write to
// standard output whose reader has gone.
bool FailedForGoneReader() {
    try {
        throw;
    } catch (const MergeError& error) {
        return error.Kind() == MergeErrorKind::Save && error.File().empty() &&
               ReaderGone(error.Reason());
    } catch (...) {
        return false;
    }
}

// The --json document's own file: opened before the merge, so that a FILE
// that cannot be made stops the command before OUTPUT is replaced.
std::unique_ptr<OutputFile> OpenJsonFile(const std::optional<std::string>& where) {
    if (!where || *where == "-") {
        return nullptr;
    }
    try {
        return std::make_unique<OutputFile>(*where);
    } catch (const FileError& failure) {
        throw std::runtime_error("The --json document was not saved to \"" +
                                 MergeError::Visible(*where) + "\": " + failure.Reason());
    }
}

// The output the window's layout is saved through: a file, or standard
// output for "-". Opened before the merge, so that an OUTPUT that cannot be
// saved (a folder, a device, a missing folder, a file without write
// permission) stops the command before anything is read rather than after all
// of it. (Keeping everything, the save opens its model and library itself
// before the first read.)
std::unique_ptr<OutputFile> OpenOutput(const std::string& output) {
    if (output == "-") {
        return std::make_unique<OutputFile>(OutputFile::ToStandardOutput{});
    }
    try {
        return std::make_unique<OutputFile>(output);
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::Save, failure.Reason());
        error.SetFile(output);
        throw error;
    }
}

// The kept model to standard output as it is merged, telling the bytes
// written as a save does.
class StandardOutputSink final : public KeptSink {
  public:
    explicit StandardOutputSink(MergeObserver& observer) : observer_(observer) {}
    void Put(const MergedDocument& piece) override {
        Write([&] {
            piece.Visit([&](std::string_view text) { out_.Write(text); },
                        [&](uint64_t count) { out_.WriteBlanks(count); });
        });
    }
    void Put(std::string_view piece) override {
        Write([&] { out_.Write(piece); });
    }
    void Close() {
        Write([&] { out_.Close(); });
    }

  private:
    template <class Writing>
    void Write(Writing&& writing) {
        try {
            writing();
        } catch (const FileError& failure) {
            throw MergeError(MergeErrorKind::Save, failure.Reason());
        }
        observer_.BytesWritten(out_.Position() - 1);
    }

    MergeObserver& observer_;
    OutputFile out_{OutputFile::ToStandardOutput{}};
};

// Merges the models in the request's layout and saves the result to OUTPUT,
// as the merge goes; the observer hears of the reading and the writing.
// Returns the warnings to show once it is done.
std::vector<std::string> MergeAndSave(const Request& request, Sources& sources, Summary& observer) {
    const std::string& output = *request.output;
    const auto count = static_cast<int32_t>(sources.Names().size());
    switch (request.layout) {
        case Layout::Window: {
            const std::unique_ptr<OutputFile> file = OpenOutput(output);
            // Written as it is merged: the document is never held whole.
            MergeAndSaveMergedDocument(count, sources.Paths(), observer, *file, sources.Opener(),
                                       request.options);
            return {};
        }
        case Layout::Standard: {
            if (output != "-" && request.copyTextures) {
                std::vector<TextureCopy> copies;
                std::vector<std::string> warnings = MergeAndSaveKeepingAll(
                    count, sources.Paths(), observer, output, sources.Opener(), request.options,
                    Textures::Copied, &copies);
                observer.Copied(std::move(copies));
                return warnings;
            }
            if (output != "-") {
                return MergeAndSaveKeepingAll(count, sources.Paths(), observer, output,
                                              sources.Opener(), request.options);
            }
            StandardOutputSink sink(observer);
            KeptModel kept = MergeKeepingAll(count, sources.Paths(), observer, std::string(),
                                             sources.Opener(), request.options, &sink);
            sink.Close();
            if (!kept.library.empty()) {
                kept.warnings.push_back(
                    "The material library is not written to standard output; give -o OUTPUT "
                    "to save it beside the model.");
            }
            return std::move(kept.warnings);
        }
        case Layout::Glb:
        case Layout::Gltf:
            return MergeAndSaveGltf(
                count, sources.Paths(), observer, output == "-" ? std::string() : output,
                request.layout == Layout::Glb ? GltfForm::Binary : GltfForm::Separate,
                sources.Opener(), request.options);
    }
    return {};
}

// What the command tells once the model is saved, on request: the table on
// standard error, the JSON document on standard output or in its own file
// (`jsonFile`, from OpenJsonFile), that file written as atomically as the
// model. A failure says that the model was saved all the same.
int Report(const Request& request, const Summary& summary, OutputFile* jsonFile) {
    int status = 0;
    if (request.stats && !Print(stderr, summary.Table())) {
        // A script that keeps the table (2>FILE) must not take a lost one for
        // a written one; no message can go where the table did not. A
        // standard error closed (2>&-) was closed to drop what comes there.
        if (errno == EPIPE) {
            return kReaderGone;
        }
        status = errno == EBADF ? 0 : 1;
    }
    if (!request.json) {
        return status;
    }
    const std::string& output = *request.output;
    const std::string json = summary.Json(request.folder, output);
    const std::string saved =
        output == "-" ? "The model was written to standard output, but "
                      : "The model was saved to \"" + MergeError::Visible(output) + "\", but ";
    if (jsonFile == nullptr) {
        const std::optional<std::string> failure =
            WriteToStandardOutput([&](OutputFile& out) { out.Write(json); });
        if (failure && ReaderGone(*failure)) {
            return kReaderGone;
        }
        if (failure) {
            Say(saved + "the --json document was not written to standard output: " + *failure);
            return 1;
        }
        return status;
    }
    try {
        jsonFile->Write(json);
        jsonFile->Close();
    } catch (const FileError& failure) {
        Say(saved + "the --json document was not saved to \"" + MergeError::Visible(*request.json) +
            "\": " + failure.Reason());
        return 1;
    }
    return status;
}

// The one compile sequence of every command line: the models, the checks of
// the command's own files, then the list, or the merge and save in the layout
// asked for and the reports.
int Compile(const Request& request) {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<TerminalProgress> progress;
    try {
        Sources sources(request);
        LeaveOutTargets(request, sources);
        // Before the list: a preview of nothing would pass for a merge that
        // works, where the merge itself fails.
        if (sources.Names().empty()) {
            return SayNoModels(sources);
        }
        if (request.list) {
            return ListModels(sources.Names());
        }
        if (sources.Names().size() > static_cast<size_t>(INT32_MAX)) {
            throw MergeError(MergeErrorKind::Overflow, "too many models");
        }
        // A document written onto the same terminal would bury the line.
        const bool outputOnTerminal =
            request.output == "-" && console::IsTerminal(console::kOutput);
        if (!request.quiet && console::IsTerminal(console::kError) && !outputOnTerminal) {
            progress = std::make_unique<TerminalProgress>(console::kError, sources.Names());
        }
        const std::unique_ptr<OutputFile> jsonFile = OpenJsonFile(request.json);
        MergeObserver quiet;
        Summary summary(sources.Names(), progress ? *progress : quiet);
        const std::vector<std::string> warnings = MergeAndSave(request, sources, summary);
        if (progress) {
            if (!warnings.empty()) {
                progress->Clear();
            }
            for (const std::string& warning : warnings) {
                Say(warning);
            }
            progress->Finish();
            progress.reset();
        } else {
            for (const std::string& warning : warnings) {
                Say(warning);
            }
        }
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
        summary.Saved(taken.count());
        return Report(request, summary, jsonFile.get());
    } catch (const std::exception&) {
        if (progress) {
            progress->Clear();
        }
        if (FailedForGoneReader()) {
            return kReaderGone;
        }
        Say(FailureMessage());
        SayWhatKeepsIt();
    }
    return 1;
}

int Run(const std::vector<std::string>& args) {
    Request request;
    if (const std::string problem = Parse(args, request); !problem.empty()) {
        return UsageError(problem);
    }
    if (request.help) {
        return PrintToStandardOutput([](OutputFile& out) {
            out.Write(kUsage);
            out.Write("\n");
            out.Write(kHelp);
        });
    }
    if (request.version) {
        return PrintToStandardOutput([](OutputFile& out) { out.Write(kVersion); });
    }
    if (const std::string problem = CheckOperands(request); !problem.empty()) {
        return UsageError(problem);
    }
    TakeStandardOutputByName(request.output);
    TakeStandardOutputByName(request.json);
    if (const std::string problem = CheckTargets(request); !problem.empty()) {
        return UsageError(problem);
    }
    return Compile(request);
}

}  // namespace

int main(int argc, char** argv) {
    PrepareForLimits();
    console::PrepareStandardStreams();
    const int status = Run(CommandLineArguments(argc, argv));
    return status == kReaderGone ? console::EndForGoneReader() : status;
}
