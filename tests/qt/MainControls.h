// SPDX-License-Identifier: MIT
// The main window's controls as the tests work them: found among the window's
// children by their object names, as a screen reader or a test script finds
// them, so the window keeps them to itself.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <stdexcept>
#include <string>

#include "platform/qt/CommonDialog.h"
#include "platform/qt/DriveList.h"
#include "platform/qt/FileList.h"
#include "platform/qt/FolderList.h"
#include "platform/qt/ProgressBar.h"
#include "views/FocusRing.h"
#include "views/PreviewBox.h"
#include "window/frmMain.h"

namespace tessmoor::testing {

struct MainControls {
    explicit MainControls(const frmMain& window)
        : Image1(Find<QLabel>(window, "Image1")),
          Label1(Find<QLabel>(window, "Label1")),
          Drive1(Find<DriveList>(window, "Drive1")),
          Dir1(Find<FolderList>(window, "Dir1")),
          File1(Find<FileList>(window, "File1")),
          Command1(Find<QPushButton>(window, "Command1")),
          Text1(Find<PreviewBox>(window, "Text1")),
          ProgressBar2(Find<ProgressBar>(window, "ProgressBar2")),
          ProgressBar1(Find<ProgressBar>(window, "ProgressBar1")),
          dlgCommonDialog(Find<CommonDialog>(window, "dlgCommonDialog")),
          focusRing(Find<FocusRing>(window, "focusRing")),
          mnuFile(Find<QMenu>(window, "mnuFile")),
          mnuFileOpen(Find<QAction>(*mnuFile, "mnuFileOpen")),
          mnuFileExit(Find<QAction>(*mnuFile, "mnuFileExit")) {}

    QLabel* Image1;
    QLabel* Label1;
    DriveList* Drive1;
    FolderList* Dir1;
    FileList* File1;
    QPushButton* Command1;
    PreviewBox* Text1;
    ProgressBar* ProgressBar2;
    ProgressBar* ProgressBar1;
    CommonDialog* dlgCommonDialog;
    FocusRing* focusRing;
    QMenu* mnuFile;
    QAction* mnuFileOpen;
    QAction* mnuFileExit;

  private:
    // The child of `parent` named `name`, of kind T; a missing one fails the
    // test that asked for it rather than crashing it.
    template <class T>
    static T* Find(const QObject& parent, const char* name) {
        T* found = parent.findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
        if (found == nullptr) {
            throw std::logic_error(std::string("the window has no control ") + name);
        }
        return found;
    }
};

}  // namespace tessmoor::testing
