// SPDX-License-Identifier: MIT
// tessmoor-merge: the window's compile command for scripts and batch use.
//
// Lists FOLDER as the window's file list does, merges the listed models in
// that order through the same engine, and saves the document through the same
// save, so that the bytes written are the window's.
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
#include "platform/ProcessLimits.h"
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
    "       tessmoor-merge --list [-o OUTPUT] FOLDER\n"
    "       tessmoor-merge --keep-all [-o OUTPUT] FOLDER\n"
    "       tessmoor-merge [--keep-all] -o OUTPUT FILE...\n"
    "       tessmoor-merge [--format=glb|gltf] -o OUTPUT.glb|OUTPUT.gltf FOLDER|FILE...\n";

constexpr std::string_view kHelp =
    "Merges every model file of FOLDER into one Wavefront OBJ model, exactly as\n"
    "the Tessmoor window does, and saves it to OUTPUT. The models are the regular\n"
    "files whose names contain \".obj\" (ignoring case), hidden files left out,\n"
    "merged in the order of their names (ignoring case). OUTPUT is taken as\n"
    "given, without a suffix added; \"-\" writes to standard output.\n"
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
    "goes on. Without -o, the model goes to standard output and no library is\n"
    "written. FILE... names the models to merge, in that order, instead of a\n"
    "folder (a single folder operand is a folder).\n"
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
    "      --format=FORMAT    save as obj, glb (glTF binary) or gltf (glTF with its\n"
    "                         .bin); the default follows OUTPUT's suffix\n"
    "      --list             print the files that would be merged, in order, and exit\n"
    "      --vertex-indices-only\n"
    "                         merge faces whose references carry texture or normal\n"
    "                         indices (7/3/2, 7//2, 7/3) by keeping only the vertex\n"
    "                         index; without it such a face stops the merge\n"
    "      --stats            after the merge, print each model's vertices, faces and\n"
    "                         bytes and the totals with the time, on standard error\n"
    "      --json[=FILE]      the same as one JSON document, on standard error or in\n"
    "                         FILE (\"-\": standard output)\n"
    "  -q, --quiet            show no progress\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version, copyright and licence, and exit\n"
    "  --                     end of options: what follows is FOLDER and OUTPUT\n"
    "\n"
    "While it runs, one line on standard error shows the model being read and the\n"
    "bytes read and written, when standard error is a terminal. The output goes to\n"
    "a temporary file beside OUTPUT, which replaces OUTPUT only once it is complete\n"
    "and on disk: a failure never damages an existing file. An OUTPUT that is one\n"
    "of FOLDER's model files (the same file, links included) is left out of the\n"
    "merge, with a note; so is the --json FILE, which cannot be OUTPUT itself.\n"
    "\n"
    "Exit status:\n"
    "  0  the model was merged and saved (with --list: the list was printed)\n"
    "  1  the folder could not be listed or holds no model, a model could not be\n"
    "     merged, or the output could not be written; one line on standard error\n"
    "     says which and why, and OUTPUT is left as it was (unless the line says\n"
    "     that OUTPUT was replaced but its folder could not be synced, or that the\n"
    "     model was saved but the --json document was not); also when\n"
    "     the list, help or version cannot be written to standard output\n"
    "  2  the command line is wrong (an empty OUTPUT included)\n";

struct Request {
    std::vector<std::string> operands;
    std::optional<std::string> output;
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool list = false;
    bool stats = false;
    // --json: where the document goes; empty for standard error.
    std::optional<std::string> json;
    bool keepAll = false;
    std::string format;  // --format, empty when not given
    // glTF out (CheckOperands), from --format or OUTPUT's suffix.
    std::optional<GltfForm> gltf;
    MergeOptions options;
    // From the operands (CheckOperands): the folder, or the named model files.
    std::string folder;
    std::vector<std::string> files;
};

void Print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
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
                request.json = std::string(hasValue ? arg.substr(name.size() + 1) : "");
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
    return {};
}

// Whether the paths `a` and `b` name one file: the same path, the same file
// (links included), or the same name in the same folder for one not yet made.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    const std::optional<FileIdentity> fileA = IdentifyFile(a), fileB = IdentifyFile(b);
    if (fileA || fileB) {
        return fileA == fileB;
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
    if (format == "obj" || request.list) {
        return {};
    }
    if (request.options.vertexIndicesOnly) {
        return "option '--vertex-indices-only' is for OBJ output; glTF keeps every index";
    }
    if (format == "gltf" && output == "-") {
        return "a .gltf document cannot go to standard output, as its .bin needs a file; "
               "use --format=glb";
    }
    request.gltf = format == "glb" ? GltfForm::Binary : GltfForm::Separate;
    return {};
}

// Takes FOLDER and OUTPUT from the operands; returns the problem when they do
// not fit, empty when they do. The one place that says which operands a
// command line takes.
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
    // -o OUTPUT FILE...: named model files, merged in the order given.
    const bool oneFile = operands.size() == 1 && std::filesystem::exists(operands[0], unknown) &&
                         !isFolder(operands[0]);
    if (!request.list && request.output && (operands.size() > 1 || oneFile)) {
        for (const std::string& operand : operands) {
            if (isFolder(operand)) {
                return "a FOLDER is the only operand: '" + MergeError::Visible(operand) +
                       "' is a folder";
            }
        }
        request.files = operands;
    } else {
        // --list merges nothing, so it takes no OUTPUT operand; keeping
        // everything, a lone FOLDER goes to standard output.
        const bool lone =
            request.output || request.list ||
            ((request.keepAll || (!request.format.empty() && request.format != "obj")) &&
             operands.size() == 1);
        const size_t wanted = lone ? 1 : 2;
        if (operands.size() < wanted) {
            return "OUTPUT is missing";
        }
        if (operands.size() > wanted) {
            return "too many arguments: '" + MergeError::Visible(operands[wanted]) + "'";
        }
        request.folder = operands[0];
        if (!request.output && !request.list) {
            request.output = wanted == 2 ? operands[1] : "-";
        }
    }
    // Refused before the folder is read: the save could only fail at the end.
    if (request.output && request.output->empty()) {
        return "OUTPUT is empty";
    }
    if (const std::string problem = ChooseFormat(request); !problem.empty()) {
        return problem;
    }
    if (request.output == "-" && request.json == "-") {
        return "OUTPUT and the --json document cannot both go to standard output";
    }
    if ((request.stats || request.json) &&
        (request.keepAll || request.gltf || !request.files.empty())) {
        return "--stats and --json sum up a folder merged without --keep-all, to OBJ";
    }
    // Saved one after the other, the document would take the model's place.
    if (request.output && request.json && SameFile(*request.output, *request.json)) {
        return "OUTPUT and the --json document cannot be the same file";
    }
    return {};
}

// The kept model to standard output, as it is (no CR LF added).
void WriteToStandardOutput(const MergedDocument& document) {
    try {
        OutputFile out(OutputFile::ToStandardOutput{});
        document.Visit([&](std::string_view text) { out.Write(text); },
                       [&](uint64_t count) { out.WriteBlanks(count); });
        out.Close();
    } catch (const FileError& failure) {
        throw MergeError(MergeErrorKind::Save, failure.Reason());
    }
}

// The output OUTPUT is saved through: a file, or standard output for "-".
// Opened before the merge, so that an OUTPUT that cannot be saved (a folder,
// a device, a missing folder, a file without write permission) stops the
// command before anything is read rather than after all of it.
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

// Prints the help, the version or the list through `write`, which is given
// the standard output. A write that fails ends in one line naming it and exit
// status 1, as coreutils do: a script must not take a lost list for an empty one.
template <class Writer>
int PrintToStandardOutput(Writer&& write) {
    try {
        OutputFile out(OutputFile::ToStandardOutput{});
        write(out);
        out.Close();
        return 0;
    } catch (const FileError& failure) {
        Say("write error: " + failure.Reason());
        return 1;
    }
}

int ListModels(const std::vector<std::string>& names) {
    return PrintToStandardOutput([&](OutputFile& out) {
        for (const std::string& name : names) {
            out.Write(name);
            out.Write("\n");
        }
    });
}

// An OUTPUT saved inside FOLDER would be merged into itself on the next run:
// like an archiver meeting its own archive, the merge leaves it out and says so.
// `what` says which of the command's files `output` is.
void LeaveOutTheOutput(const std::string& folder, const std::string& output, std::string_view what,
                       std::vector<std::string>& names) {
    if (output.empty()) {
        return;
    }
    // Standard output sent to a file of FOLDER is the output all the same:
    // the merge would read what it has written so far.
    const std::optional<FileIdentity> target =
        output == "-" ? IdentifyStandardOutput() : IdentifyFile(output);
    if (!target) {
        return;
    }
    std::erase_if(names, [&](const std::string& name) {
        if (IdentifyFile(PathInFolder(folder, name)) != target) {
            return false;
        }
        Say(MergeError::Visible(name) + ": left out of the merge: it is " + std::string(what));
        return true;
    });
}

// Where the --json document is saved when it has its own file: opened before
// the merge, so that a FILE that cannot be made stops the command before
// OUTPUT is replaced.
std::unique_ptr<OutputFile> OpenJsonFile(const std::string& where) {
    if (where.empty() || where == "-") {
        return nullptr;
    }
    try {
        return std::make_unique<OutputFile>(where);
    } catch (const FileError& failure) {
        throw std::runtime_error("The --json document was not saved to \"" +
                                 MergeError::Visible(where) + "\": " + failure.Reason());
    }
}

// The --json document to standard error, standard output or its own file
// (`file`, from OpenJsonFile), the file written as atomically as the model.
// Written once the model is saved (`saved` says where), so a failure says so.
void WriteJson(const std::string& where, OutputFile* file, const std::string& json,
               const std::string& saved) {
    const std::string done =
        saved == "-" ? "The model was written to standard output, but "
                     : "The model was saved to \"" + MergeError::Visible(saved) + "\", but ";
    if (where.empty()) {
        Print(stderr, json);
        return;
    }
    if (where == "-") {
        Print(stdout, json);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw std::runtime_error(done +
                                     "the --json document was not written to standard "
                                     "output: " +
                                     SystemReason(errno));
        }
        return;
    }
    try {
        file->Write(json);
        file->Close();
    } catch (const FileError& failure) {
        throw std::runtime_error(done + "the --json document was not saved to \"" +
                                 MergeError::Visible(where) + "\": " + failure.Reason());
    }
}

// FOLDER's models, but for the command's own files (OUTPUT, the --json
// document) should FOLDER list them.
std::vector<std::string> ModelsToMerge(const Request& request, const std::string& output) {
    std::vector<std::string> names = ListSourceModels(request.folder);
    LeaveOutTheOutput(request.folder, output, "the output file", names);
    LeaveOutTheOutput(request.folder, request.json.value_or(""), "the --json document", names);
    return names;
}

// A merge of nothing would pass for a real result: exit status 1, saying so.
int SayNoModels(const std::string& folder) {
    Say(MergeError::Visible(folder) +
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

// --keep-all, and named model files: the models are the named files in
// their order, or the listing of the one folder operand.
int RunKeepingAll(const Request& request) {
    const std::string output = request.output.value_or("-");
    std::unique_ptr<TerminalProgress> progress;
    try {
        std::vector<std::string> paths = request.files;
        std::unique_ptr<FolderOpener> inFolder;
        if (paths.empty()) {
            const std::vector<std::string> names = ModelsToMerge(request, output);
            if (names.empty()) {
                return SayNoModels(request.folder);
            }
            for (const std::string& name : names) {
                paths.push_back(PathInFolder(request.folder, name));
            }
            inFolder = std::make_unique<FolderOpener>(request.folder);
        }
        SourceOpener& opener = inFolder ? *inFolder : FileSystemOpener();
        if (paths.size() > static_cast<size_t>(INT32_MAX)) {
            throw MergeError(MergeErrorKind::Overflow, "too many models");
        }
        const bool outputOnTerminal = output == "-" && console::IsTerminal(console::kOutput);
        if (!request.quiet && console::IsTerminal(console::kError) && !outputOnTerminal) {
            progress = std::make_unique<TerminalProgress>(console::kError, paths);
        }
        MergeObserver quiet;
        const auto pathOf = [&paths](int32_t index) {
            return paths.at(static_cast<size_t>(index));
        };
        const std::string target = output == "-" ? std::string() : output;
        if (request.gltf) {
            const std::vector<std::string> warnings = MergeAndSaveGltf(
                static_cast<int32_t>(paths.size()), pathOf, progress ? *progress : quiet, target,
                *request.gltf, opener, request.options);
            if (progress) {
                progress->Clear();
            }
            for (const std::string& warning : warnings) {
                Say(warning);
            }
            progress.reset();
        } else if (!request.keepAll) {
            const std::unique_ptr<OutputFile> file = OpenOutput(output);
            MergeAndSaveMergedDocument(static_cast<int32_t>(paths.size()), pathOf,
                                       progress ? *progress : quiet, *file, opener,
                                       request.options);
        } else if (target.empty()) {
            const KeptModel kept =
                MergeKeepingAll(static_cast<int32_t>(paths.size()), pathOf,
                                progress ? *progress : quiet, target, opener, request.options);
            if (progress) {
                progress->Clear();
            }
            for (const std::string& warning : kept.warnings) {
                Say(warning);
            }
            if (!kept.library.empty()) {
                Say("The material library is not written to standard output; give -o OUTPUT "
                    "to save it beside the model.");
            }
            progress.reset();
            WriteToStandardOutput(kept.model);
        } else {
            // Written while it is merged: the progress line shows the reading.
            const std::vector<std::string> warnings = MergeAndSaveKeepingAll(
                static_cast<int32_t>(paths.size()), pathOf, progress ? *progress : quiet, target,
                opener, request.options);
            if (progress) {
                progress->Clear();
            }
            for (const std::string& warning : warnings) {
                Say(warning);
            }
            progress.reset();
        }
        if (progress) {
            progress->Finish();
        }
        return 0;
    } catch (const std::exception&) {
        if (progress) {
            progress->Clear();
        }
        Say(FailureMessage());
    }
    return 1;
}

int Run(const Request& request) {
    const auto started = std::chrono::steady_clock::now();
    const std::string& folder = request.folder;
    const std::string output = request.output.value_or("");
    std::unique_ptr<TerminalProgress> progress;
    try {
        const std::vector<std::string> names = ModelsToMerge(request, output);
        if (request.list) {
            return ListModels(names);
        }
        if (names.empty()) {
            return SayNoModels(folder);
        }
        if (names.size() > static_cast<size_t>(INT32_MAX)) {
            throw MergeError(MergeErrorKind::Overflow, folder + " holds too many models");
        }
        // A document written onto the same terminal would bury the line.
        const bool outputOnTerminal = output == "-" && console::IsTerminal(console::kOutput);
        if (!request.quiet && console::IsTerminal(console::kError) && !outputOnTerminal) {
            progress = std::make_unique<TerminalProgress>(console::kError, names);
        }
        const std::unique_ptr<OutputFile> file = OpenOutput(output);
        const std::unique_ptr<OutputFile> jsonFile = OpenJsonFile(request.json.value_or(""));
        MergeObserver quiet;
        MergeObserver& shown = progress ? *progress : quiet;
        const bool summarize = request.stats || request.json;
        Summary summary(names, shown);
        FolderOpener opener(folder);
        // Written as it is merged: the document is never held whole.
        MergeAndSaveMergedDocument(static_cast<int32_t>(names.size()), PathsInFolder(folder, names),
                                   summarize ? summary : shown, *file, opener, request.options);
        if (progress) {
            progress->Finish();
            progress.reset();
        }
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
        summary.Saved(static_cast<uint64_t>(file->Position() - 1), taken.count());
        if (request.stats) {
            Print(stderr, summary.Table());
        }
        if (request.json) {
            WriteJson(*request.json, jsonFile.get(), summary.Json(folder, output), output);
        }
        return 0;
    } catch (const std::exception&) {
        if (progress) {
            progress->Clear();
        }
        Say(FailureMessage());
        SayWhatKeepsIt();
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareForLimits();
    console::PrepareStandardStreams();
    Request request;
    if (const std::string problem = Parse(CommandLineArguments(argc, argv), request);
        !problem.empty()) {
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
    if (!request.list && (request.keepAll || request.gltf || !request.files.empty())) {
        return RunKeepingAll(request);
    }
    return Run(request);
}
