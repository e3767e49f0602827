// SPDX-License-Identifier: MIT
#include "tests/qt/ScriptedDialogs.h"

#include <stdexcept>

#include "platform/qt/MessageBox.h"

namespace tessmoor {

// Stands in for the real dialogs by putting itself in the dialog seam and answering each request
// from a queue. A request is logged before an answer is looked for, so the log also holds a save
// dialog that then throws. Save names, cancels and message buttons share one queue of which only
// the front is looked at, so they must be queued in the order the dialogs will come.
ScriptedDialogs::ScriptedDialogs() : previous_(InstalledDialogSeam()) {
    InstallDialogSeam(this);
}

ScriptedDialogs::~ScriptedDialogs() {
    // Nested instances must end in the reverse order of their making, since each puts back the
    // seam it found.
    InstallDialogSeam(previous_);
}

void ScriptedDialogs::AnswerSave(const QString& fileName) {
    answers_.push_back({Answer::Kind::Save, fileName, 0});
}

void ScriptedDialogs::AnswerCancel() {
    answers_.push_back({Answer::Kind::Cancel, QString(), 0});
}

void ScriptedDialogs::AnswerMessage(int button) {
    answers_.push_back({Answer::Kind::Message, QString(), button});
}

std::optional<QString> ScriptedDialogs::SaveDialog(const SaveDialogRequest& request) {
    log_.push_back({Asked::Kind::SaveDialog, request, {}});
    // A message answer at the front counts as none here, and stays queued after the throw.
    if (answers_.empty() || answers_.front().kind == Answer::Kind::Message) {
        throw std::logic_error("save dialog \"" + request.title.toStdString() +
                               "\" asked, but no save answer is queued");
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (answer.kind == Answer::Kind::Cancel) {
        return std::nullopt;
    }
    return answer.fileName;
}

int ScriptedDialogs::MessageBox(const MessageBoxRequest& request) {
    log_.push_back({Asked::Kind::MessageBox, {}, request});
    // A save or cancel at the front is left for the next save dialog.
    if (!answers_.empty() && answers_.front().kind == Answer::Kind::Message) {
        const int button = answers_.front().button;
        answers_.pop_front();
        return button;
    }
    return DefaultMsgBoxResult(request.buttons);
}

QStringList ScriptedDialogs::Transcript() const {
    QStringList lines;
    for (const Asked& asked : log_) {
        if (asked.kind == Asked::Kind::SaveDialog) {
            lines << QStringLiteral("ShowSave \"%1\" \"%2\" CancelError=%3")
                         .arg(asked.save.title, asked.save.filter,
                              asked.save.cancelError ? QStringLiteral("true")
                                                     : QStringLiteral("false"));
        } else {
            lines << QStringLiteral("MsgBox \"%1\" \"%2\" %3")
                         .arg(asked.message.title, asked.message.prompt)
                         .arg(asked.message.buttons);
        }
    }
    return lines;
}

}  // namespace tessmoor
