// SPDX-License-Identifier: MIT
// A DialogSeam that answers from a script, for tests: queue the answers, run
// the code under test, then read what was asked, in order.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "platform/qt/DialogSeam.h"

namespace tessmoor {

class ScriptedDialogs final : public DialogSeam {
  public:
    // One dialog as it was asked.
    struct Asked {
        enum class Kind { SaveDialog, MessageBox };
        Kind kind;
        SaveDialogRequest save;     // for SaveDialog
        MessageBoxRequest message;  // for MessageBox
    };

    // Installs itself for its lifetime; the seam it replaced comes back after.
    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // The next save dialog reports `fileName`.
    void AnswerSave(const QString& fileName);
    // The next save dialog is cancelled.
    void AnswerCancel();
    // The next message box is closed with `button` (a MsgBoxResult). A message
    // box with no answer queued for it is closed with its default button.
    void AnswerMessage(int button);

    const std::vector<Asked>& Log() const { return log_; }
    // The log in short, one line each:
    //   ShowSave "title" "filter" CancelError=false
    //   MsgBox "title" "prompt" 0
    QStringList Transcript() const;
    // Answers queued and not used yet.
    size_t Pending() const { return answers_.size(); }
    // Forgets what was asked so far; queued answers stay.
    void Clear() { log_.clear(); }

    // A save dialog with no answer queued throws std::logic_error, so that a
    // test never goes on with a name nobody chose.
    std::optional<QString> SaveDialog(const SaveDialogRequest& request) override;
    int MessageBox(const MessageBoxRequest& request) override;

  private:
    struct Answer {
        enum class Kind { Save, Cancel, Message };
        Kind kind;
        QString fileName;
        int button = 0;
    };

    std::deque<Answer> answers_;
    std::vector<Asked> log_;
    DialogSeam* previous_;
};

}  // namespace tessmoor
