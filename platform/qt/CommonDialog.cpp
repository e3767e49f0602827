// SPDX-License-Identifier: MIT
#include "platform/qt/CommonDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMutex>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "platform/qt/DialogSeam.h"

namespace tessmoor {

namespace {

// The file name's completion list takes Return for itself: a name typed in
// full while the list is open would need a second Return. Unless the user
// picked an entry of the list, Return closes the list and confirms the name.
// The dialog may give its name field another list while it is shown, so the
// list is looked up for each key.
class ReturnConfirms final : public QObject {
  public:
    explicit ReturnConfirms(QFileDialog& dialog) : dialog_(dialog) {
        qApp->installEventFilter(this);
    }
    ~ReturnConfirms() override { qApp->removeEventFilter(this); }
    ReturnConfirms(const ReturnConfirms&) = delete;
    ReturnConfirms& operator=(const ReturnConfirms&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) {
            return false;
        }
        const auto* name = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QCompleter* completer = name != nullptr ? name->completer() : nullptr;
        if (completer == nullptr || watched != completer->popup() ||
            completer->popup()->currentIndex().isValid()) {
            return false;
        }
        completer->popup()->hide();
        // The dialog's own selection may still hold folders of the path as
        // it was being typed; the name as typed is what is confirmed.
        const QString typed = name->text();
        QTimer::singleShot(0, &dialog_, [this, typed] {
            dialog_.selectFile(typed);
            QMetaObject::invokeMethod(&dialog_, "accept");
        });
        return true;
    }

  private:
    QFileDialog& dialog_;
};

// The dialog's icons and type texts, as Qt's own provider gives them, but with each type looked
// up once per file name suffix. Qt's provider names the type of every listed file by its content
// where the suffix alone is ambiguous, as ".obj" is; in a folder of thousands of models that reads
// every one of them while the dialog is shown, and for a second and more the dialog takes no
// key and its window stays on screen after Escape, catching the clicks meant for the window
// below.
class SuffixTypes final : public QFileIconProvider {
  public:
    QString type(const QFileInfo& info) const override {
        if (!info.isFile() || info.suffix().isEmpty()) {
            return QFileIconProvider::type(info);
        }
        // Asked from the dialog's own thread that gathers the file details as well.
        const QString suffix = info.suffix().toLower();
        {
            const QMutexLocker lock(&mutex_);
            if (const auto found = types_.constFind(suffix); found != types_.constEnd()) {
                return *found;
            }
        }
        const QString type = QFileIconProvider::type(info);
        const QMutexLocker lock(&mutex_);
        types_.insert(suffix, type);
        return type;
    }

  private:
    mutable QMutex mutex_;
    mutable QHash<QString, QString> types_;
};

// One for the whole run: a dialog goes only after its command has returned, and its file
// details thread may use the provider until then.
QFileIconProvider& DialogIcons() {
    static auto* icons = new SuffixTypes;
    return *icons;
}

}  // namespace

CommonDialog::CommonDialog(QObject* parent) : QObject(parent) {}

QStringList CommonDialog::NameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A description that already names its patterns, as in "Models
        // (*.obj)", is not given them twice; QFileDialog reads the last
        // parenthesis as the patterns.
        const QString named = QStringLiteral("(%1)").arg(patterns);
        result << (description.endsWith(named) ? description
                                               : QStringLiteral("%1 %2").arg(description, named));
    }
    return result;
}

void CommonDialog::ShowSave() {
    std::optional<QString> chosen;
    if (DialogSeam* seam = InstalledDialogSeam()) {
        chosen = seam->SaveDialog({dialogTitle_, filter_, cancelError_, lastFolder_});
    } else {
        // Closing, the dialog stores its own state (recent folders, view) in
        // Qt's settings file, which is written and synced to disk: it goes
        // once the caller's command has returned, not while the caller's
        // window waits to repaint where the dialog was.
        auto* dialog = new QFileDialog(qobject_cast<QWidget*>(parent()), dialogTitle_, lastFolder_);
        // Qt's own dialog on every desktop, so that it behaves the same
        // everywhere; replacing a file is asked by the caller, about the name
        // it finally writes.
        dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setIconProvider(&DialogIcons());
        const QStringList filters = NameFilters(filter_);
        if (!filters.isEmpty()) {
            dialog->setNameFilters(filters);
        }
        {
            const ReturnConfirms confirms(*dialog);
            if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
                chosen = dialog->selectedFiles().constFirst();
            }
        }
        dialog->deleteLater();
    }
    cancelled_ = !chosen.has_value();
    if (chosen) {
        fileName_ = *chosen;
        lastFolder_ = QFileInfo(*chosen).absolutePath();
    } else if (cancelError_) {
        throw DialogCancelled();
    }
}

}  // namespace tessmoor
