// SPDX-License-Identifier: MIT
// The compile command: the Click handler of the "Compile Models" button.
//
// Merges the listed files in list order, shows the merged model document in
// the preview (which shows the command's document itself), tells the user it
// is about to be saved, asks for a name and saves the document followed by
// CR LF. A failure is shown in one message box and ends the command; the
// window goes on working.
#pragma once

#include <QString>

#include <chrono>

#include "merge/Merge.h"

class QWidget;

namespace tessmoor {

class CommonDialog;
class FileList;
class PreviewBox;
class ProgressBar;
class frmView;

// What the command works with: the main window's controls that it reads and
// sets, by their names in the window, and the merged model's window.
struct CompileControls {
    // The main window itself: the owner of the message boxes, refreshed
    // before the save, and closed once the command has returned when a close
    // was asked for meanwhile.
    QWidget& window;
    FileList& File1;
    PreviewBox& Text1;
    ProgressBar& ProgressBar1;
    ProgressBar& ProgressBar2;
    CommonDialog& dlgCommonDialog;
    frmView& view;
};

// Runs the command to its end. A close of the window asked for while it ran
// is acted on once it has returned.
void RunCompileCommand(const CompileControls& controls);

// The output path for the name that the save dialog reported: ".obj" is added
// unless the name already ends in it (ignoring case).
QString OutputPathFor(const QString& reportedName);

// The command's progress display: files on ProgressBar1, the bytes of the
// model being read (or of the output written) on ProgressBar2. The bars take
// every value but the window, bars included, paints at most every
// kPaintInterval: a repaint per model or per record would cost more than
// reading a small model.
class CompileProgress final : public MergeObserver {
  public:
    // Defers both bars' painting until Paint, for the object's lifetime.
    CompileProgress(ProgressBar& ProgressBar1, ProgressBar& ProgressBar2);
    ~CompileProgress() override;
    CompileProgress(const CompileProgress&) = delete;
    CompileProgress& operator=(const CompileProgress&) = delete;

    void ModelStarting(int32_t listIndex) override;
    void ModelOpened(int64_t length) override;
    void RecordRead(int64_t consumed) override;
    // The save: the length to write and the output's position, then the
    // output's bytes written so far.
    void SaveOpened(int64_t size, int64_t position) override;
    void BytesWritten(int64_t written) override;

    // Paints if the last paint is kPaintInterval ago.
    void Tick();
    // Shows the bars' current values and lets the window paint, now.
    void Paint();

    static constexpr auto kPaintInterval = std::chrono::milliseconds(50);

  private:
    ProgressBar& bar1_;
    ProgressBar& bar2_;
    std::chrono::steady_clock::time_point lastPaint_{};
};

inline constexpr const char* kSavePrompt = "Click OK to Save model as a OBJ file";
inline constexpr const char* kSaveFilter = "Alias WaveFront Model (*.obj*)|*.obj*";
// Follows the message of a face refused for its texture or normal indices.
inline constexpr const char* kKeepAllOffer =
    "\n\nMerge keeping everything instead (texture coordinates, normals, groups and "
    "materials, in standard OBJ with a material library beside it)? Later compiles will do "
    "the same.";

}  // namespace tessmoor
