#include "platform/qt/CommonDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <optional>

#include "platform/qt/DialogSeam.h"

namespace tessmoor {

namespace {

// The file name's completion list takes Return for itself: a name typed in
// full while the list is open would need a second Return. Unless the user
// picked an entry of the list, Return closes the list and confirms the name.
class ReturnConfirms final : public QObject {
  public:
    ReturnConfirms(QFileDialog& dialog, QAbstractItemView& popup)
        : QObject(&dialog), dialog_(dialog), popup_(popup) {
        popup.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || popup_.currentIndex().isValid()) {
            return false;
        }
        popup_.hide();
        QMetaObject::invokeMethod(&dialog_, "accept", Qt::QueuedConnection);
        return true;
    }

  private:
    QFileDialog& dialog_;
    QAbstractItemView& popup_;
};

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
        QFileDialog dialog(qobject_cast<QWidget*>(parent()), dialogTitle_, lastFolder_);
        // Qt's own dialog on every desktop, so that it behaves the same
        // everywhere; replacing a file is asked by the caller, about the name
        // it finally writes.
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name != nullptr && name->completer() != nullptr && name->completer()->popup()) {
            new ReturnConfirms(dialog, *name->completer()->popup());
        }
        const QStringList filters = NameFilters(filter_);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().constFirst();
        }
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
