// SPDX-License-Identifier: MIT
#include "window/CompileCommand.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "platform/FileListing.h"
#include "platform/ReadAhead.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/FileList.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/NativeName.h"
#include "platform/qt/ProgressBar.h"
#include "platform/qt/SettingsStore.h"
#include "views/PreviewBox.h"
#include "window/frmView.h"

namespace tessmoor {

namespace {

// While a merge or the save runs the window keeps painting, but no handler
// of it may run until the command has returned: input that arrives meanwhile
// is dropped. A request to close the window is noted, to be acted on then.
class InputBlocker final : public QObject {
  public:
    InputBlocker(const QWidget& window, bool& closeRequested)
        : window_(window), closeRequested_(closeRequested) {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close &&
            (watched == &window_ || watched == window_.windowHandle())) {
            closeRequested_ = true;
        }
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::Close:
            case QEvent::Drop:
                event->ignore();
                return true;
            default:
                return false;
        }
    }

  private:
    const QWidget& window_;
    bool& closeRequested_;
};

// Keeps the file list as it is while the command reads it entry by entry.
class ListHold {
  public:
    explicit ListHold(FileList& list) : list_(list) { list_.HoldChanges(true); }
    ~ListHold() { list_.HoldChanges(false); }
    ListHold(const ListHold&) = delete;
    ListHold& operator=(const ListHold&) = delete;

  private:
    FileList& list_;
};

// Keeps the model's window to its sample of a large model for as long as it
// lives: under a software renderer the whole model's drawing would hold up the
// save for seconds.
class SampleHeld {
  public:
    explicit SampleHeld(frmView& view) : view_(view) { view_.HoldSample(true); }
    ~SampleHeld() { view_.HoldSample(false); }
    SampleHeld(const SampleHeld&) = delete;
    SampleHeld& operator=(const SampleHeld&) = delete;

  private:
    frmView& view_;
};

// Shows the two progress bars for as long as it lives: every way out of the
// command hides them.
class BarsShown {
  public:
    explicit BarsShown(const CompileControls& controls) : controls_(controls) { SetVisible(true); }
    ~BarsShown() { SetVisible(false); }
    BarsShown(const BarsShown&) = delete;
    BarsShown& operator=(const BarsShown&) = delete;

  private:
    void SetVisible(bool visible) {
        controls_.ProgressBar1.setVisible(visible);
        controls_.ProgressBar2.setVisible(visible);
    }

    const CompileControls& controls_;
};

bool Exists(const std::string& path) {
    std::error_code error;
    // A dangling link is a file of that name too.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The question the save dialog asks before it replaces a file.
QString ReplaceQuestion(const QString& path) {
    return QStringLiteral("%1 already exists.\nDo you want to replace it?")
        .arg(QFileInfo(path).fileName());
}

// Asks for a name until the user cancels or chooses a name whose file does
// not exist or may be replaced; that file's path, or nothing on cancel.
std::optional<QString> AskOutputPath(const CompileControls& controls, bool withLibrary = false) {
    CommonDialog& dialog = controls.dlgCommonDialog;
    for (;;) {
        dialog.SetDialogTitle(QStringLiteral("Save"));
        dialog.SetCancelError(false);
        dialog.SetFilter(QString::fromLatin1(kSaveFilter));
        dialog.ShowSave();
        if (dialog.Cancelled()) {
            return std::nullopt;
        }
        // The question is about the file that will be written, whatever the
        // name typed: "keep" writes keep.obj.
        const QString path = OutputPathFor(dialog.FileName());
        // Keeping everything writes the material library beside the model,
        // or beside the file a link of that name leads to.
        const std::string library = LibraryPathFor(RealPath(NativeName(path)));
        const bool model = Exists(NativeName(path));
        const bool both = withLibrary && Exists(library);
        const QString question =
            !both ? ReplaceQuestion(path)
            : !model
                ? ReplaceQuestion(ShownName(library))
                : QStringLiteral("%1 and %2 already exist.\nDo you want to replace them?")
                      .arg(QFileInfo(path).fileName(), QFileInfo(ShownName(library)).fileName());
        if ((!model && !both) ||
            MsgBox(&controls.window, question, kMsgYesNo | kMsgExclamation | kMsgDefaultButton2,
                   dialog.DialogTitle()) == kMsgYes) {
            return path;
        }
    }
}

// The steps of the command; the text of the failure that ended it, if one did.
std::optional<QString> RunCommandSteps(const CompileControls& controls, bool& closeRequested);

// ---------------------------------------------------------------------------
// Keeping everything: offered when the merge refuses a face for its texture
// or normal indices, and kept as a setting beside the window's placement.

const QString kSettingsApplication = QStringLiteral("Tessmoor");
const QString kSettingsSection = QStringLiteral("Settings");
const QString kKeepAllKey = QStringLiteral("KeepAll");

bool KeepAllChosen() {
    return GetSetting(kSettingsApplication, kSettingsSection, kKeepAllKey, 0) ==
           QStringLiteral("1");
}

}  // namespace

CompileProgress::CompileProgress(ProgressBar& ProgressBar1, ProgressBar& ProgressBar2)
    : bar1_(ProgressBar1), bar2_(ProgressBar2) {
    bar1_.SetDeferred(true);
    bar2_.SetDeferred(true);
}

CompileProgress::~CompileProgress() {
    bar1_.SetDeferred(false);
    bar2_.SetDeferred(false);
}

void CompileProgress::ModelStarting(int32_t listIndex) {
    bar1_.SetValue(static_cast<float>(listIndex));
}

void CompileProgress::ModelOpened(int64_t length) {
    bar2_.SetMax(static_cast<float>(length));
    Tick();
}

void CompileProgress::RecordRead(int64_t consumed) {
    // The merge tells this once per task of input (about a megabyte), so a
    // clock check each time costs nothing and a large model still shows its
    // progress while it is read.
    bar2_.SetValue(static_cast<float>(consumed));
    Tick();
}

void CompileProgress::SaveOpened(int64_t size, int64_t position) {
    bar2_.SetMax(static_cast<float>(size));
    bar2_.SetValue(static_cast<float>(position));
}

void CompileProgress::BytesWritten(int64_t written) {
    bar2_.SetValue(static_cast<float>(written));
    Tick();
}

void CompileProgress::Tick() {
    if (std::chrono::steady_clock::now() - lastPaint_ >= kPaintInterval) {
        Paint();
    }
}

void CompileProgress::Paint() {
    bar1_.ShowValue();
    bar2_.ShowValue();
    QCoreApplication::processEvents();
    lastPaint_ = std::chrono::steady_clock::now();
}

QString OutputPathFor(const QString& reportedName) {
    if (reportedName.endsWith(QStringLiteral(".obj"), Qt::CaseInsensitive)) {
        return reportedName;
    }
    return reportedName + QStringLiteral(".obj");
}

void RunCompileCommand(const CompileControls& controls) {
    bool closeRequested = false;
    {
        const ListHold hold(controls.File1);
        const SampleHeld sample(controls.view);
        // Shown once the bars have gone.
        if (const std::optional<QString> failure = RunCommandSteps(controls, closeRequested)) {
            MsgBox(&controls.window, *failure, kMsgCritical);
        }
    }
    if (closeRequested) {
        controls.window.close();
    }
}

namespace {

// The two merges the command runs differ only in the merge and the save:
// the same models through the same opener, the same preview, view, message,
// dialog and progress.
enum class CompileMode { Default, KeepAll };

struct PreviewMerge {
    std::shared_ptr<const MergedDocument> document;
    std::unique_ptr<Mesh> mesh;  // the model view's geometry, laid out with it
    std::vector<std::string> warnings;
};

// Merges for the preview: keeping everything merges for no output yet (the
// library's name and the texture paths are made once the name is chosen).
PreviewMerge MergeForPreview(CompileMode mode, const CompileControls& controls,
                             bool& closeRequested, const PathSource& pathSource, int32_t modelCount,
                             SourceOpener& opener) {
    PreviewMerge merged;
    merged.mesh = std::make_unique<Mesh>();
    MergeOptions options;
    options.geometry = merged.mesh.get();
    const InputBlocker blocker(controls.window, closeRequested);
    CompileProgress observer(controls.ProgressBar1, controls.ProgressBar2);
    if (mode == CompileMode::KeepAll) {
        KeptModel kept = MergeKeepingAll(modelCount, pathSource, observer, {}, opener, options);
        merged.document = std::make_shared<const MergedDocument>(std::move(kept.model));
        merged.warnings = std::move(kept.warnings);
    } else {
        // Shown by the preview through a share of it and saved from itself:
        // once merged it never changes.
        merged.document = std::make_shared<const MergedDocument>(
            MergeSourceModels(modelCount, pathSource, observer, opener, options));
    }
    observer.Paint();  // the last model's state, whatever the pace
    return merged;
}

// Saves to the chosen name: the document as it was merged, or, keeping
// everything, the models merged again for the name, saved with their library
// and shown as saved.
void SaveChosen(CompileMode mode, const CompileControls& controls, bool& closeRequested,
                const std::string& target, const MergedDocument& document,
                const PathSource& pathSource, int32_t modelCount, SourceOpener& opener) {
    std::optional<KeptModel> kept;
    if (mode == CompileMode::KeepAll) {
        const InputBlocker blocker(controls.window, closeRequested);
        CompileProgress observer(controls.ProgressBar1, controls.ProgressBar2);
        kept = MergeKeepingAll(modelCount, pathSource, observer, target, opener);
        observer.Paint();
    }
    const InputBlocker blocker(controls.window, closeRequested);
    CompileProgress progress(controls.ProgressBar1, controls.ProgressBar2);
    // The window shows itself again where the dialog was before the first
    // byte is written.
    controls.window.repaint();  // the window's Refresh
    progress.Paint();
    if (kept) {
        SaveKeptModel(target, *kept, progress);
    } else {
        SaveMergedDocument(target, document, progress);
    }
    progress.Paint();
    if (kept) {
        controls.Text1.Show(std::make_shared<const MergedDocument>(std::move(kept->model)));
    }
}

// The one sequence of the command, in either mode: merge, preview, view,
// message, dialog, save.
std::optional<QString> RunCompileSequence(CompileMode mode, const CompileControls& controls,
                                          bool& closeRequested, const PathSource& pathSource,
                                          std::vector<std::string>& pathTable, int32_t modelCount,
                                          SourceOpener& opener) {
    PreviewMerge merged;
    try {
        merged = MergeForPreview(mode, controls, closeRequested, pathSource, modelCount, opener);
    } catch (const MergeError& error) {
        if (mode == CompileMode::Default && RefusedForTextureOrNormalIndices(error)) {
            const QString offer =
                QString::fromUtf8(error.Message()) + QString::fromLatin1(kKeepAllOffer);
            if (MsgBox(&controls.window, offer, kMsgYesNo | kMsgCritical | kMsgDefaultButton2) !=
                kMsgYes) {
                return std::nullopt;
            }
            SaveSetting(kSettingsApplication, kSettingsSection, kKeepAllKey, QStringLiteral("1"));
            pathTable.clear();
            return RunCompileSequence(CompileMode::KeepAll, controls, closeRequested, pathSource,
                                      pathTable, modelCount, opener);
        }
        return QString::fromUtf8(FailureMessage());
    } catch (const std::exception&) {
        return QString::fromUtf8(FailureMessage());
    }
    controls.ProgressBar1.SetValue(0.0f);

    try {
        controls.Text1.Show(merged.document);
    } catch (const std::exception&) {
        controls.Text1.Clear();  // not a part of a document
        return QString::fromUtf8(FailureMessage());
    }
    ShowMergedModel(controls.view, controls.window, controls.File1, std::move(merged.mesh));
    if (!merged.warnings.empty()) {
        MsgBox(&controls.window, MessageLines(merged.warnings), kMsgOkOnly | kMsgExclamation);
    }

    MsgBox(&controls.window, QString::fromLatin1(kSavePrompt), kMsgOkOnly);

    const std::optional<QString> outputPath = AskOutputPath(controls, mode == CompileMode::KeepAll);
    if (!outputPath) {
        return std::nullopt;  // nothing chosen: nothing written
    }
    try {
        SaveChosen(mode, controls, closeRequested, NativeName(*outputPath), *merged.document,
                   pathSource, modelCount, opener);
    } catch (const std::exception&) {
        return QString::fromUtf8(FailureMessage());
    }
    return std::nullopt;
}

std::optional<QString> RunCommandSteps(const CompileControls& controls, bool& closeRequested) {
    controls.Text1.Clear();
    controls.view.ShowNothing();
    const BarsShown bars(controls);
    controls.ProgressBar1.SetMax(static_cast<float>(controls.File1.ListCount() - 1));

    // Each entry holds the path of its model from just before it is opened;
    // the table grows with the list. Names go to the disk as it listed them.
    std::vector<std::string> pathTable;
    const int32_t modelCount = controls.File1.ListCount();
    const std::string& folder = controls.File1.NativePath();
    const PathSource pathSource = [&](int32_t listIndex) {
        pathTable.push_back(PathInFolder(folder, controls.File1.NativeName(listIndex)));
        return pathTable.back();
    };
    // Each model by its name in the folder, however long the folder's path,
    // in either mode, read a few ahead of the merge.
    FolderOpener inFolder(folder);
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(std::max(modelCount, 0)));
    for (int32_t i = 0; i < modelCount; ++i) {
        paths.push_back(PathInFolder(folder, controls.File1.NativeName(i)));
    }
    ReadAheadOpener opener(inFolder, std::move(paths));
    return RunCompileSequence(KeepAllChosen() ? CompileMode::KeepAll : CompileMode::Default,
                              controls, closeRequested, pathSource, pathTable, modelCount, opener);
}

}  // namespace

}  // namespace tessmoor
