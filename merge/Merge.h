// SPDX-License-Identifier: MIT
// The merge engine's front door: OBJ source models in, one merged model
// document out, and its save. Its inner parts are in MergeInternals.h.
//
// Plain C++ with no UI types; it reaches files only through the file layer
// (platform/RecordReader.h, OutputFile.h, FileListing.h) and holds its text as
// model LeanText. Every failure is thrown as a MergeError, which carries
// what a user needs to fix the input and formats it in one place.
//
// The merged model document, byte for byte:
//   "# Produced by Dastrel's Corvellan" CR LF
//   for each source model k: its vertex block, CR LF
//   for each source model k: "g object" k CR LF, its face block, CR LF
//   CR LF
// A block joins the model's L + 1 slots (L = its length in bytes) with one
// blank between neighbours, so slot j stands after exactly j blanks and the
// block holds exactly L blanks besides its kept records. A filled vertex slot is
// a vertex record ("v " ...) as read plus CR LF; a filled face slot is a face
// record ("f " ...) renumbered by RenumberFaceRecord plus CR LF.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/LeanText.h"
#include "model/Mesh.h"
#include "platform/FileListing.h"
#include "platform/OutputFile.h"
#include "platform/RecordReader.h"

namespace tessmoor {

// ---------------------------------------------------------------------------
// Failures

enum class MergeErrorKind {
    Conversion,  // a vertex reference that is not a whole number
    OutOfRange,  // a face with fewer than three references; a relative
                 // reference before the model's first vertex
    Overflow,    // a number that leaves the signed 32-bit range
    Path,        // the caller's path source failed
    List,        // the folder of the source models could not be listed
    Open,        // a source model could not be opened
    Read,        // a source model could not be read
    Save,        // the output could not be written
    Encoding,    // a source model is UTF-16 or UTF-32 text, not UTF-8
    Unsynced,    // the output replaced the old file, but its folder could not
                 // be synced, so a crash may still bring the old file back
};

class MergeError : public std::exception {
  public:
    MergeError(MergeErrorKind kind, std::string reason);

    MergeErrorKind Kind() const { return kind_; }
    // Why it failed, in plain words, without the place.
    const std::string& Reason() const { return reason_; }
    // The path of the file concerned, empty when not known yet.
    const std::string& File() const { return file_; }
    // 1-based line of the record concerned, 0 when no record is concerned.
    int64_t Line() const { return line_; }
    // The record as the message quotes it (see Shown); a record of any size
    // costs the error no more than that.
    const std::string& Record() const { return record_; }

    void SetFile(std::string path);
    void SetRecord(int64_t line, std::string_view record);

    // Text from a model or a disk as a message shows it: tabs as \t, other
    // control bytes, the C1 controls' UTF-8 bytes and bytes that are not
    // UTF-8 as \xNN, so that a message stays one readable line that a
    // terminal shows as text.
    static std::string Visible(std::string_view text);
    // A record or field as a message quotes it: Visible, and cut to about 80
    // characters, marked "...", so that a huge field makes a short message.
    static std::string Shown(std::string_view text);

    // The one-line message for the user, for example:
    //   spider.obj, line 1203: face "f 1/1/1 2/2/2 3/3/3": vertex reference
    //   "1/1/1" is not a whole number (texture and normal indices are not
    //   supported)
    //   /home/me/models/spider.obj is UTF-16 text; save it as UTF-8
    // Record failures name the file by its name; list, open, read, encoding
    // and save failures by the full path, an empty one as "". Names are shown
    // as Visible shows text.
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    void Format();

    MergeErrorKind kind_;
    std::string reason_;
    std::string file_;
    int64_t line_ = 0;
    std::string_view recordKind_;
    std::string record_;
    std::string message_;
};

// Whether the merge refused a face for its texture or normal indices, which
// the keep-everything merge takes; the reason of such a refusal says this.
inline constexpr std::string_view kIndicesNotSupported =
    "texture and normal indices are not supported";
bool RefusedForTextureOrNormalIndices(const MergeError& error);

// The one line for a merge that ran out of memory.
inline constexpr std::string_view kOutOfMemoryMessage =
    "There is not enough memory to merge these models.";

// The message for the user of the failure being handled: call it in a catch
// block. A MergeError gives its Message(); running out of memory, a size past
// what can be allocated and a thread that cannot be started give
// kOutOfMemoryMessage; any other exception its what().
std::string FailureMessage();

// ---------------------------------------------------------------------------
// The document and the choices

// The merged model document and its parts are lean text: blank runs counted,
// storage shared between the parts and the whole.
using MergedDocument = LeanText;

// Choices a caller may make beyond the window's fixed rules; the defaults are
// the window's.
struct MergeOptions {
    // Threads that share the work: 0 for as many as this process may run on
    // at once; 1 for the calling thread alone; more for worker threads that
    // lay the records out beside the calling thread, which reads. The
    // observer hears of the records a task of input at a time (at least once
    // per task and always at the model's last byte), on the calling thread.
    int threads = 0;
    // Bytes of input handed to a thread at a time; small models share one.
    size_t chunkBytes = size_t{1} << 20;
    // A face reference with texture or normal parts ("7/3/2", "7//2", "7/3")
    // keeps only its vertex index, renumbered like any reference, instead of
    // being refused. The merged document holds no texture coordinates or
    // normals, so nothing it keeps is lost.
    bool vertexIndicesOnly = false;
    // When set, the merge also fills this mesh with the positions and faces it
    // lays out, one part per source model (MergeGeometry.h); it holds the
    // finished mesh once the merge returns and is of no use after a failure.
    Mesh* geometry = nullptr;
};

// Threads this process may run on at once (its CPU affinity), at least 1: what
// MergeOptions::threads = 0 takes.
int MachineThreads();

// ---------------------------------------------------------------------------
// Operations

// The header line of every merged model document, CR LF included.
inline constexpr std::string_view kHeaderLine = "# Produced by Dastrel's Corvellan\r\n";

// Gives the full path of the source model with a list index. Asked once per
// model, in list order, just before the model is opened. May throw; a
// MergeError passes through as it is, anything else becomes a Path failure.
using PathSource = std::function<std::string(int32_t listIndex)>;

// The caller's progress display, for the reading and the writing alike. For
// each model in turn: ModelStarting (after its path was obtained, before it is
// opened), ModelOpened (with L), then RecordRead with the model's bytes
// consumed after each task of its records, and ModelMerged with the model's
// vertex and face records once its last record is laid out. A save tells
// SaveOpened once its output is open, before anything is written (the merge
// that saves as it goes: once its models are read, see
// MergeAndSaveMergedDocument), then BytesWritten every few megabytes and once
// when the whole saved form is written and the output complete.
class MergeObserver {
  public:
    virtual ~MergeObserver() = default;
    virtual void ModelStarting(int32_t /*listIndex*/) {}
    virtual void ModelOpened(int64_t /*length*/) {}
    virtual void RecordRead(int64_t /*consumed*/) {}
    virtual void ModelMerged(int64_t /*vertices*/, int64_t /*faces*/) {}
    // `size`: the document's bytes (its saved form has CR LF more), -1 when
    // it is not known before it is written; `position`: the output's.
    virtual void SaveOpened(int64_t /*size*/, int64_t /*position*/) {}
    // The bytes of the saved form written so far.
    virtual void BytesWritten(int64_t /*written*/) {}
};

// An observer that shows nothing.
inline MergeObserver& NoProgress() {
    static MergeObserver none;
    return none;
}

// Merges `modelCount` source models in list order and returns the merged model
// document. Each model is opened through `opener`, read to its end, closed (on
// every path, failures included) and laid out as the document above shows. At most one model is
// open at a time; paths are asked for in list order, each just before its model is opened, and the
// observer is told on the calling thread, in list order. Throws MergeError,
// with the file set, for the first failure in list and line order: Path,
// Open, Read, or the scan's failures; nothing of a failed merge is returned.
MergedDocument MergeSourceModels(int32_t modelCount, const PathSource& pathSource,
                                 MergeObserver& observer, SourceOpener& opener = FileSystemOpener(),
                                 const MergeOptions& options = {});

// Writes the saved form, the document followed by CR LF, to `path`
// atomically (platform OutputFile): on any failure an existing file of that
// name stays exactly as it was and no temporary file is left. The observer
// hears SaveOpened and BytesWritten. Throws MergeError of kind Save.
void SaveMergedDocument(const std::string& path, const MergedDocument& document,
                        MergeObserver& observer = NoProgress());
// The same through an output that is already open: a file (also the seam for
// fault tests) or standard output, whose failures are Save failures without a
// file.
void SaveMergedDocument(OutputFile& output, const MergedDocument& document,
                        MergeObserver& observer = NoProgress());

// Merges as MergeSourceModels does and saves the saved form as
// SaveMergedDocument does, at once: the document goes to `output` as the
// merge lays it out and is never held whole, so the memory the two take is
// bounded whatever the input (the models' lines themselves aside).
//   - The vertex section comes before every face. The merge writes the
//     header and the vertex section as it goes and holds the group section
//     back: in memory while its storage stays within `heldBytes`, past that
//     in a scratch file beside the output (no name on disk; in the
//     temporary folder for standard output), then writes it. Each model is
//     opened and read once.
//   - SaveOpened, with size -1, comes once the models are read, and
//     BytesWritten all along.
//   - The output is closed (a file synced and renamed into place) only once
//     all of it is written; on any failure it is not, and a file of that
//     name keeps its old bytes.
// `output` is open and at its first byte. Throws MergeError: the merge's
// failures, Save for the output's and the scratch file's (as
// SaveMergedDocument, naming the output).
inline constexpr uint64_t kHeldGroupBytes = uint64_t{32} << 20;
void MergeAndSaveMergedDocument(int32_t modelCount, const PathSource& pathSource,
                                MergeObserver& observer, OutputFile& output,
                                SourceOpener& opener = FileSystemOpener(),
                                const MergeOptions& options = {},
                                uint64_t heldBytes = kHeldGroupBytes);

// The names of model files, as the file list and the listing match them
// (MatchesPattern): every name that holds ".obj" in any case ("a.obj",
// "a.OBJ", "a.obj.bak").
inline constexpr std::string_view kModelPattern = "*.obj*";

// Lists the model files of a folder as the file list shows them, in order, as
// the bytes the file system holds. Throws MergeError of kind List when the
// folder cannot be read: a merge of nothing would pass for a real result.
// ListSourceFolder keeps what the listing learnt of each file, to find the
// command's own files among them (FolderListing::NamesOf).
inline FolderListing ListSourceFolder(const std::string& folder) {
    try {
        return FolderListing(folder, kModelPattern);
    } catch (const FileError& failure) {
        MergeError error(MergeErrorKind::List, failure.Reason());
        error.SetFile(folder);
        throw error;
    }
}
inline std::vector<std::string> ListSourceModels(const std::string& folder) {
    return ListSourceFolder(folder).TakeNames();
}

// The path source of the models `names` listed in `folder` (PathInFolder);
// `names` must outlive it.
inline PathSource PathsInFolder(std::string folder, const std::vector<std::string>& names) {
    return [folder = std::move(folder), &names](int32_t listIndex) {
        return PathInFolder(folder, names.at(static_cast<size_t>(listIndex)));
    };
}

}  // namespace tessmoor
