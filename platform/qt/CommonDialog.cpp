#include "platform/qt/CommonDialog.h"

#include <QFileDialog>
#include <QWidget>
#include <optional>

#include "platform/qt/DialogSeam.h"

namespace tessmoor {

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
        chosen = seam->SaveDialog({dialogTitle_, filter_, cancelError_});
    } else {
        QFileDialog dialog(qobject_cast<QWidget*>(parent()), dialogTitle_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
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
    } else if (cancelError_) {
        throw DialogCancelled();
    }
}

}  // namespace tessmoor
