// SPDX-License-Identifier: MIT
#include "window/ExportModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <utility>

#include "merge/Gltf.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "platform/FileListing.h"
#include "platform/ReadAhead.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/NativeName.h"

namespace tessmoor {

namespace {

// Asks for an output name, merges the given models again and saves them in the format that the
// name's suffix selects. The chosen name is completed first, then sorted into a form, and the form
// settles which files to check for replacement and which merge runs. Nothing is read or merged
// until a name has been accepted. A cancel or a failure gives an empty path, while warnings still
// count as a save.
enum class Form { Binary, Separate, Obj };

// Any suffix other than the two tested falls through to Binary, so the caller completes the name
// first. Case is ignored: "Part.OBJ" gives Obj.
Form FormOf(const QString& path) {
    if (path.endsWith(QStringLiteral(".gltf"), Qt::CaseInsensitive)) {
        return Form::Separate;
    }
    if (path.endsWith(QStringLiteral(".obj"), Qt::CaseInsensitive)) {
        return Form::Obj;
    }
    return Form::Binary;
}

// The link itself is examined, not what it leads to, so a dangling link counts as existing. The
// error_code overload reports a failure without throwing.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The files a save in `form` at `path` writes: the model and what is beside it.
std::vector<QString> FilesOf(const QString& path, Form form) {
    // The model comes first, so the replace question names it before its companion.
    if (form == Form::Separate) {
        return {path, QString::fromStdString(BinaryPathFor(path.toStdString()))};
    }
    if (form == Form::Obj) {
        return {path, QString::fromStdString(LibraryPathFor(path.toStdString()))};
    }
    return {path};
}

}  // namespace

QString ExportMergedModel(QWidget& parent, CommonDialog& dialog, const std::string& folder,
                          const std::vector<std::string>& names) {
    QString path;
    Form form = Form::Binary;
    for (;;) {
        dialog.SetDialogTitle(QStringLiteral("Export"));
        dialog.SetCancelError(false);
        dialog.SetFilter(QString::fromLatin1(kExportFilter));
        dialog.ShowSave();
        if (dialog.Cancelled()) {
            return {};
        }
        path = dialog.FileName();
        const QString suffix = QFileInfo(path).suffix().toLower();
        // Only the part after the last dot counts: "part.v2" becomes "part.v2.glb". This precedes
        // the existence check, so the question is about the name really written.
        if (suffix != QStringLiteral("glb") && suffix != QStringLiteral("gltf") &&
            suffix != QStringLiteral("obj")) {
            path += QStringLiteral(".glb");
        }
        form = FormOf(path);
        QStringList existing;
        for (const QString& file : FilesOf(path, form)) {
            if (Exists(NativeName(file))) {
                existing << QFileInfo(file).fileName();
            }
        }
        // One match reads "part.glb already exists" and asks about "it"; two are joined by "and"
        // and asked about as "them". Any answer but Yes opens the dialog again.
        if (existing.isEmpty() ||
            MsgBox(
                &parent,
                QStringLiteral("%1 already %2.\nDo you want to replace %3?")
                    .arg(existing.join(QStringLiteral(" and ")),
                         existing.size() > 1 ? QStringLiteral("exist") : QStringLiteral("exists"),
                         existing.size() > 1 ? QStringLiteral("them") : QStringLiteral("it")),
                kMsgYesNo | kMsgExclamation | kMsgDefaultButton2,
                dialog.DialogTitle()) == kMsgYes) {
            break;
        }
    }
    // Override cursors stack, so this needs exactly one restore. The catch-all below lets every
    // failure reach it, before any message box opens.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<std::string> warnings;
    std::optional<QString> failure;
    try {
        // Declared before the opener built on it, and so destroyed after it.
        FolderOpener inFolder(folder);
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back(PathInFolder(folder, name));
        }
        ReadAheadOpener opener(inFolder, std::move(paths));
        const PathSource pathOf = PathsInFolder(folder, names);
        const auto count = static_cast<int32_t>(names.size());
        const std::string target = NativeName(path);
        warnings = form == Form::Obj
                       ? MergeAndSaveKeepingAll(count, pathOf, NoProgress(), target, opener)
                       : MergeAndSaveGltf(
                             count, pathOf, NoProgress(), target,
                             form == Form::Binary ? GltfForm::Binary : GltfForm::Separate, opener);
    } catch (...) {
        failure = QString::fromStdString(FailureMessage());
    }
    QApplication::restoreOverrideCursor();
    if (failure) {
        MsgBox(&parent, *failure, kMsgOkOnly | kMsgCritical, QStringLiteral("Export"));
        return {};
    }
    // The files are already written here, so the path is still returned.
    if (!warnings.empty()) {
        MsgBox(&parent,
               QStringLiteral("The model was saved to %1, but:\n%2")
                   .arg(QFileInfo(path).fileName(), MessageLines(warnings)),
               kMsgOkOnly, QStringLiteral("Export"));
    }
    return path;
}

}  // namespace tessmoor
