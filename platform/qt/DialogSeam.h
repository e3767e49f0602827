// SPDX-License-Identifier: MIT
// The seam between the program and its modal dialogs.
//
// The save dialog and the message box ask an installed DialogSeam instead of
// showing a real dialog, so that tests answer them without anyone at the
// screen. With no seam installed the real dialogs run.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace tessmoor {

// What a save dialog was asked with: the settings as the caller made them.
struct SaveDialogRequest {
    QString title;
    QString filter;  // "description|pattern", as given
    bool cancelError = false;
    QString folder;  // where the dialog opens; empty for the current folder
};

// What a message box was asked with. `title` is the title the box bears: the
// caller's, or the application title when the caller gave none.
struct MessageBoxRequest {
    QWidget* parent = nullptr;
    QString prompt;
    int buttons = 0;
    QString title;
};

class DialogSeam {
  public:
    virtual ~DialogSeam() = default;
    // The file name the user chose, or nullopt for cancel.
    virtual std::optional<QString> SaveDialog(const SaveDialogRequest& request) = 0;
    // The button chosen, as a MsgBoxResult value (MessageBox.h).
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
};

// Installs `seam` (not owned) in place of the real dialogs; nullptr puts the
// real dialogs back.
void InstallDialogSeam(DialogSeam* seam);
DialogSeam* InstalledDialogSeam();

}  // namespace tessmoor
