// SPDX-License-Identifier: MIT
// The modal message box.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QWidget;

namespace tessmoor {

// Buttons value: one button set, plus at most one icon, plus the default
// button. 0 is a single OK button with no icon. The program shows OK boxes,
// critical ones, and the Yes/No question that defaults to No.
enum MsgBoxStyle : int {
    kMsgOkOnly = 0,
    kMsgYesNo = 4,
    kMsgCritical = 16,
    kMsgExclamation = 48,
    kMsgDefaultButton2 = 256,
};

// The button chosen.
enum MsgBoxResult : int {
    kMsgOk = 1,
    kMsgYes = 6,
    kMsgNo = 7,
};

// Shows `prompt` modal to `parent` and returns the button chosen. An empty
// title shows the application title. Goes to the installed DialogSeam when
// there is one.
int MsgBox(QWidget* parent, const QString& prompt, int buttons = 0,
           const QString& title = QString());

// `lines` one a line for a box's prompt: the first ten, then "and N more", so
// that a box of a large folder's warnings fits on a screen and its button
// stays in reach.
QString MessageLines(const std::vector<std::string>& lines);

// The button a box of `buttons` answers with when closed on its default.
int DefaultMsgBoxResult(int buttons);

}  // namespace tessmoor
