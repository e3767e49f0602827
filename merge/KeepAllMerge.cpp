// SPDX-License-Identifier: MIT
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DocumentOutput.h"
#include "KeepAll.h"
#include "LayoutMerge.h"
#include "ObjLayout.h"
#include "QueuedOutput.h"
#include "SaveTogether.h"
#include "TextureCopies.h"
#include "platform/FileListing.h"

namespace tessmoor {

namespace {

// The layout's bytes handed to the caller's sink as they come.
class SinkOutput final : public LayoutOutput {
  public:
    explicit SinkOutput(KeptSink& sink) : sink_(sink) {}
    void Write(std::string_view bytes) override { sink_.Put(bytes); }
    void Write(const LeanText& text) override { sink_.Put(text); }

  private:
    KeptSink& sink_;
};

// The layout's bytes gathered in memory, sharing the storage of its texts.
class GatheredOutput final : public LayoutOutput {
  public:
    void Write(std::string_view bytes) override { text.Append(bytes); }
    void Write(const LeanText& bytes) override { text.Append(bytes); }
    MergedDocument text;
};

// The layout's bytes queued for an output file or standard output.
class QueuedLayoutOutput final : public LayoutOutput {
  public:
    explicit QueuedLayoutOutput(QueuedOutput& output) : output_(output) {}
    void Write(std::string_view bytes) override { output_.Write(bytes); }
    void Write(const LeanText& text) override { output_.Write(text); }

  private:
    QueuedOutput& output_;
};

}  // namespace

KeptModel MergeKeepingAll(int32_t modelCount, const PathSource& pathSource, MergeObserver& observer,
                          const std::string& outputPath, SourceOpener& opener,
                          const MergeOptions& options, KeptSink* sink, Textures textures) {
    keep::MergedLibrary library(opener, outputPath, textures);
    keep::ObjLayout layout(outputPath.empty()
                               ? std::string()
                               : "mtllib " + LibraryNameFor(RealPath(outputPath)) + "\n",
                           sink == nullptr, options.geometry, sink);
    KeptModel kept;
    if (sink != nullptr) {
        SinkOutput output(*sink);
        RunLayoutMerge(modelCount, pathSource, observer, layout, output, opener, options, library,
                       !outputPath.empty());
    } else {
        GatheredOutput output;
        RunLayoutMerge(modelCount, pathSource, observer, layout, output, opener, options, library,
                       !outputPath.empty());
        kept.model = std::move(output.text);
    }
    kept.library = library.Text();
    kept.namesLibrary = !outputPath.empty();
    kept.warnings = std::move(library.Warnings());
    if (const keep::TextureCopies* copies = library.Copies()) {
        kept.texturesFolder = copies->Folder();
        kept.textures = copies->ToWrite();
    }
    return kept;
}

std::vector<SideFile> MergeThroughLayout(int32_t modelCount, const PathSource& pathSource,
                                         MergeObserver& observer, Layout& layout,
                                         const LayoutTarget& target, LayoutOutput& output,
                                         SourceOpener& opener, const MergeOptions& options) {
    keep::MergedLibrary library(opener, target.path);
    layout.Begin(target);
    return RunLayoutMerge(modelCount, pathSource, observer, layout, output, opener, options,
                          library, !target.path.empty());
}

void MergeAndSaveThroughLayout(int32_t modelCount, const PathSource& pathSource,
                               MergeObserver& observer, Layout& layout, OutputFile& output,
                               SourceOpener& opener, const MergeOptions& options) {
    std::string failed = output.IsStandardOutput() ? std::string() : output.Path();
    try {
        QueuedOutput queued(output, observer);
        QueuedLayoutOutput out(queued);
        LayoutTarget target;
        target.standardOutput = output.IsStandardOutput();
        target.path = target.standardOutput ? std::string() : output.Path();
        const std::vector<SideFile> sides = MergeThroughLayout(
            modelCount, pathSource, observer, layout, target, out, opener, options);
        observer.SaveOpened(-1, queued.Position());
        queued.Drain();
        // Every file written and synced under a temporary name before any
        // takes its own, so that a failure up to there leaves all old files;
        // then the renames back to back (the side files first: the output
        // names them), and one sync for each folder.
        std::vector<std::unique_ptr<OutputFile>> files;
        for (const SideFile& side : sides) {
            failed = side.path;
            files.push_back(std::make_unique<OutputFile>(side.path));
            DocumentOutput written(*files.back(), NoProgress());
            written.Write(side.bytes);
            written.Complete();
        }
        failed = output.IsStandardOutput() ? std::string() : output.Path();
        queued.Complete();
        std::vector<OutputFile*> beside;
        for (const std::unique_ptr<OutputFile>& file : files) {
            beside.push_back(file.get());
        }
        PutInPlace(beside, output, failed);
    } catch (const FileError& failure) {
        throw SaveFailure(failure, failed);
    }
}

std::string LibraryNameFor(const std::string& modelPath) {
    const std::string path = LibraryPathFor(modelPath);
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsInAnyCase(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           std::equal(
               suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char lower, char c) {
                   return c == lower || (lower >= 'a' && lower <= 'z' && (c | 0x20) == lower);
               });
}

std::string LibraryPathFor(const std::string& modelPath) {
    std::string path = keep::WithExtension(modelPath, ".mtl");
    // Readers split "mtllib" at blanks: the name the line gives has none
    // (its folders keep theirs, a Windows path's too).
    const auto slash = path.find_last_of("/\\");
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
        if (static_cast<unsigned char>(path[i]) <= 0x20 || path[i] == 0x7F) {
            path[i] = '_';
        }
    }
    return path;
}

std::string TexturesFolderFor(const std::string& modelPath) {
    // The name is cleaned and cut before "_textures" is added: cut after, a
    // long name would lose its "_textures" and could be the model's own.
    return keep::FolderOf(modelPath) +
           keep::CopyName(keep::FileNameOf(keep::WithExtension(modelPath, ""))) + "_textures";
}

}  // namespace tessmoor
