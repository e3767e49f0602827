#include "window/CompileCommand.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPushButton>

#include <chrono>
#include <new>
#include <vector>

#include "merge/Merge.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/FileList.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/PreviewBox.h"
#include "platform/qt/ProgressBar.h"
#include "window/frmMain.h"

namespace tessmoor {

namespace {

// While a merge runs the window keeps painting, but no handler of it may run
// until the command has returned: input that arrives meanwhile is dropped.
class InputBlocker final : public QObject {
  public:
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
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
};

std::string NativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

void HideBars(frmMain& window) {
    window.ProgressBar1->setVisible(false);
    window.ProgressBar2->setVisible(false);
}

void ShowFailure(frmMain& window, const QString& message) {
    HideBars(window);
    MsgBox(&window, message, kMsgCritical);
}

}  // namespace

void CompileProgress::ModelStarting(int32_t listIndex) {
    window_.ProgressBar1->SetValue(static_cast<float>(listIndex));
}

void CompileProgress::ModelOpened(int64_t length) {
    window_.ProgressBar2->SetMax(static_cast<float>(length));
    window_.Refresh();
}

void CompileProgress::RecordRead(int64_t consumed) {
    window_.ProgressBar2->SetValue(static_cast<float>(consumed));
    // Let the window paint now and then; checking the clock on every record
    // would cost more than the record.
    if (++sinceCheck_ >= kRecordsPerCheck) {
        sinceCheck_ = 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPaint_ >= kPaintInterval) {
            lastPaint_ = now;
            QCoreApplication::processEvents();
        }
    }
}

QString OutputPathFor(const QString& reportedName) {
    if (reportedName.endsWith(QStringLiteral(".obj"), Qt::CaseInsensitive)) {
        return reportedName;
    }
    return reportedName + QStringLiteral(".obj");
}

void RunCompileCommand(frmMain& window) {
    window.Text1->Clear();
    window.ProgressBar1->setVisible(true);
    window.ProgressBar2->setVisible(true);
    window.ProgressBar1->SetMax(static_cast<float>(window.File1->ListCount() - 1));

    // Each entry holds the path of its model from just before it is opened;
    // the table grows with the list.
    std::vector<std::string> pathTable;
    const int32_t modelCount = window.File1->ListCount();
    const PathSource pathSource = [&](int32_t listIndex) {
        const QString path =
            window.File1->Path() + QLatin1Char('/') + window.File1->List(listIndex);
        pathTable.push_back(NativePath(path));
        return pathTable.back();
    };

    MergedDocument document;
    try {
        const InputBlocker blocker;
        CompileProgress observer(window);
        document = MergeSourceModels(modelCount, pathSource, observer);
        // The bars' last state is shown, and input that came during the merge
        // is dropped while it is still blocked, however quick the merge was.
        QCoreApplication::processEvents();
    } catch (const MergeError& error) {
        ShowFailure(window, QString::fromUtf8(error.Message()));
        return;
    } catch (const std::bad_alloc&) {
        ShowFailure(window, QStringLiteral("There is not enough memory to merge these models."));
        return;
    } catch (const std::exception& error) {
        ShowFailure(window, QString::fromUtf8(error.what()));
        return;
    }
    window.ProgressBar1->SetValue(0.0f);

    // The header line, the body and the closing CR LF, in that order.
    const uint64_t header = kHeaderLine.size();
    window.Text1->AppendText(document.Slice(0, header));
    window.Text1->AppendText(document.Slice(header, document.Size() - header - 2));
    window.Text1->AppendText(document.Slice(document.Size() - 2, 2));
    document.Clear();

    MsgBox(&window, QString::fromLatin1(kSavePrompt), kMsgOkOnly);

    CommonDialog& dialog = *window.dlgCommonDialog;
    dialog.SetDialogTitle(QStringLiteral("Save"));
    dialog.SetCancelError(false);
    dialog.SetFilter(QString::fromLatin1(kSaveFilter));
    dialog.ShowSave();
    if (dialog.Cancelled()) {
        HideBars(window);  // nothing chosen: nothing written
        return;
    }
    const QString outputPath = OutputPathFor(dialog.FileName());

    try {
        SaveMergedDocument(NativePath(outputPath), window.Text1->Text(), [&](int64_t position) {
            window.ProgressBar2->SetMax(static_cast<float>(window.Text1->Text().Size()));
            window.ProgressBar2->SetValue(static_cast<float>(position));
        });
    } catch (const MergeError& error) {
        ShowFailure(window, QString::fromUtf8(error.Message()));
        return;
    }
    HideBars(window);
}

}  // namespace tessmoor
