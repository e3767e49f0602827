// The modal message box.
#pragma once

#include <QString>

class QWidget;

namespace tessmoor {

// Buttons value: one button set, plus at most one icon, plus the default
// button. 0 is a single OK button with no icon.
enum MsgBoxStyle : int {
    kMsgOkOnly = 0,
    kMsgOkCancel = 1,
    kMsgAbortRetryIgnore = 2,
    kMsgYesNoCancel = 3,
    kMsgYesNo = 4,
    kMsgRetryCancel = 5,
    kMsgCritical = 16,
    kMsgQuestion = 32,
    kMsgExclamation = 48,
    kMsgInformation = 64,
    kMsgDefaultButton2 = 256,
    kMsgDefaultButton3 = 512,
};

// The button chosen.
enum MsgBoxResult : int {
    kMsgOk = 1,
    kMsgCancel = 2,
    kMsgAbort = 3,
    kMsgRetry = 4,
    kMsgIgnore = 5,
    kMsgYes = 6,
    kMsgNo = 7,
};

// Shows `prompt` modal to `parent` and returns the button chosen. An empty
// title shows the application title. Goes to the installed DialogSeam when
// there is one.
int MsgBox(QWidget* parent, const QString& prompt, int buttons = 0,
           const QString& title = QString());

// The button a box of `buttons` answers with when closed on its default.
int DefaultMsgBoxResult(int buttons);

}  // namespace tessmoor
