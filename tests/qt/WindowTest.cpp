// SPDX-License-Identifier: MIT
// The main window on Qt's offscreen platform: its controls where the design
// puts them, the tab order, the three lists kept in step, and closing.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "app/Module1.h"
#include "merge/Merge.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/DriveList.h"
#include "platform/qt/FileList.h"
#include "platform/qt/FolderList.h"
#include "platform/qt/Forms.h"
#include "platform/qt/ProgressBar.h"
#include "tests/qt/MainControls.h"
#include "tests/qt/QtTestSupport.h"
#include "views/FocusRing.h"
#include "views/PreviewBox.h"
#include "window/frmMain.h"

namespace tessmoor {
namespace {

using testing::EventCounter;
using testing::MainControls;
using testing::TempFolder;

QStringList Names(const FileList& list) {
    QStringList names;
    for (int i = 0; i < list.ListCount(); ++i) {
        names << list.List(i);
    }
    return names;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

class WindowTest : public ::testing::Test {
  protected:
    WindowTest() : window(std::make_unique<frmMain>()), ui(*window) {
        // The layout's own client size; the restored placement is smaller.
        window->resize(762, 546);
    }
    void TearDown() override {
        if (window->isVisible()) {
            window->close();
        }
    }

    std::unique_ptr<frmMain> window;
    const MainControls ui;
};

TEST_F(WindowTest, controlsStandAtTheirDesignPlacesWithTheirSettings) {
    struct Row {
        const char* name;
        const char* kind;
        QRect pixels;
        bool visible;
        QString text;  // caption or, for the file list, its pattern
    };
    const Row rows[] = {
        {"Image1", "QLabel", {8, 8, 200, 150}, true, {}},
        {"Label1", "QLabel", {8, 160, 121, 17}, true, QStringLiteral("Select Models' directory:")},
        {"Drive1", "tessmoor::DriveList", {8, 176, 201, 21}, true, {}},
        {"Dir1", "tessmoor::FolderList", {8, 200, 201, 261}, true, {}},
        {"File1", "tessmoor::FileList", {216, 8, 129, 448}, true, QStringLiteral("*.obj*")},
        {"Command1", "QPushButton", {352, 8, 409, 17}, true, QStringLiteral("Compile Models")},
        {"Text1", "tessmoor::PreviewBox", {352, 32, 409, 425}, true, {}},
        {"ProgressBar2", "tessmoor::ProgressBar", {0, 498, 762, 24}, false, {}},
        {"ProgressBar1", "tessmoor::ProgressBar", {0, 522, 762, 24}, false, {}},
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->resize(762, 546);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.kind);
        EXPECT_EQ(control->geometry(), row.pixels);
        EXPECT_EQ(control->isVisible(), row.visible);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(label->text(), row.text);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), row.text);
        } else if (auto* files = qobject_cast<FileList*>(control)) {
            EXPECT_EQ(files->Pattern(), row.text);
        }
    }

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Plenweld By Dastrel"));
    const QList<QSize> iconSizes = window->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    const QPixmap banner = ui.Image1->pixmap();
    EXPECT_EQ(banner.size(), QSize(200, 150));
    EXPECT_FALSE(ui.Image1->hasScaledContents());

    // The caption fits its label, however wide the font.
    EXPECT_LE(ui.Label1->fontMetrics().horizontalAdvance(ui.Label1->text()), ui.Label1->width());
    EXPECT_TRUE(ui.Text1->Text().Empty());
    for (ProgressBar* bar : {ui.ProgressBar1, ui.ProgressBar2}) {
        EXPECT_EQ(bar->Max(), 100.0f);
        EXPECT_EQ(bar->Value(), 0.0f);
    }
    EXPECT_EQ(ui.dlgCommonDialog->DialogTitle(), QString());
    EXPECT_EQ(ui.dlgCommonDialog->Filter(), QString());
    EXPECT_EQ(ui.dlgCommonDialog->FileName(), QString());
    EXPECT_TRUE(ui.Command1->isEnabled());
}

// A screen reader can tell every control apart: each has a name and a
// description, the label names the drive list, and the preview reads out
// its line count and the lines it shows.
TEST_F(WindowTest, everyControlIsNamedForScreenReaders) {
    window->show();
    const QWidget* controls[] = {ui.Image1,   ui.Label1, ui.Drive1,       ui.Dir1,        ui.File1,
                                 ui.Command1, ui.Text1,  ui.ProgressBar2, ui.ProgressBar1};
    QStringList names;
    for (const QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        QAccessibleInterface* spoken =
            QAccessible::queryAccessibleInterface(const_cast<QWidget*>(control));
        ASSERT_NE(spoken, nullptr);
        EXPECT_FALSE(spoken->text(QAccessible::Name).isEmpty());
        EXPECT_FALSE(spoken->text(QAccessible::Description).isEmpty());
        names << spoken->text(QAccessible::Name);
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), static_cast<qsizetype>(std::size(controls)));
    EXPECT_EQ(ui.Label1->buddy(), ui.Drive1);

    LeanText text;
    std::string lines;
    for (int i = 1; i <= 200; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    text.Append(lines);
    ui.Text1->SetText(text);
    QAccessibleInterface* preview = QAccessible::queryAccessibleInterface(ui.Text1);
    const QString shown = preview->text(QAccessible::Value);
    const int visible = ui.Text1->VisibleLines();
    ASSERT_LT(visible, 200);
    EXPECT_TRUE(shown.startsWith(
        QStringLiteral("201 lines, lines 1 to %1 shown\nline 1\nline 2\n").arg(visible)))
        << shown.left(80).toStdString();
    EXPECT_EQ(shown.count(QLatin1Char('\n')), visible);
    ui.Text1->verticalScrollBar()->setValue(100);
    EXPECT_TRUE(
        preview->text(QAccessible::Value)
            .startsWith(
                QStringLiteral("201 lines, lines 101 to %1 shown\nline 101\n").arg(100 + visible)));
}

TEST_F(WindowTest, fileMenuIsHiddenAndShowsNoMenuBar) {
    EXPECT_EQ(ui.mnuFile->title(), QStringLiteral("&File"));
    EXPECT_FALSE(ui.mnuFile->menuAction()->isVisible());
    const QList<QAction*> items = ui.mnuFile->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], ui.mnuFileOpen);
    EXPECT_EQ(items[1], ui.mnuFileExit);
    EXPECT_EQ(ui.mnuFileOpen->text(), QStringLiteral("&Open..."));
    EXPECT_EQ(ui.mnuFileExit->text(), QStringLiteral("E&xit"));
    EXPECT_TRUE(ui.mnuFileOpen->shortcut().isEmpty());
    EXPECT_TRUE(ui.mnuFileExit->shortcut().isEmpty());
    EXPECT_EQ(window->findChild<QMenuBar*>(), nullptr);

    window->show();
    ui.mnuFileOpen->trigger();
    EXPECT_TRUE(window->isVisible());
}

// Up to the client size the layout was made for, only the docked bars follow
// a resize; past it, the preview, the file list and the folder list take the
// room (the button and the preview to the right, the lists and the preview
// downward), and the rest stays put.
TEST_F(WindowTest, pastTheLaidOutSizeThePreviewAndTheListsGrow) {
    std::vector<std::pair<QWidget*, QRect>> laidOut;
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui.Image1, ui.Label1, ui.Drive1, ui.Dir1, ui.File1, ui.Command1, ui.Text1}) {
        laidOut.emplace_back(control, control->geometry());
    }
    // How much wider and taller each control grows with the window's excess.
    const std::map<QWidget*, std::pair<bool, bool>> grows = {
        {ui.Dir1, {false, true}},
        {ui.File1, {false, true}},
        {ui.Command1, {true, false}},
        {ui.Text1, {true, true}},
    };
    const QSize sizes[] = {{762, 546},  {431, 408}, {150, 60},  {1400, 1000}, {762, 800},
                           {1000, 546}, {700, 900}, {900, 300}, {762, 546}};
    window->show();
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        ASSERT_EQ(window->size(), size);
        EXPECT_EQ(ui.ProgressBar1->geometry(), QRect(0, size.height() - 24, size.width(), 24));
        EXPECT_EQ(ui.ProgressBar2->geometry(), QRect(0, size.height() - 48, size.width(), 24));
        const int wider = std::max(0, size.width() - 762);
        const int taller = std::max(0, size.height() - 546);
        for (const auto& [control, geometry] : laidOut) {
            QRect expected = geometry;
            if (const auto grown = grows.find(control); grown != grows.end()) {
                expected.adjust(0, 0, grown->second.first ? wider : 0,
                                grown->second.second ? taller : 0);
            }
            EXPECT_EQ(control->geometry(), expected) << control->objectName().toStdString();
        }
    }
}

TEST_F(WindowTest, tabOrderFollowsTabPositions) {
    // The focus chain holds all eight in their tab positions, also those
    // that never take the focus.
    const QStringList positions = {"File1",        "Command1", "Dir1",   "Text1",
                                   "ProgressBar1", "Drive1",   "Label1", "ProgressBar2"};
    QStringList chain;
    QWidget* widget = ui.File1;
    do {
        if (positions.contains(widget->objectName()) && !chain.contains(widget->objectName())) {
            chain << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != ui.File1);
    EXPECT_EQ(chain, positions);

    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), ui.File1);
    QStringList tabbed;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        tabbed << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(tabbed, QStringList({"Command1", "Dir1", "Text1", "Drive1", "File1"}));
}

TEST_F(WindowTest, pickingADriveBringsTheFolderListAndTheFileListAlong) {
    TempFolder tree;
    std::filesystem::create_directories(tree / "models/castle");
    std::filesystem::create_directories(tree / "models/Forest");
    std::filesystem::create_directories(tree / "models/empty");
    tree.Write("models/top.obj", "v 0 0 0\n");
    tree.Write("models/castle/gate.obj", "v 0 0 0\n");
    tree.Write("models/castle/tower.obj", "v 0 0 0\n");
    tree.Write("models/Forest/oak.obj", "v 0 0 0\n");
    const QString models = Q(tree / "models");

    // A volume of our own at the end of the list, picked as a user does on
    // the closed list with the keyboard.
    ui.Drive1->addItem(QStringLiteral("test volume"), models);
    window->show();
    ui.Drive1->setFocus();
    QTest::keyClick(ui.Drive1, Qt::Key_End);
    ASSERT_EQ(ui.Drive1->Drive(), models);
    EXPECT_EQ(ui.Dir1->Path(), models);
    EXPECT_EQ(ui.File1->Path(), models);
    EXPECT_EQ(Names(*ui.File1), QStringList{"top.obj"});

    // The subfolders stand under the open folder, sorted ignoring case.
    QTreeWidgetItem* open = ui.Dir1->EntryFor(models);
    ASSERT_NE(open, nullptr);
    QStringList subfolders;
    for (int i = 0; i < open->childCount(); ++i) {
        subfolders << open->child(i)->text(0);
    }
    EXPECT_EQ(subfolders, QStringList({"castle", "empty", "Forest"}));

    // Opening a subfolder with Enter lists its models.
    ui.Dir1->setFocus();
    ui.Dir1->setCurrentItem(ui.Dir1->EntryFor(models + "/castle"));
    QTest::keyClick(ui.Dir1, Qt::Key_Return);
    EXPECT_EQ(ui.Dir1->Path(), models + "/castle");
    EXPECT_EQ(ui.File1->Path(), models + "/castle");
    EXPECT_EQ(Names(*ui.File1), QStringList({"gate.obj", "tower.obj"}));

    // Up to an ancestor, then into a folder without models.
    ui.Dir1->setCurrentItem(ui.Dir1->EntryFor(models));
    QTest::keyClick(ui.Dir1, Qt::Key_Return);
    EXPECT_EQ(Names(*ui.File1), QStringList{"top.obj"});
    ui.Dir1->setCurrentItem(ui.Dir1->EntryFor(models + "/empty"));
    QTest::keyClick(ui.Dir1, Qt::Key_Return);
    EXPECT_EQ(ui.File1->Path(), models + "/empty");
    EXPECT_EQ(ui.File1->ListCount(), 0);
}

TEST_F(WindowTest, folderThatVanishedShowsEmptyInsteadOfFailing) {
    QString gone;
    {
        TempFolder tree;
        tree.Write("a.obj", "v 0 0 0\n");
        gone = Q(tree.Path());
        ui.Dir1->SetPath(gone);
        ASSERT_EQ(ui.File1->ListCount(), 1);
    }
    ui.Dir1->SetPath(gone);
    EXPECT_EQ(ui.Dir1->Path(), gone);
    EXPECT_EQ(ui.File1->Path(), gone);
    EXPECT_EQ(ui.File1->ListCount(), 0);
    EXPECT_EQ(ui.File1->List(0), QString());
    ASSERT_NE(ui.Dir1->EntryFor(gone), nullptr);
    EXPECT_EQ(ui.Dir1->EntryFor(gone)->childCount(), 0);
}

// What a file manager drops: the dragged items as URLs, entering the window
// over one of its controls and dropped there, as the window system hands a
// drag to the window, offering `actions` with `modifiers` held; whether the
// window took it, and with which action (`answered`).
bool Drop(frmMain& window, const QList<QUrl>& urls, const QWidget& over,
          Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::DropAction* answered = nullptr) {
    QMimeData data;
    data.setUrls(urls);
    const QPointF at = over.mapTo(&window, over.rect().center());
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(window.windowHandle(), &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window.windowHandle(), &leave);
        return false;
    }
    QDropEvent drop(at, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(window.windowHandle(), &drop);
    if (answered != nullptr) {
        *answered = drop.dropAction();
    }
    return drop.isAccepted();
}

TEST_F(WindowTest, aDroppedFolderOrModelFileOpensItsFolderInAllThreeLists) {
    TempFolder tree;
    std::filesystem::create_directories(tree / "volume/models/castle");
    std::filesystem::create_directories(tree / "elsewhere");
    tree.Write("volume/models/castle/gate.obj", "v 0 0 0\n");
    tree.Write("volume/models/castle/tower.obj", "v 0 0 0\n");
    tree.Write("volume/models/top.OBJ", "v 0 0 0\n");
    tree.Write("volume/models/notes.txt", "text\n");
    const QString volume = Q(tree / "volume");
    const QString models = volume + "/models";
    const auto file = [](const QString& path) { return QUrl::fromLocalFile(path); };
    struct Row {
        const char* name;
        QList<QUrl> urls;
        const QWidget* over;
        QString opened;  // empty: refused, nothing changes
        QStringList listed;
    } rows[] = {
        {"FolderOnTheFileList",
         {file(models + "/castle")},
         ui.File1,
         models + "/castle",
         {"gate.obj", "tower.obj"}},
        {"ModelFileOnThePreview", {file(models + "/top.OBJ")}, ui.Text1, models, {"top.OBJ"}},
        {"FolderWithATrailingSlashOnTheFolderList",
         {file(models + "/castle/")},
         ui.Dir1,
         models + "/castle",
         {"gate.obj", "tower.obj"}},
        {"FirstOfSeveral",
         {file(models), file(models + "/castle")},
         ui.Command1,
         models,
         {"top.OBJ"}},
        {"FileThatIsNoModel", {file(models + "/notes.txt")}, ui.File1, {}, {}},
        {"MissingFolder", {file(models + "/gone")}, ui.File1, {}, {}},
        {"NotALocalFile", {QUrl(QStringLiteral("https://example.org/a.obj"))}, ui.File1, {}, {}},
    };
    ui.Drive1->addItem(QStringLiteral("test volume"), volume);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each drop starts from elsewhere, on the first drive.
        ui.Drive1->setCurrentIndex(0);
        ui.Dir1->SetPath(Q(tree / "elsewhere"));
        const QString driveBefore = ui.Drive1->Drive();
        EXPECT_EQ(Drop(*window, row.urls, *row.over), !row.opened.isEmpty());
        if (row.opened.isEmpty()) {
            EXPECT_EQ(ui.Drive1->Drive(), driveBefore);
            EXPECT_EQ(ui.Dir1->Path(), Q(tree / "elsewhere"));
            EXPECT_EQ(ui.File1->Path(), Q(tree / "elsewhere"));
            continue;
        }
        EXPECT_EQ(ui.Drive1->Drive(), volume);
        EXPECT_EQ(ui.Dir1->Path(), row.opened);
        EXPECT_NE(ui.Dir1->EntryFor(row.opened), nullptr);
        EXPECT_EQ(ui.File1->Path(), row.opened);
        EXPECT_EQ(Names(*ui.File1), row.listed);
    }
}

// The window only opens a dropped folder: it answers Copy, or Link where that
// is all that is offered, even when the user's Shift asks for a Move, which
// a file manager may take as leave to delete the folder; a drag that offers
// only a Move is refused.
TEST_F(WindowTest, aDropIsAnsweredCopyOrLinkNeverMove) {
    TempFolder tree;
    std::filesystem::create_directories(tree / "castle");
    tree.Write("castle/gate.obj", "v 0 0 0\n");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QList<QUrl> urls = {QUrl::fromLocalFile(Q(tree / "castle"))};
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const struct Row {
        const char* name;
        Qt::DropActions offered;
        Qt::KeyboardModifiers modifiers;
        Qt::DropAction answer;  // IgnoreAction: refused
    } rows[] = {
        {"AllOffered", all, Qt::NoModifier, Qt::CopyAction},
        {"ShiftAsksForAMove", all, Qt::ShiftModifier, Qt::CopyAction},
        {"MoveOrLink", Qt::MoveAction | Qt::LinkAction, Qt::NoModifier, Qt::LinkAction},
        {"MoveAlone", Qt::MoveAction, Qt::NoModifier, Qt::IgnoreAction},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ui.Dir1->SetPath(Q(tree.Path()));
        Qt::DropAction answered = Qt::IgnoreAction;
        EXPECT_EQ(Drop(*window, urls, *ui.File1, row.offered, row.modifiers, &answered),
                  row.answer != Qt::IgnoreAction);
        if (row.answer != Qt::IgnoreAction) {
            EXPECT_EQ(answered, row.answer);
            EXPECT_EQ(ui.File1->Path(), Q(tree / "castle"));
        } else {
            EXPECT_EQ(ui.File1->Path(), Q(tree.Path()));
        }
    }
}

// A file manager sends a name that is not UTF-8 percent-encoded; the folder
// opened is that one, never its sibling whose name is the decoded text.
TEST_F(WindowTest, aDroppedFolderWhoseNameIsNotUtf8OpensItselfNotItsSibling) {
    TempFolder tree;
    const std::string bytes = tree / "m\xff";
    const std::string sibling = tree / "m\xef\xbf\xbd";
    std::filesystem::create_directories(bytes);
    std::filesystem::create_directories(sibling);
    tree.Write("m\xff/own.obj", "v 0 0 0\n");
    tree.Write("m\xef\xbf\xbd/zzz.obj", "v 0 0 0\n");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const std::string& dropped : {bytes, bytes + "/own.obj"}) {
        SCOPED_TRACE(dropped);
        ui.Dir1->SetPath(Q(tree.Path()));
        const QUrl url = QUrl::fromEncoded(
            "file://" + QByteArray::fromStdString(dropped).toPercentEncoding("/"));
        ASSERT_TRUE(url.isValid());
        EXPECT_TRUE(Drop(*window, {url}, *ui.File1));
        EXPECT_EQ(ui.Dir1->NativePath(), bytes);
        EXPECT_EQ(ui.File1->NativePath(), bytes);
        EXPECT_EQ(Names(*ui.File1), QStringList{"own.obj"});
    }
}

// The ring stands around the control with the focus, in the highlight colour,
// whatever the control: the pixels just outside its edge and on it are the
// highlight's while it has the focus, and not once the focus moved on.
TEST_F(WindowTest, keyboardFocusShowsAsARingAroundEveryControlThatTakesIt) {
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QColor highlight = window->palette().color(QPalette::Active, QPalette::Highlight);
    // Points along the left and the bottom edge of `control`, just outside
    // it and on its own outermost pixels.
    const auto ringPixels = [&](const QImage& image, const QWidget& control) {
        const QRect edge = control.geometry();
        int count = 0;
        for (const QPoint& point :
             {QPoint(edge.left() - 1, edge.center().y()), QPoint(edge.left(), edge.center().y()),
              QPoint(edge.center().x(), edge.bottom()),
              QPoint(edge.center().x(), edge.bottom() + 1)}) {
            count += image.pixelColor(point) == highlight;
        }
        return count;
    };
    QWidget* const controls[] = {ui.File1, ui.Command1, ui.Dir1, ui.Text1, ui.Drive1};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        EXPECT_EQ(ui.focusRing->Control(), control);
        const QImage shown = window->grab().toImage();
        EXPECT_EQ(ringPixels(shown, *control), 4);
        for (QWidget* other : controls) {
            if (other != control) {
                EXPECT_EQ(ringPixels(shown, *other), 0) << other->objectName().toStdString();
            }
        }
    }
    // Gone while another window has the focus, back when it returns.
    QMessageBox other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(ui.focusRing->isVisible());
    other.close();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(ui.focusRing->isVisible());
    EXPECT_EQ(ui.focusRing->Control(), QApplication::focusWidget());
}

// Which names match is the listing's business (its own tests hold the table);
// the window's list must be that listing, in its order and as its bytes.
TEST_F(WindowTest, fileListShowsTheEngineListingOfTheFolder) {
    TempFolder folder;
    for (const char* name : {"b.objx", "a.obj", "E.OBJ", "e.ob", "g.txt", "\xff.obj"}) {
        folder.Write(name, "v 0 0 0\n");
    }
    std::filesystem::create_directory(folder / "x.obj");
    ui.Dir1->SetPath(Q(folder.Path()));

    // Listed as soon as the path is assigned.
    std::vector<std::string> listed;
    for (int i = 0; i < ui.File1->ListCount(); ++i) {
        listed.push_back(ui.File1->NativeName(i));
    }
    const std::vector<std::string> models = ListSourceModels(folder.Path());
    EXPECT_EQ(listed, models);
    // The folder holds both models and other entries, so the equality says something.
    EXPECT_EQ(models.size(), 4u);
}

// Another window of the program that records the order it was closed in.
class OtherWindow : public QWidget {
  public:
    OtherWindow(QString name, QStringList& log) : name_(std::move(name)), log_(log) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        log_ << name_;
        event->accept();
    }

  private:
    QString name_;
    QStringList& log_;
};

enum class CloseWay { CloseBox, ExitItem };

struct CloseCase {
    const char* name;
    CloseWay way;
    QStringList opened;        // other windows, in load order
    QString closedBeforehand;  // one of them the user closed already
    QStringList expected;      // the order the main window's close closes them
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WindowCloseTest, closesTheOtherWindowsLastFirstAndNeverItself) {
    const CloseCase& c = GetParam();
    frmMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList log;
    std::vector<std::unique_ptr<OtherWindow>> others;
    for (const QString& name : c.opened) {
        others.push_back(std::make_unique<OtherWindow>(name, log));
        others.back()->show();
    }
    ASSERT_EQ(Forms::Count(), 1 + c.opened.size());
    ASSERT_EQ(Forms::At(0), &window);
    for (qsizetype i = 0; i < c.opened.size(); ++i) {
        EXPECT_EQ(Forms::At(static_cast<int>(i + 1)), others[static_cast<size_t>(i)].get());
    }
    if (!c.closedBeforehand.isEmpty()) {
        others[static_cast<size_t>(c.opened.indexOf(c.closedBeforehand))]->close();
        ASSERT_EQ(Forms::Count(), c.opened.size());
        log.clear();
    }

    EventCounter counter(QEvent::Close);
    window.installEventFilter(&counter);
    if (c.way == CloseWay::CloseBox) {
        // What the window system sends when the close box is clicked.
        QCloseEvent close;
        QCoreApplication::sendEvent(window.windowHandle(), &close);
    } else {
        MainControls(window).mnuFileExit->trigger();
    }

    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(counter.count, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Forms::Count(), 0);
    for (const auto& other : others) {
        EXPECT_FALSE(other->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowCloseTest,
    ::testing::Values(
        CloseCase{"closeBoxAlone", CloseWay::CloseBox, {}, {}, {}},
        CloseCase{"exitAlone", CloseWay::ExitItem, {}, {}, {}},
        CloseCase{"closeBoxWithTwo", CloseWay::CloseBox, {"one", "two"}, {}, {"two", "one"}},
        CloseCase{"exitWithTwo", CloseWay::ExitItem, {"one", "two"}, {}, {"two", "one"}},
        CloseCase{"exitWithThreeOneClosedAlready",
                  CloseWay::ExitItem,
                  {"one", "two", "three"},
                  "two",
                  {"three", "one"}}),
    [](const ::testing::TestParamInfo<CloseCase>& row) { return row.param.name; });

TEST(StartUpTest, mainShowsTheOneMainWindowLoadedBeforeItIsSeen) {
    Module1 module;
    module.Main();
    ASSERT_NE(module.fMainForm, nullptr);
    frmMain& window = *module.fMainForm;
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Loaded());
    EXPECT_FALSE(window.isModal());
    EXPECT_EQ(window.parentWidget(), nullptr);
    EXPECT_EQ(Forms::Count(), 1);
    EXPECT_EQ(Forms::At(0), &window);

    window.close();
    EXPECT_EQ(Forms::Count(), 0);
    // The reference outlives the window's close.
    EXPECT_EQ(module.fMainForm.get(), &window);
}

TEST(StartUpTest, loadRunsBeforeTheFirstShowAndOnlyOnce) {
    frmMain window;
    WirePlacement(window);
    // Whether the window was loaded when it was first shown.
    bool loadedWhenShown = false;
    EventCounter shows(QEvent::Show, [&](QObject* watched) {
        loadedWhenShown = static_cast<frmMain*>(watched)->Loaded();
    });
    window.installEventFilter(&shows);
    EXPECT_FALSE(window.Loaded());
    window.show();
    EXPECT_GE(shows.count, 1);
    EXPECT_TRUE(loadedWhenShown);
    const QRect placed = window.geometry();
    window.hide();
    window.move(window.pos() + QPoint(40, 30));
    window.show();
    // Shown again, not loaded again: the move stands.
    EXPECT_NE(window.geometry(), placed);
    window.close();
}

}  // namespace
}  // namespace tessmoor
