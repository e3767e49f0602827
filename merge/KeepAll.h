// SPDX-License-Identifier: MIT
// The keep-everything merge: every source model's texture coordinates,
// normals, parameter vertices, lines, points, groups and materials kept, in
// standard OBJ that other readers open.
//
// The merged model, byte for byte:
//   "# Produced by Dastrel's Corvellan" LF
//   for each source model: "o " and its file name LF, then its records
// with, when it is merged for a file, "mtllib NAME.mtl" LF after the first
// line, before every record (readers look materials up where they are used).
// A record is one line ended by LF: its keyword and fields joined by one blank,
// with no comment. References (f, l, p) are shifted by the records of their
// kind (v, vt, vn) in all earlier models, relative ones resolved first; a
// model's own "o" and "g" names become "g" groups beneath its object; "usemtl"
// names follow the merged library's names (the empty name as "unnamed"), and
// before a model's first element
// "usemtl none" and "s off" undo what earlier models left set, unless the model
// sets its own first; mtllib records are left out. The library holds every
// material of every source's libraries once (their material statements only,
// MaterialLibrary.h); two materials of one name but different content get
// distinct names, and texture paths are rewritten from the real folders, links
// resolved, to reach the same images from the output's real folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Merge.h"

namespace tessmoor {

// Where the merged model goes as it is put together, piece by piece in order.
class KeptSink {
  public:
    virtual ~KeptSink() = default;
    virtual void Put(const MergedDocument& piece) = 0;
    virtual void Put(std::string_view piece) = 0;
    // Storage for a piece of about `bytes` to be Put: a sink that writes as
    // it goes may give that of pieces it has written.
    virtual std::string Room(size_t bytes) {
        std::string room;
        room.reserve(bytes);
        return room;
    }
};

// Where the merged library's textures are: where the sources have them (its
// paths rewritten to reach them from the output's folder), or copied into a
// folder beside the model (TexturesFolderFor) that the library names, so that
// the model, its library and the folder move together.
enum class Textures { InPlace, Copied };

// A texture to copy: the file it is read from and the copy's path.
struct TextureCopy {
    std::string source;
    std::string target;
};

struct KeptModel {
    MergedDocument model;
    // The material library's text; empty when no source material was read.
    std::string library;
    // True when the model names its library (it was merged for a file, not
    // for standard output): its save writes the library, empty or not.
    bool namesLibrary = false;
    // One line for each material library that could not be read, and, with
    // copied textures, for each texture not copied; the merge went on without it.
    std::vector<std::string> warnings;
    // With copied textures: their folder (made by the save when it is
    // missing) and the copies to write, each file once; none for InPlace.
    std::string texturesFolder;
    std::vector<TextureCopy> textures;
};

// Merges `modelCount` source models in list order, keeping everything (see
// above). `outputPath` is where the model will be saved: the library's name
// and the texture paths are made for the file it leads to, links followed;
// a source library that the merged library or the model would replace is
// refused (MergeError of kind Save, naming both). Paths, the opener, the observer and
// options.threads, options.chunkBytes and options.geometry work as for
// MergeSourceModels (options.vertexIndicesOnly does not apply); the geometry
// also holds the sources' normals where every face names them
// (KeepAllGeometry.h). Material libraries are opened
// through `opener` relative to their model's folder. Throws MergeError with
// file, line and record: Conversion for a reference that is not of the
// record's form or a record with references this merge cannot renumber (free-
// form curves and surfaces), OutOfRange for a reference outside its model's
// records read so far, Overflow past 64 bits, and Path, Open and Read as the
// default merge does.
// With a sink, the model goes to the sink as it is merged and the model
// returned is empty; what the sink throws passes through.
// With Textures::Copied (for a file only), every texture the library names
// that is an image (by its signature) is to be copied: the library names the
// copy, and the model returned lists the copies for its save. A texture that
// is missing, no regular file or no image is not copied: the library names
// it where it is, with one warning. One that is there but cannot be read
// stops the merge (MergeError of kind Save).
KeptModel MergeKeepingAll(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                          const std::string& outputPath, SourceOpener& opener = FileSystemOpener(),
                          const MergeOptions& options = {}, KeptSink* sink = nullptr,
                          Textures textures = Textures::InPlace);

// The folder that copied textures go to, beside the file `modelPath` leads
// to: its name without the last extension, with "_textures"
// ("a/castle.obj" -> "a/castle_textures"), blanks and what else a texture's
// copy would not keep in its name made '_' (CopyName).
std::string TexturesFolderFor(const std::string& modelPath);

// Whether `name` ends in `suffix`, given in lower case, in any case
// (".mtl", ".tga").
bool EndsInAnyCase(std::string_view name, std::string_view suffix);

// The material library's path beside a model: its name with the last
// extension replaced by ".mtl" ("a/x.obj" -> "a/x.mtl"), ".mtl" added when it
// has none, blanks and control characters made '_' ("a/my x.obj" ->
// "a/my_x.mtl").
std::string LibraryPathFor(const std::string& modelPath);

// The file name that the model's "mtllib" line names (LibraryPathFor's name).
std::string LibraryNameFor(const std::string& modelPath);

// Saves the model (LF line ends as it is, nothing added) to `path` and, when
// it names one, its library beside the file that `path` leads to
// (LibraryPathFor of its RealPath), each atomically as SaveMergedDocument
// saves and together: the model, its library and the copies of its textures
// (read through `opener`, their folder made when missing) are written and
// synced under temporary names and checked before any is renamed, so that a
// failure up to the renames leaves every old file as it was, no temporary
// and no new folder. The observer hears of the model's writing as for
// SaveMergedDocument. Throws MergeError of kind Save, or Unsynced when all
// are in place but a folder's sync failed.
void SaveKeptModel(const std::string& path, const KeptModel& kept,
                   MergeObserver& observer = NoProgress(),
                   SourceOpener& opener = FileSystemOpener());

// Merges as MergeKeepingAll and saves as SaveKeptModel at once: the model is
// written while it is merged, so that neither waits for the other and the
// merged model is never held whole. On any failure, of the merge or the save,
// the old model and library stay as they were. The observer hears of the
// reading as for MergeKeepingAll and of the writing as for SaveMergedDocument,
// SaveOpened (size -1) once the models are read. With Textures::Copied, the
// textures are copied as MergeKeepingAll says and saved with the model and
// its library, and `copies`, when given, is set to the copies written
// (each texture's path and its copy's, in the order the library names them).
// Returns the warnings.
std::vector<std::string> MergeAndSaveKeepingAll(int32_t modelCount, const PathSource& pathSource,
                                                MergeObserver& observer, const std::string& path,
                                                SourceOpener& opener = FileSystemOpener(),
                                                const MergeOptions& options = {},
                                                Textures textures = Textures::InPlace,
                                                std::vector<TextureCopy>* copies = nullptr);

}  // namespace tessmoor
