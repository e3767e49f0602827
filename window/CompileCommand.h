// The compile command: the Click handler of the "Compile Models" button.
//
// Merges the listed files in list order, shows the merged model document in
// the preview, tells the user it is about to be saved, asks for a name and
// saves the preview's text followed by CR LF. A failure is shown in one
// message box and ends the command; the window goes on working.
#pragma once

#include <QString>

#include <chrono>

#include "merge/Merge.h"

namespace tessmoor {

class frmMain;

void RunCompileCommand(frmMain& window);

// The output path for the name that the save dialog reported: ".obj" is added
// unless the name already ends in it (ignoring case).
QString OutputPathFor(const QString& reportedName);

// The command's progress display: files on ProgressBar1, the bytes of the
// model being read on ProgressBar2, a repaint once per model, and the window
// painting now and then while a model is read.
class CompileProgress final : public MergeObserver {
  public:
    explicit CompileProgress(frmMain& window) : window_(window) {}
    void ModelStarting(int32_t listIndex) override;
    void ModelOpened(int64_t length) override;
    void RecordRead(int64_t consumed) override;

  private:
    static constexpr int kRecordsPerCheck = 4096;
    static constexpr auto kPaintInterval = std::chrono::milliseconds(50);

    frmMain& window_;
    int sinceCheck_ = 0;
    std::chrono::steady_clock::time_point lastPaint_ = std::chrono::steady_clock::now();
};

inline constexpr const char* kSavePrompt = "Click OK to Save model as a OBJ file";
inline constexpr const char* kSaveFilter = "Alias WaveFront Model (*.obj*)|*.obj*";

}  // namespace tessmoor
