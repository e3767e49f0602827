// SPDX-License-Identifier: MIT
// The window's controls on their own: progress bar, drive list, folder list,
// save dialog and message box, with the dialog seam and the real dialogs.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItem>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "TempFolder.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/DriveList.h"
#include "platform/qt/FileList.h"
#include "platform/qt/FolderList.h"
#include "platform/qt/Forms.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressBar.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/qt/ScriptedDialogs.h"

namespace tessmoor {
namespace {

using testing::EventCounter;
using testing::TempFolder;

// Waits, handling events, until `done` holds or a few seconds have passed.
template <class Done>
bool WaitUntil(Done done) {
    // Tries the condition before each of up to 500 rounds of 10 ms, so one that already holds
    // costs no wait. The condition runs many times and must bear being repeated.
    for (int i = 0; i < 500 && !done(); ++i) {
        QTest::qWait(10);
    }
    // Asked once more, since the last round may have made it true.
    return done();
}

// ---------------------------------------------------------------------------
// Progress bar

TEST(ProgressBarTest, showsTheShareOfItsMaximumWhateverTheRange) {
    // Each row sets a maximum and a value and names the step the bar must then stand on. The rows
    // cover ranges that an int could not hold, maximums of zero or less, and values outside the
    // range.
    struct Row {
        const char* name;
        float max;
        float value;
        int step;  // of ProgressBar::kSteps
    };
    // 25 of 100 is a quarter, 2500 steps, and 2.5e9 of 5e9 is half, 5000 steps, so these rows hold
    // only with kSteps at 10000. A maximum of zero or less gives step 0 whatever the value.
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
        // Max() and Value() give back the floats as they were set, even 11 of 10 or -3; the
        // clamping touches only the step shown.
        EXPECT_EQ(bar.Max(), row.max);
        EXPECT_EQ(bar.Value(), row.value);
        // value() with a small v is the step of the underlying Qt bar, not the float that Value()
        // returns.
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
    // 900 of 300 is cut to a full bar. SetMax has to work out the step again by itself, as no
    // SetValue follows it.
    EXPECT_EQ(bar.value(), ProgressBar::kSteps);
    bar.SetValue(150.0f);
    // 150 of 300 is half, so the bar comes down again from full once the value is back in range.
    EXPECT_EQ(bar.value(), ProgressBar::kSteps / 2);
}

TEST(ProgressBarTest, aMillionValuesRepaintOnlyWhatTheBarShows) {
    ProgressBar bar;
    bar.resize(762, 24);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Installed once the window is exposed, so that the paints of showing it are not what the
    // count is made of.
    EventCounter counter(QEvent::Paint);
    bar.installEventFilter(&counter);
    constexpr int kCalls = 1000000;
    bar.SetMax(static_cast<float>(kCalls));
    // The loop includes kCalls itself, so the last value equals the maximum and the bar ends full.
    // Whole numbers up to a million are exact in a float, so no step is lost to rounding of the
    // input.
    for (int i = 0; i <= kCalls; ++i) {
        bar.SetValue(static_cast<float>(i));
    }
    // Lets a paint that is still queued happen before the counter is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), ProgressBar::kSteps);
    // Without this, a bar that did not repaint at all would pass the upper limit below.
    EXPECT_GT(counter.count, 0);
    // At most about one repaint per pixel of the bar.
    EXPECT_LE(counter.count, bar.width() + 2);
}

// Deferred, a bar keeps every value but shows what it showed until told to,
// and shows the last value when the deferral ends.
TEST(ProgressBarTest, deferredShowsItsValueOnlyWhenTold) {
    ProgressBar bar;
    bar.SetMax(100.0f);
    bar.SetValue(10.0f);
    bar.SetDeferred(true);
    bar.SetValue(50.0f);
    bar.SetMax(200.0f);
    // Still 10 of 100, the last state shown: neither the new value nor the new maximum may move
    // the step while the bar is deferred.
    EXPECT_EQ(bar.value(), ProgressBar::kSteps / 10);
    EXPECT_EQ(bar.Value(), 50.0f);
    bar.ShowValue();
    // ShowValue works with the newest pair, 50 of 200, which is a quarter. The bar stays deferred
    // after it.
    EXPECT_EQ(bar.value(), ProgressBar::kSteps / 4);
    bar.SetValue(200.0f);
    bar.SetDeferred(false);
    // 200 of 200 was set while deferred, and ending the deferral is enough to show it, with no
    // ShowValue.
    EXPECT_EQ(bar.value(), ProgressBar::kSteps);
}

// ---------------------------------------------------------------------------
// Drive list

TEST(DriveListTest, arrangesRootHomeRemovableThenTheRest) {
    // The list holds the home folder among the volumes, and /srv/data twice, once with a closing
    // slash, to show that each is offered once. /mnt comes last here but must still go ahead of
    // /home and /srv/data, as it belongs with the mounts under /mnt, /media and /run/media. Within
    // a group the given order stays.
    const QByteArrayList volumes = {"/",
                                    "/home",
                                    "/srv/data",
                                    "/mnt/backup",
                                    "/home/ann",
                                    "/run/media/ann/STICK",
                                    "/media/cdrom",
                                    "/srv/data/",
                                    "/mnt"};
    EXPECT_EQ(DriveList::Arrange("/home/ann", volumes),
              QByteArrayList({"/", "/home/ann", "/mnt/backup", "/run/media/ann/STICK",
                              "/media/cdrom", "/mnt", "/home", "/srv/data"}));
}

// What a user calls a drive, from the system's mount table: each row one
// mount line and whether its mount point is offered ("/" always is).
TEST(DriveListTest, offersTheVolumesThatHoldUserFilesOnly) {
    // Counted from 0, field 2 of a line is the device, field 3 the folder of that device which is
    // mounted, and field 4 the mount point. Binds are judged against the other rows: device 8:17
    // is already offered at /srv/data, so its folder /shared at /mnt/shared is not, while 8:49
    // appears only through its folder /export and is offered there.
    const struct Row {
        const char* name;
        const char* line;
        bool offered;
    } rows[] = {
        {"Root", "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw", false},
        {"DataDisk", "40 32 8:17 / /srv/data rw - ext4 /dev/sdb1 rw", true},
        {"Stick", "41 32 8:33 / /run/media/ann/STICK rw - vfat /dev/sdc1 rw", true},
        {"BlankInName", "42 32 8:34 / /media/ann/My\\040Disk rw - exfat /dev/sdc2 rw", true},
        {"Proc", "26 32 0:24 / /proc rw - proc proc rw", false},
        {"ProcOfAChroot", "50 32 0:44 / /srv/chroot/proc rw - proc proc rw", false},
        {"Sys", "27 32 0:25 / /sys rw - sysfs sysfs rw", false},
        {"DevBindMount", "52 32 0:9 / /srv/chroot/dev rw - devtmpfs devtmpfs rw", false},
        {"Cgroup", "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu", false},
        {"Cgroup2Elsewhere", "46 32 0:42 / /cg rw - cgroup2 cgroup2 rw", false},
        {"TmpfsUnderRun", "60 32 0:50 / /run/user/1000 rw - tmpfs tmpfs rw", false},
        {"SmallSpecialTmpfs", "33 32 0:29 / /mnt/sandbox/python ro - tmpfs x ro,size=4k", false},
        {"SnapImage", "61 32 7:1 / /snap/core/123 ro - squashfs /dev/loop1 ro", false},
        {"SquashfsElsewhere", "62 32 7:2 / /opt/app ro - squashfs /dev/loop2 ro", false},
        {"BootPartition", "63 32 8:1 / /boot/efi rw - vfat /dev/sda1 rw", false},
        {"BindOfARootFolder", "64 32 254:0 /home/ann/models /srv/models rw - ext4 /dev/vda rw",
         false},
        {"BindOfTheDataDisk", "65 32 8:17 /shared /mnt/shared rw - ext4 /dev/sdb1 rw", false},
        {"BindOfAnUnlistedVolume", "66 32 8:49 /export /srv/export rw - xfs /dev/sdd1 rw", true},
        {"NetworkShare", "67 32 0:60 / /mnt/nas rw - nfs4 nas:/share rw", true},
        // Names as the disk holds them: two that show alike are two drives.
        {"NameNotUtf8", "68 32 8:50 / /media/ann/USB\xff rw - vfat /dev/sde1 rw", true},
        {"NameShownLikeIt", "69 32 8:51 / /media/ann/USB\xef\xbf\xbd rw - vfat /dev/sde2 rw", true},
        {"Garbage", "not a mount line", false},
    };
    // All rows go in as one table, because the answer for a bind mount depends on the other lines.
    QByteArray table;
    for (const Row& row : rows) {
        table += QByteArray(row.line) + '\n';
    }
    const QByteArrayList offered = DriveList::UserVolumes(table);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<QByteArray> fields = QByteArray(row.line).split(' ');
        // The Garbage row splits into just four fields, so its mount point stays empty here, and
        // an empty name must not be among the volumes offered.
        QByteArray mountPoint = fields.size() > 4 ? fields[4] : QByteArray();
        // The mount table writes a blank inside a name as the octal escape \040, since blanks part
        // its fields. The list must hold the name with the real blank.
        mountPoint.replace("\\040", " ");
        EXPECT_EQ(offered.contains(mountPoint), row.offered) << mountPoint.toStdString();
    }
    // The count catches what the loop cannot: a volume offered twice, or a mount point that stands
    // in no row.
    EXPECT_EQ(offered.size(), 7);  // each offered once, in mount order
    // The table begins with the root's line, which UserVolumes leaves out, so the data disk comes
    // first.
    EXPECT_EQ(offered.front(), QByteArray("/srv/data"));
}

TEST(DriveListTest, selectsTheDeepestEntryThatHoldsAFolder) {
    const QByteArrayList drives = {"/", "/home/ann", "/media/cdrom", "/home"};
    struct Row {
        const char* folder;
        int index;
    };
    // /home/ann/models lies under entries 0, 1 and 3, and the deepest, 1, wins although /home
    // comes later in the list. /media/cdromx only shares its first letters with /media/cdrom;
    // whole folder names count, so it falls to the root at 0.
    const Row rows[] = {
        {"/home/ann/models", 1}, {"/home/ann", 1},     {"/home/bob", 3},
        {"/media/cdrom/x", 2},   {"/media/cdromx", 0}, {"/", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(DriveList::Holding(drives, row.folder), row.index);
    }
    // With no root in the list a folder may lie under no entry at all, which gives -1.
    EXPECT_EQ(DriveList::Holding({"/home"}, "/srv"), -1);
}

TEST(DriveListTest, offersRootAndHomeAndSelectsTheCurrentFolders) {
    DriveList drives;
    const QStringList offered = drives.Drives();
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.front(), QStringLiteral("/"));
    EXPECT_TRUE(offered.contains(QDir::cleanPath(QDir::homePath())));
    // The index is looked up in the native byte names but compared with the box's own index, so
    // both lists must be in the same order.
    EXPECT_EQ(drives.currentIndex(),
              DriveList::Holding(drives.NativeDrives(), QFile::encodeName(QDir::currentPath())));

    // Reading the volumes again keeps the choice and raises no Change.
    QSignalSpy changes(&drives, &DriveList::Change);
    // The last entry is chosen because, with more than one drive offered, a Reload that fell back
    // to the first would show. The spy is already listening, so the count of zero below covers
    // this call as well as Reload.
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
    // Made out of order, so that the sorted result below cannot come from the order of creation.
    // The hidden folder, and the file written next, must not appear among the subfolders.
    for (const char* name : {"b", "A", "c", ".hidden"}) {
        std::filesystem::create_directory(tree / name);
    }
    tree.Write("file.obj", "");
    FolderList list;
    QSignalSpy changes(&list, &FolderList::Change);

    // A roundabout path through b and back, which the list must reduce to the plain path of the
    // folder.
    list.SetPath(QString::fromStdString(tree.Path() + "/b/../."));
    const QString path = QString::fromStdString(tree.Path());
    EXPECT_EQ(list.Path(), path);
    EXPECT_EQ(changes.count(), 1);

    // Root first, each ancestor nested in the one before, down to the open
    // folder, which is current.
    QStringList chain;
    // Climbs from the open folder to the top entry and puts each name in front, so the chain reads
    // from the root down.
    for (QTreeWidgetItem* entry = list.EntryFor(path); entry != nullptr; entry = entry->parent()) {
        chain.prepend(entry->text(0));
    }
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(chain.front(), QStringLiteral("/"));
    // The root's own name is already the slash, so only the rest is joined: the entries /, tmp and
    // x make /tmp/x.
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
    // A filter is a row of description and pattern pairs parted by bars. Semicolons between
    // patterns become blanks, so "Models|*.obj;*.objx" gives "Models (*.obj *.objx)". A
    // description that already names its pattern does not get it a second time, and one with no
    // pattern after it gives no filter.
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
    // Must be in place before ShowSave is called, or the real dialog would open and wait for a
    // user.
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

    // The same cancel as before now comes out as an exception, so the setting alone makes the
    // difference.
    dialog.SetCancelError(true);
    dialogs.AnswerCancel();
    EXPECT_THROW(dialog.ShowSave(), DialogCancelled);

    // The cancel that threw is in the log too, and the seam receives the filter in its raw form
    // with the bar, not as name filters.
    EXPECT_EQ(dialogs.Transcript(),
              QStringList({
                  R"(ShowSave "Save" "Alias WaveFront Model (*.obj*)|*.obj*" CancelError=false)",
                  R"(ShowSave "Save" "Alias WaveFront Model (*.obj*)|*.obj*" CancelError=false)",
                  R"(ShowSave "Save" "Alias WaveFront Model (*.obj*)|*.obj*" CancelError=true)",
              }));
    // Every queued answer was used, so each ShowSave asked exactly once.
    EXPECT_EQ(dialogs.Pending(), 0u);
}

TEST(CommonDialogTest, realSaveDialogIsModalWithTitleAndFilterOnly) {
    // An installed seam would take the request, and no real dialog would open for the timer to
    // find.
    ASSERT_EQ(InstalledDialogSeam(), nullptr);
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("scene"));
    QWidget owner;
    owner.show();
    CommonDialog dialog(&owner);
    dialog.SetDialogTitle(QStringLiteral("Save"));
    dialog.SetFilter(QStringLiteral("Alias WaveFront Model (*.obj*)|*.obj*"));

    bool seen = false;
    // Queued before ShowSave, which does not return until the dialog closes. The dialog's own
    // event loop runs this function, so it can look at the dialog and close it from inside.
    QTimer::singleShot(0, [&] {
        auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (shown == nullptr) {
            return;  // the test fails below; closing is left to the timeout
        }
        seen = true;
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Save"));
        EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(shown->nameFilters(), QStringList{"Alias WaveFront Model (*.obj*)"});
        // With no default suffix the dialog adds no ending, so the name "scene" comes back as it
        // was chosen.
        EXPECT_EQ(shown->defaultSuffix(), QString());
        EXPECT_EQ(shown->parentWidget(), &owner);
        shown->selectFile(chosen);
        // Called by name through the meta-object, as accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(shown, "accept");
    });
    dialog.ShowSave();
    // The checks inside the timer count for nothing if it never found the dialog, so this one
    // makes sure that they ran.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(dialog.Cancelled());
    EXPECT_EQ(dialog.FileName(), chosen);
}

// A full path typed while the name's completion list is open is saved with
// one Return; the list does not keep that Return for itself.
TEST(CommonDialogTest, oneReturnConfirmsANameTypedWhileTheCompletionListIsOpen) {
    ASSERT_EQ(InstalledDialogSeam(), nullptr);
    TempFolder folder;
    // Two names that begin with "model" give the completion list something to offer, while the
    // typed name is neither of them. A completion taken by mistake would therefore show in the
    // file name.
    folder.Write("model-a.obj", "");
    folder.Write("model-b.obj", "");
    const QString typed = QString::fromStdString(folder / "model");
    QWidget owner;
    owner.show();
    CommonDialog dialog(&owner);
    dialog.SetFilter(QStringLiteral("Alias WaveFront Model (*.obj*)|*.obj*"));

    bool listOpen = false;
    QTimer::singleShot(0, [&] {
        auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Qt's own file dialog gives its name field this object name, so the lookup depends on the
        // dialog being Qt's and not a native one.
        auto* name = shown ? shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (name == nullptr || name->completer() == nullptr) {
            return;  // the test fails below; closing is left to the timeout
        }
        QTest::keyClicks(name, typed);
        QAbstractItemView* popup = name->completer()->popup();
        // Asks for the completions again in each round until the list is up, as they may not be
        // ready right after the typing.
        listOpen = WaitUntil([&] {
            if (!popup->isVisible()) {
                name->completer()->complete();
            }
            return popup->isVisible();
        });
        // Sent to the list and not to the name field, because an open completion popup is what
        // receives the user's keys.
        QTest::keyClick(popup, Qt::Key_Return);
        // Without the fix the dialog stays open: close it so the test ends.
        QTimer::singleShot(2000, shown, [shown] { shown->reject(); });
    });
    dialog.ShowSave();
    // Had the list never opened, the Return would have met no popup and the checks below would
    // prove nothing about one.
    EXPECT_TRUE(listOpen);
    EXPECT_FALSE(dialog.Cancelled());
    EXPECT_EQ(dialog.FileName(), typed);
}

// ---------------------------------------------------------------------------
// File list

QStringList Listed(const FileList& list) {
    QStringList names;
    for (int i = 0; i < list.ListCount(); ++i) {
        names << list.List(i);
    }
    return names;
}

// Lists the models of `folder`, which gets two: b.obj and d.obj.
void ListModels(TempFolder& folder, FileList& list) {
    folder.Write("b.obj", "");
    folder.Write("d.obj", "");
    // The star after the ending also lets in names such as a.obj.bak, which the rename in
    // followsChangesOfItsFolder relies on.
    list.SetPattern(QStringLiteral("*.obj*"));
    list.SetPath(QString::fromStdString(folder.Path()));
}

// Whatever changes the listed folder, the list shows it by itself, in its
// order, without the user opening the folder again.
TEST(FileListTest, followsChangesOfItsFolder) {
    TempFolder folder;
    FileList list;
    ListModels(folder, list);
    // The rows build on each other and must stay in this order: each expects what the ones before
    // left in the folder. In the first, C.obj stands between b.obj and d.obj, so the order ignores
    // case; plain byte order would put it first.
    const struct Row {
        const char* name;
        std::function<void()> change;
        QStringList listed;
    } rows[] = {
        {"Added", [&] { folder.Write("C.obj", "v 1\n"); }, {"b.obj", "C.obj", "d.obj"}},
        {"Removed", [&] { std::filesystem::remove(folder / "b.obj"); }, {"C.obj", "d.obj"}},
        {"Renamed",
         [&] { std::filesystem::rename(folder / "d.obj", folder / "a.obj.bak"); },
         {"a.obj.bak", "C.obj"}},
        {"AnotherFileBesideAModel",
         [&] {
             // notes.txt does not fit the pattern and must stay out, while e.OBJ fits it, as case
             // does not count there either.
             folder.Write("notes.txt", "");
             folder.Write("e.OBJ", "");
         },
         {"a.obj.bak", "C.obj", "e.OBJ"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        // News of a change in the folder arrives through the event loop some time later, so the
        // names are compared until they agree or the wait runs out.
        EXPECT_TRUE(WaitUntil([&] { return Listed(list) == row.listed; }))
            << Listed(list).join(' ').toStdString();
    }

    // Held, the list stays as it is; released, it shows what changed.
    list.HoldChanges(true);
    folder.Write("f.obj", "");
    // That nothing happens cannot be waited for, so this gives an unwanted refresh 300 ms to show
    // itself.
    QTest::qWait(300);
    // The three names left by the last row: a.obj.bak, C.obj and e.OBJ. f.obj becomes the fourth
    // after the release.
    EXPECT_EQ(list.ListCount(), 3);
    list.HoldChanges(false);
    EXPECT_TRUE(WaitUntil([&] { return list.ListCount() == 4; }));

    // Another folder: changes of the first one no longer count.
    TempFolder other;
    list.SetPath(QString::fromStdString(other.Path()));
    folder.Write("g.obj", "");
    QTest::qWait(300);
    // The new folder is empty, so any entry here would have come from the folder listed before.
    EXPECT_EQ(list.ListCount(), 0);
}

// A refresh, whether another program changed the folder or a command held the
// list while it saved there, leaves the selection as the user made it: none
// stays none (the entry the focus stands on is not selected by it), a
// selected file stays selected, and the list tells of no selection change.
TEST(FileListTest, aRefreshKeepsTheUsersSelection) {
    TempFolder folder;
    FileList list;
    ListModels(folder, list);
    list.show();
    list.activateWindow();
    list.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The focus gives the list a current entry, but no selection.
    list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QSignalSpy changes(&list, &QListWidget::itemSelectionChanged);
    // Runs on over both passes, so the four refreshes write c1.obj to c4.obj and each adds a new
    // name. These sort between b.obj and d.obj, so d.obj moves down a row each time, and a
    // selection kept by row number instead of by name would be caught.
    int added = 0;
    const std::function<void()> refreshes[] = {
        [&] { folder.Write("c" + std::to_string(++added) + ".obj", ""); },
        [&] {
            list.HoldChanges(true);
            folder.Write("c" + std::to_string(++added) + ".obj", "");
            // Gives the notice of the change time to arrive while the list is held, so that the
            // release has something to catch up with.
            QTest::qWait(200);
            list.HoldChanges(false);
        },
    };
    // The empty string stands for no selection and must come first, since nothing in the loop
    // takes a selection away again.
    for (const char* selected : {"", "d.obj"}) {
        SCOPED_TRACE(selected);
        if (*selected != '\0') {
            list.setCurrentItem(list.findItems(selected, Qt::MatchExactly).constFirst());
            // Selecting the file has itself raised the signal; only signals from the refreshes may
            // count.
            changes.clear();
        }
        for (const auto& refresh : refreshes) {
            const int before = list.ListCount();
            refresh();
            // The selection is looked at only once the new file is listed, otherwise the state
            // before the refresh would be checked.
            ASSERT_TRUE(WaitUntil([&] { return list.ListCount() == before + 1; }));
            const QList<QListWidgetItem*> now = list.selectedItems();
            EXPECT_EQ(now.isEmpty() ? QString() : now.front()->text(), QString(selected));
            // Zero even though the rows have moved, so a refresh must not pass on any selection
            // change it makes on its way.
            EXPECT_EQ(changes.count(), 0);
        }
    }
}

// A name cut off by the list's width shows whole as its tooltip.
TEST(FileListTest, aNameCutOffShowsWholeOnHover) {
    TempFolder folder;
    const std::string longName = "a-model-exported-with-a-very-long-descriptive-name.obj";
    folder.Write("b.obj", "");
    folder.Write(longName, "");
    FileList list;
    list.SetPattern(QStringLiteral("*.obj*"));
    list.SetPath(QString::fromStdString(folder.Path()));
    // Narrow enough to cut off the long name but wide enough for b.obj, which is why only the
    // first gets a tooltip.
    list.resize(129, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The long name begins with "a" and so sorts ahead of b.obj. The points taken next rely on it
    // being row 0.
    ASSERT_EQ(list.List(0), QString::fromStdString(longName));
    const QPoint onLong = list.visualItemRect(list.item(0)).center();
    const QPoint onShort = list.visualItemRect(list.item(1)).center();
    EXPECT_EQ(list.ToolTipAt(onLong), QString::fromStdString(longName));
    EXPECT_EQ(list.ToolTipAt(onShort), QString());
    EXPECT_EQ(list.ToolTipAt(QPoint(5, 190)), QString());  // below the last name

    // Wide enough, the long name needs no tooltip either.
    list.resize(600, 200);
    // The centre is worked out anew, as the row may have another width after the resize.
    EXPECT_EQ(list.ToolTipAt(list.visualItemRect(list.item(0)).center()), QString());

    // Hovering shows it.
    list.resize(129, 200);
    // Handed straight to the viewport, which is where an item view receives its tooltip events.
    // The list is back at its first width, so the point taken earlier still lies on the long name.
    QHelpEvent hover(QEvent::ToolTip, onLong, list.viewport()->mapToGlobal(onLong));
    QCoreApplication::sendEvent(list.viewport(), &hover);
    EXPECT_EQ(QToolTip::text(), QString::fromStdString(longName));
    // The tooltip belongs to the whole application, so it is taken down before another test can
    // find its text.
    QToolTip::hideText();
}

// ---------------------------------------------------------------------------
// Message box

TEST(MessageBoxTest, seamReceivesEachBoxWithTheTitleItBears) {
    ScriptedDialogs dialogs;
    QWidget owner;
    // Nothing queued: the box takes its one OK button.
    EXPECT_EQ(MsgBox(&owner, QStringLiteral("Click OK to Save model as a OBJ file")), kMsgOk);
    // No is not what this box would give by default, so getting it back shows that the queued
    // answer was used.
    dialogs.AnswerMessage(kMsgNo);
    EXPECT_EQ(MsgBox(&owner, QStringLiteral("Go on?"), kMsgYesNo | kMsgExclamation,
                     QStringLiteral("Question")),
              kMsgNo);
    // Stops the test here if a box is missing, as the index below would otherwise reach outside
    // the log.
    ASSERT_EQ(dialogs.Log().size(), 2u);
    EXPECT_EQ(dialogs.Log()[0].message.parent, &owner);
    // The first call names no title and bears the application's. Its 0 is the plain OK box, and 52
    // is kMsgYesNo and kMsgExclamation put together, just as they were passed.
    EXPECT_EQ(dialogs.Transcript(),
              QStringList({R"(MsgBox "Tessmoor" "Click OK to Save model as a OBJ file" 0)",
                           R"(MsgBox "Question" "Go on?" 52)"}));
}

TEST(MessageBoxTest, boxClosedOnItsDefaultAnswersWithTheDefaultButton) {
    struct Row {
        const char* name;
        int buttons;
        int result;
    };
    // The icon flags share the number with the buttons and must not sway the result. A second
    // default on a box with just an OK button points at nothing, so the answer falls back to OK;
    // with Yes and No it gives No.
    const Row rows[] = {
        {"okOnly", kMsgOkOnly, kMsgOk},
        {"criticalOk", kMsgCritical, kMsgOk},
        {"okOnlySecondMissing", kMsgOkOnly | kMsgDefaultButton2, kMsgOk},
        {"yesNoWithIcon", kMsgYesNo | kMsgExclamation, kMsgYes},
        {"yesNoSecondDefault", kMsgYesNo | kMsgExclamation | kMsgDefaultButton2, kMsgNo},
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
    // Taken after the owner is shown and compared while the box is open, so a difference could
    // come only from the box.
    const int windowsBefore = Forms::Count();
    bool seen = false;
    // MsgBox does not return until its box is closed, so the checks are queued first and run in
    // the box's own event loop.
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
        // Ends the box's event loop, which lets the MsgBox call below return with the OK result.
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(MsgBox(&owner, QStringLiteral("Click OK to Save model as a OBJ file")), kMsgOk);
    EXPECT_TRUE(seen);
}

TEST(ScriptedDialogsTest, unscriptedSaveDialogFailsAndTheSeamIsPutBack) {
    {
        ScriptedDialogs outer;
        {
            // Remembers the outer instance as the seam it replaced, and puts it back at the end of
            // this block.
            ScriptedDialogs inner;
            EXPECT_EQ(InstalledDialogSeam(), &inner);
            CommonDialog dialog;
            inner.AnswerMessage(kMsgOk);  // not an answer for a save dialog
            // The error thrown inside the seam must pass through ShowSave unchanged. A dialog that
            // swallowed it would let a test carry on without a file name.
            EXPECT_THROW(dialog.ShowSave(), std::logic_error);
            // The throw comes before any name is handed over, so the dialog keeps the empty one it
            // started with.
            EXPECT_EQ(dialog.FileName(), QString());
        }
        EXPECT_EQ(InstalledDialogSeam(), &outer);
    }
    // The outer instance found no seam when it was made, so none is left, as the tests that open
    // real dialogs require.
    EXPECT_EQ(InstalledDialogSeam(), nullptr);
}

}  // namespace
}  // namespace tessmoor
