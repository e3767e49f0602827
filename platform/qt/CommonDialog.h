// SPDX-License-Identifier: MIT
// The common dialog component: a save dialog set up property by property and
// shown on demand. It has no visible part of its own.
#pragma once

#include <QObject>
#include <QString>
#include <stdexcept>

namespace tessmoor {

// Thrown by ShowSave when the user cancels and CancelError is set.
class DialogCancelled : public std::runtime_error {
  public:
    DialogCancelled() : std::runtime_error("Cancel was selected") {}
};

class CommonDialog : public QObject {
    Q_OBJECT
  public:
    // The dialog is modal to `parent` when it is a widget.
    explicit CommonDialog(QObject* parent = nullptr);

    QString DialogTitle() const { return dialogTitle_; }
    void SetDialogTitle(const QString& title) { dialogTitle_ = title; }
    bool CancelError() const { return cancelError_; }
    void SetCancelError(bool raise) { cancelError_ = raise; }
    // "description|pattern", more pairs joined by further "|"; patterns of one
    // entry are separated by ";".
    QString Filter() const { return filter_; }
    void SetFilter(const QString& filter) { filter_ = filter; }
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

    // Shows the modal save dialog and returns when it is closed. A chosen name
    // goes to FileName; on cancel FileName stays as it was, and DialogCancelled
    // is thrown if CancelError is set. It does not ask before a file is
    // replaced: the caller asks about the file it will write. Goes to the
    // installed DialogSeam when there is one.
    void ShowSave();
    // Whether the last ShowSave was cancelled.
    bool Cancelled() const { return cancelled_; }
    // Where the next ShowSave opens: the folder of the last name chosen, for
    // as long as the dialog lives; empty (the current folder) before that.
    QString LastFolder() const { return lastFolder_; }

    // The filter in QFileDialog's form: one "description (patterns)" per entry.
    static QStringList NameFilters(const QString& filter);

  private:
    QString dialogTitle_;
    bool cancelError_ = false;
    QString filter_;
    QString fileName_;
    bool cancelled_ = false;
    QString lastFolder_;
};

}  // namespace tessmoor
