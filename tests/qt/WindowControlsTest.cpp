// The window's controls on their own: progress bar, drive list, folder list,
// save dialog and message box, with the dialog seam and the real dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <filesystem>
#include <stdexcept>

#include "TempFolder.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/DriveList.h"
#include "platform/qt/FolderList.h"
#include "platform/qt/Forms.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressBar.h"
#include "platform/qt/ScriptedDialogs.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// ---------------------------------------------------------------------------
// Progress bar

TEST(ProgressBarTest, showsTheShareOfItsMaximumWhateverTheRange) {
    struct Row {
        const char* name;
        float max;
        float value;
        int step;  // of ProgressBar::kSteps
    };
    const Row rows[] = {
        {"defaultRange", 100.0f, 25.0f, 2500},
        {"bytesBeyondTheIntRange", 5e9f, 2.5e9f, 5000},
        {"lastByteOfAHugeFile", 4e9f, 4e9f, ProgressBar::kSteps},
        {"zeroMaximum", 0.0f, 0.0f, 0},
        {"zeroMaximumWithAValue", 0.0f, 12.0f, 0},
        {"negativeMaximum", -1.0f, 0.0f, 0},
        {"valueAboveMaximum", 10.0f, 11.0f, ProgressBar::kSteps},
        {"negativeValue", 10.0f, -3.0f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgressBar bar;
        bar.SetMax(row.max);
        bar.SetValue(row.value);
        EXPECT_EQ(bar.Max(), row.max);
        EXPECT_EQ(bar.Value(), row.value);
        EXPECT_EQ(bar.value(), row.step);
        // A range of 0 to 0 would show the busy animation.
        EXPECT_EQ(bar.minimum(), 0);
        EXPECT_EQ(bar.maximum(), ProgressBar::kSteps);
    }
}

TEST(ProgressBarTest, startsAtZeroOfAHundred) {
    ProgressBar bar;
    EXPECT_EQ(bar.Max(), 100.0f);
    EXPECT_EQ(bar.Value(), 0.0f);
    EXPECT_EQ(bar.value(), 0);
}

TEST(ProgressBarTest, maximumSetBelowTheValueShowsItFull) {
    ProgressBar bar;
    bar.SetMax(1000.0f);
    bar.SetValue(900.0f);
    bar.SetMax(300.0f);  // the next model is smaller than the last one read
    EXPECT_EQ(bar.value(), ProgressBar::kSteps);
    bar.SetValue(150.0f);
    EXPECT_EQ(bar.value(), ProgressBar::kSteps / 2);
}

class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

TEST(ProgressBarTest, aMillionValuesRepaintOnlyWhatTheBarShows) {
    ProgressBar bar;
    bar.resize(762, 24);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    PaintCounter counter;
    bar.installEventFilter(&counter);
    constexpr int kCalls = 1000000;
    bar.SetMax(static_cast<float>(kCalls));
    for (int i = 0; i <= kCalls; ++i) {
        bar.SetValue(static_cast<float>(i));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), ProgressBar::kSteps);
    EXPECT_GT(counter.paints, 0);
    // At most about one repaint per pixel of the bar.
    EXPECT_LE(counter.paints, bar.width() + 2);
}

// ---------------------------------------------------------------------------
// Drive list

TEST(DriveListTest, arrangesRootHomeRemovableThenTheRest) {
    const QStringList volumes = {"/",
                                 "/home",
                                 "/srv/data",
                                 "/mnt/backup",
                                 "/home/ann",
                                 "/run/media/ann/STICK",
                                 "/media/cdrom",
                                 "/srv/data/",
                                 "/mnt"};
    EXPECT_EQ(DriveList::Arrange("/home/ann", volumes),
              QStringList({"/", "/home/ann", "/mnt/backup", "/run/media/ann/STICK", "/media/cdrom",
                           "/mnt", "/home", "/srv/data"}));
}

TEST(DriveListTest, selectsTheDeepestEntryThatHoldsAFolder) {
    const QStringList drives = {"/", "/home/ann", "/media/cdrom", "/home"};
    struct Row {
        const char* folder;
        int index;
    };
    const Row rows[] = {
        {"/home/ann/models", 1}, {"/home/ann", 1},     {"/home/bob", 3},
        {"/media/cdrom/x", 2},   {"/media/cdromx", 0}, {"/", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(DriveList::Holding(drives, QString::fromLatin1(row.folder)), row.index);
    }
    EXPECT_EQ(DriveList::Holding({"/home"}, "/srv"), -1);
}

TEST(DriveListTest, offersRootAndHomeAndSelectsTheCurrentFolders) {
    DriveList drives;
    const QStringList offered = drives.Drives();
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.front(), QStringLiteral("/"));
    EXPECT_TRUE(offered.contains(QDir::cleanPath(QDir::homePath())));
    EXPECT_EQ(drives.currentIndex(), DriveList::Holding(offered, QDir::currentPath()));

    // Reading the volumes again keeps the choice and raises no Change.
    QSignalSpy changes(&drives, &DriveList::Change);
    drives.setCurrentIndex(static_cast<int>(offered.size() - 1));
    const QString chosen = drives.Drive();
    drives.Reload();
    EXPECT_EQ(drives.Drive(), chosen);
    EXPECT_EQ(changes.count(), 0);
}

// ---------------------------------------------------------------------------
// Folder list

TEST(FolderListTest, showsAncestorsThenSubfoldersAndChangesOnEveryAssignment) {
    TempFolder tree;
    for (const char* name : {"b", "A", "c", ".hidden"}) {
        std::filesystem::create_directory(tree / name);
    }
    tree.Write("file.obj", "");
    FolderList list;
    QSignalSpy changes(&list, &FolderList::Change);

    list.SetPath(QString::fromStdString(tree.Path() + "/b/../."));
    const QString path = QString::fromStdString(tree.Path());
    EXPECT_EQ(list.Path(), path);
    EXPECT_EQ(changes.count(), 1);

    // Root first, each ancestor nested in the one before, down to the open
    // folder, which is current.
    QStringList chain;
    for (QTreeWidgetItem* entry = list.EntryFor(path); entry != nullptr; entry = entry->parent()) {
        chain.prepend(entry->text(0));
    }
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(chain.front(), QStringLiteral("/"));
    EXPECT_EQ(QStringLiteral("/") + chain.mid(1).join('/'), path);
    EXPECT_EQ(list.currentItem(), list.EntryFor(path));

    QTreeWidgetItem* open = list.EntryFor(path);
    QStringList subfolders;
    for (int i = 0; i < open->childCount(); ++i) {
        subfolders << open->child(i)->text(0);
    }
    EXPECT_EQ(subfolders, QStringList({"A", "b", "c"}));

    list.SetPath(path);  // the same folder again: read anew, Change again
    EXPECT_EQ(changes.count(), 2);
    list.SetPath(QStringLiteral("/"));
    EXPECT_EQ(list.Path(), QStringLiteral("/"));
    EXPECT_EQ(changes.count(), 3);
}

// ---------------------------------------------------------------------------
// Save dialog

TEST(CommonDialogTest, turnsTheFilterIntoTheDialogsNameFilters) {
    struct Row {
        const char* name;
        const char* filter;
        QStringList expected;
    };
    const Row rows[] = {
        {"descriptionNamesItsPattern",
         "Alias WaveFront Model (*.obj*)|*.obj*",
         {"Alias WaveFront Model (*.obj*)"}},
        {"bareDescription", "Text|*.txt", {"Text (*.txt)"}},
        {"twoEntriesAndTwoPatterns",
         "Models|*.obj;*.objx|All files|*",
         {"Models (*.obj *.objx)", "All files (*)"}},
        {"empty", "", {}},
        {"descriptionWithoutPattern", "Models", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CommonDialog::NameFilters(QString::fromLatin1(row.filter)), row.expected);
    }
}

TEST(CommonDialogTest, showSaveGoesToTheSeamWithItsSettings) {
    ScriptedDialogs dialogs;
    CommonDialog dialog;
    dialog.SetDialogTitle(QStringLiteral("Save"));
    dialog.SetCancelError(false);
    dialog.SetFilter(QStringLiteral("Alias WaveFront Model (*.obj*)|*.obj*"));

    dialogs.AnswerSave(QStringLiteral("/tmp/scene"));
    dialog.ShowSave();
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/tmp/scene"));
    EXPECT_FALSE(dialog.Cancelled());

    // Cancelled without CancelError: no exception, the name stays.
    dialogs.AnswerCancel();
    dialog.ShowSave();
    EXPECT_TRUE(dialog.Cancelled());
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/tmp/scene"));

    dialog.SetCancelError(true);
    dialogs.AnswerCancel();
    EXPECT_THROW(dialog.ShowSave(), DialogCancelled);

    EXPECT_EQ(dialogs.Transcript(),
              QStringList({
                  R"(ShowSave "Save" "Alias WaveFront Model (*.obj*)|*.obj*" CancelError=false)",
                  R"(ShowSave "Save" "Alias WaveFront Model (*.obj*)|*.obj*" CancelError=false)",
                  R"(ShowSave "Save" "Alias WaveFront Model (*.obj*)|*.obj*" CancelError=true)",
              }));
    EXPECT_EQ(dialogs.Pending(), 0u);
}

TEST(CommonDialogTest, realSaveDialogIsModalWithTitleAndFilterOnly) {
    ASSERT_EQ(InstalledDialogSeam(), nullptr);
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("scene"));
    QWidget owner;
    owner.show();
    CommonDialog dialog(&owner);
    dialog.SetDialogTitle(QStringLiteral("Save"));
    dialog.SetFilter(QStringLiteral("Alias WaveFront Model (*.obj*)|*.obj*"));

    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (shown == nullptr) {
            return;  // the test fails below; closing is left to the timeout
        }
        seen = true;
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Save"));
        EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(shown->nameFilters(), QStringList{"Alias WaveFront Model (*.obj*)"});
        EXPECT_EQ(shown->defaultSuffix(), QString());
        EXPECT_EQ(shown->parentWidget(), &owner);
        shown->selectFile(chosen);
        QMetaObject::invokeMethod(shown, "accept");
    });
    dialog.ShowSave();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(dialog.Cancelled());
    EXPECT_EQ(dialog.FileName(), chosen);
}

// ---------------------------------------------------------------------------
// Message box

TEST(MessageBoxTest, seamReceivesEachBoxWithTheTitleItBears) {
    ScriptedDialogs dialogs;
    QWidget owner;
    // Nothing queued: the box takes its one OK button.
    EXPECT_EQ(MsgBox(&owner, QStringLiteral("Click OK to Save model as a OBJ file")), kMsgOk);
    dialogs.AnswerMessage(kMsgNo);
    EXPECT_EQ(MsgBox(&owner, QStringLiteral("Go on?"), kMsgYesNo | kMsgQuestion,
                     QStringLiteral("Question")),
              kMsgNo);
    ASSERT_EQ(dialogs.Log().size(), 2u);
    EXPECT_EQ(dialogs.Log()[0].message.parent, &owner);
    EXPECT_EQ(dialogs.Transcript(),
              QStringList({R"(MsgBox "Tessmoor" "Click OK to Save model as a OBJ file" 0)",
                           R"(MsgBox "Question" "Go on?" 36)"}));
}

TEST(MessageBoxTest, boxClosedOnItsDefaultAnswersWithTheDefaultButton) {
    struct Row {
        const char* name;
        int buttons;
        int result;
    };
    const Row rows[] = {
        {"okOnly", kMsgOkOnly, kMsgOk},
        {"okCancel", kMsgOkCancel, kMsgOk},
        {"okCancelSecondDefault", kMsgOkCancel | kMsgDefaultButton2, kMsgCancel},
        {"yesNoWithIcon", kMsgYesNo | kMsgExclamation, kMsgYes},
        {"abortRetryIgnoreThird", kMsgAbortRetryIgnore | kMsgDefaultButton3, kMsgIgnore},
        {"retryCancelThirdMissing", kMsgRetryCancel | kMsgDefaultButton3, kMsgRetry},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DefaultMsgBoxResult(row.buttons), row.result);
    }
}

TEST(MessageBoxTest, realBoxHasOneOkButtonNoIconAndTheApplicationTitle) {
    ASSERT_EQ(InstalledDialogSeam(), nullptr);
    QWidget owner;
    owner.show();
    const int windowsBefore = Forms::Count();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Tessmoor"));
        EXPECT_EQ(box->text(), QStringLiteral("Click OK to Save model as a OBJ file"));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        // A message box is no window of the open-window list.
        EXPECT_EQ(Forms::Count(), windowsBefore);
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(MsgBox(&owner, QStringLiteral("Click OK to Save model as a OBJ file")), kMsgOk);
    EXPECT_TRUE(seen);
}

TEST(ScriptedDialogsTest, unscriptedSaveDialogFailsAndTheSeamIsPutBack) {
    {
        ScriptedDialogs outer;
        {
            ScriptedDialogs inner;
            EXPECT_EQ(InstalledDialogSeam(), &inner);
            CommonDialog dialog;
            inner.AnswerMessage(kMsgOk);  // not an answer for a save dialog
            EXPECT_THROW(dialog.ShowSave(), std::logic_error);
            EXPECT_EQ(dialog.FileName(), QString());
        }
        EXPECT_EQ(InstalledDialogSeam(), &outer);
    }
    EXPECT_EQ(InstalledDialogSeam(), nullptr);
}

}  // namespace
}  // namespace tessmoor
