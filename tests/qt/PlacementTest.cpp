// SPDX-License-Identifier: MIT
// The main window's placement between runs: restored from the settings store before the window
// is shown, saved when it closes unless minimized, in twips of its outer frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"
#include "app/Placement.h"
#include "platform/qt/WindowGeometry.h"
#include "tests/qt/QtTestSupport.h"

namespace tessmoor {
namespace {

using Twips = std::array<float, 4>;  // Left, Top, Width, Height

// The order here is shared by Twips, kKeys and FrameFor, so index 0 means the left edge in all of
// them, and so on to the height at index 3. Reorder one and the others must follow.
constexpr std::array<WindowProperty, 4> kProperties{WindowProperty::Left, WindowProperty::Top,
                                                    WindowProperty::Width, WindowProperty::Height};
// StoredTexts returns its texts in this order, although the store itself lists the keys
// alphabetically, with the height first.
constexpr std::array<const char*, 4> kKeys{"MainLeft", "MainTop", "MainWidth", "MainHeight"};

// The tests compare this result exactly, without a tolerance. A value such as 1234.567 therefore
// matches only if the window gives back the twips it was assigned, not twips worked out from its
// pixels.
Twips Placement(const QWidget& window) {
    Twips twips{};
    for (std::size_t i = 0; i < kProperties.size(); ++i) {
        twips[i] = WindowTwips(window, kProperties[i]);
    }
    return twips;
}

// Where the outer frame must stand, in whole pixels, for a placement in twips.
QRect FrameFor(const Twips& twips) {
    // A pixel is 15 twips here, and halves round away from zero: 1000 gives 66.67 and so 67, -1000
    // gives -67.
    const auto pixels = [](float value) { return static_cast<int>(std::lround(value / 15.0)); };
    // Width and height are rounded by themselves, not as the distance between two rounded edges.
    return {pixels(twips[0]), pixels(twips[1]), pixels(twips[2]), pixels(twips[3])};
}

// A settings store of the test's own, and a window to place.
class PlacementTest : public ::testing::Test {
  protected:
    void SetUp() override { UseFreshStore(); }

    // QSettings keeps what it read of a file and trusts it while the file's size and time stay
    // the same, so each case of a table gets a folder of its own.
    void UseFreshStore() {
        // Only the name is made here. The folder stays absent until Store or a save creates it,
        // which lets a test check that nothing was written.
        config_ = folder_ / std::to_string(++stores_);
        // The path is process-wide and applies to QSettings objects made afterwards, so this must
        // come before RestorePlacement.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(config_));
    }

    std::string StoreFile() const { return config_ + "/Tessmoor/Tessmoor.conf"; }

    // Writes the text as it is rather than through QSettings, so that a test can store garbage,
    // lists or an empty file.
    void Store(const std::string& ini) const {
        std::filesystem::create_directories(config_ + "/Tessmoor");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // any QSettings reads the file.
        std::ofstream(StoreFile(), std::ios::binary) << ini;
    }

    // The stored texts of the four keys, and that nothing else is stored.
    std::array<QString, 4> StoredTexts() const {
        // Opens the file by its path, so the check also covers where the placement was saved.
        QSettings store(QString::fromStdString(StoreFile()), QSettings::IniFormat);
        // QSettings returns its keys sorted, hence the alphabetical list. A missing or an
        // additional key fails here.
        EXPECT_EQ(store.allKeys(), QStringList({"Settings/MainHeight", "Settings/MainLeft",
                                                "Settings/MainTop", "Settings/MainWidth"}));
        std::array<QString, 4> texts;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            texts[i] = store.value(QString("Settings/") + kKeys[i]).toString();
        }
        return texts;
    }

    // A failed ASSERT_TRUE ends only this helper, and needs it to return void; the calling test
    // runs on.
    static void Show(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    testing::TempFolder folder_;
    std::string config_;
    // Numbers the store folders of one test, starting at 1.
    int stores_ = 0;
};

// Each key is judged by itself: in garbageInOneKey only the top falls back to 1000, while the
// other three keep their stored values.
TEST_F(PlacementTest, restoresStoredPlacementOnFrame) {
    // The limits in the table hold only for this screen.
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    // Sizes are judged in rounded pixels: 12007 twips are 800.47, rounded to 800, and fit the
    // screen; 12008 are 800.53, rounded to 801, and give the default. A width of 7 rounds to 0 and
    // is refused too. A left edge of -6000 with a width of 6500 leaves 500 twips in sight and is
    // kept; -6500 leaves none and is not.
    const struct {
        const char* name;
        const char* ini;  // nullptr: no store at all
        Twips restored;
        // The offscreen platform pushes a shown window's client area back onto the screen, so a
        // placement off the screen's origin is checked as the window is about to be shown.
        bool onScreen = true;
    } cases[] = {
        {"nothingStored", nullptr, {1000, 1000, 6500, 6500}},
        {"emptyStore", "", {1000, 1000, 6500, 6500}},
        {"everyKeyStored",
         "[Settings]\nMainLeft=3000\nMainTop=2000\nMainWidth=9000\nMainHeight=7000\n",
         {3000, 2000, 9000, 7000}},
        {"someKeysAbsent",
         "[Settings]\nMainLeft=3000\nMainHeight=7000\n",
         {3000, 1000, 6500, 7000}},
        {"negativePosition",
         "[Settings]\nMainLeft=-150\nMainTop=-45\n",
         {-150, -45, 6500, 6500},
         false},
        {"fractionalValues",
         "[Settings]\nMainLeft=1234.567\nMainWidth=7000.5\n",
         {1234.567f, 1000, 7000.5f, 6500}},
        {"exponentForm", "[Settings]\nMainTop=2.5e3\n", {1000, 2500, 6500, 6500}},
        {"garbageInOneKey",
         "[Settings]\nMainLeft=3000\nMainTop=abc\nMainWidth=9000\nMainHeight=7000\n",
         {3000, 1000, 9000, 7000}},
        {"emptyText", "[Settings]\nMainLeft=3000\nMainWidth=\n", {3000, 1000, 6500, 6500}},
        {"trailingGarbage", "[Settings]\nMainHeight=7000px\n", {1000, 1000, 6500, 6500}},
        {"decimalComma", "[Settings]\nMainWidth=\"7000,5\"\n", {1000, 1000, 6500, 6500}},
        {"notFinite", "[Settings]\nMainLeft=inf\nMainTop=nan\n", {1000, 1000, 6500, 6500}},
        {"listInsteadOfText",
         "[Settings]\nMainTop=1, 2\nMainWidth=9000\n",
         {1000, 1000, 9000, 6500}},
        {"otherSectionOnly", "[General]\nMainLeft=3000\n", {1000, 1000, 6500, 6500}},
        // The screen is 800 x 800 pixels, 12000 x 12000 twips.
        {"noScreenShowsIt",
         "[Settings]\nMainLeft=-3.4e38\nMainTop=nan\nMainWidth=3.4e38\nMainHeight=99999999999\n",
         {1000, 1000, 6500, 6500}},
        {"asLargeAsTheScreen",
         "[Settings]\nMainLeft=0\nMainTop=0\nMainWidth=12000\nMainHeight=12000\n",
         {0, 0, 12000, 12000}},
        {"roundsToTheScreensWidth", "[Settings]\nMainWidth=12007\n", {1000, 1000, 12007, 6500}},
        {"widerThanTheScreen", "[Settings]\nMainWidth=12008\n", {1000, 1000, 6500, 6500}},
        {"higherThanTheScreen",
         "[Settings]\nMainWidth=9000\nMainHeight=12015\n",
         {1000, 1000, 9000, 6500}},
        {"noWidth", "[Settings]\nMainWidth=0\nMainHeight=9000\n", {1000, 1000, 6500, 9000}},
        {"negativeHeight", "[Settings]\nMainHeight=-5\n", {1000, 1000, 6500, 6500}},
        {"underOnePixel", "[Settings]\nMainWidth=7\n", {1000, 1000, 6500, 6500}},
        {"mostlyLeftOfTheScreen", "[Settings]\nMainLeft=-6000\n", {-6000, 1000, 6500, 6500}, false},
        {"wholeLeftOfTheScreen",
         "[Settings]\nMainLeft=-6500\nMainTop=2000\n",
         {1000, 2000, 6500, 6500}},
        {"belowTheScreen", "[Settings]\nMainLeft=3000\nMainTop=12000\n", {3000, 1000, 6500, 6500}},
        {"farRightAndBelow",
         "[Settings]\nMainLeft=3.4e38\nMainTop=1e9\n",
         {1000, 1000, 6500, 6500}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UseFreshStore();
        // No file and an empty file are separate cases, so an empty text is still written.
        if (row.ini != nullptr) {
            Store(row.ini);
        }
        // A new window for each row, so that no twips assigned in an earlier row can carry over.
        QWidget window;
        RestorePlacement(window);
        EXPECT_EQ(Placement(window), row.restored) << "before the window is shown";
        EXPECT_EQ(window.frameGeometry(), FrameFor(row.restored));
        if (!row.onScreen) {
            continue;
        }
        Show(window);
        // Checked again because showing the window may give it a border; the stored size must
        // still be that of the outer frame.
        EXPECT_EQ(window.frameGeometry(), FrameFor(row.restored));
        EXPECT_EQ(Placement(window), row.restored) << "once shown";
        EXPECT_EQ(WindowState(window), kWindowNormal);
    }
}

TEST_F(PlacementTest, storeThatCannotBeReadGivesDefaults) {
    // The path exists but cannot be opened as a file, which differs from a store that is absent.
    std::filesystem::create_directories(StoreFile());  // a folder where the file should be

    QWidget window;
    RestorePlacement(window);
    Show(window);

    EXPECT_EQ(Placement(window), Twips({1000, 1000, 6500, 6500}));
}

TEST_F(PlacementTest, savesRestoredTextsUnchanged) {
    const struct {
        const char* name;
        // Both arrays are in the order of kKeys.
        std::array<const char*, 4> stored;
        std::array<const char*, 4> saved;
        bool onScreen = true;  // as above
    } cases[] = {
        {"wholeNumbers", {"3000", "2000", "9000", "7000"}, {"3000", "2000", "9000", "7000"}},
        {"notMultiplesOfAPixel",
         {"1001", "1007", "6499", "6511"},
         {"1001", "1007", "6499", "6511"}},
        {"negative", {"-150", "-1000", "6500", "6500"}, {"-150", "-1000", "6500", "6500"}, false},
        {"fractional",
         {"1234.567", "0.1", "7000.5", "6500.25"},
         {"1234.567", "0.1", "7000.5", "6500.25"}},
        {"writtenPlain", {"2.5e3", "+1000", "07000", "6500.0"}, {"2500", "1000", "7000", "6500"}},
        {"noScreenShowsIt",
         {"-3.4e38", "nan", "3.4e38", "99999999999"},
         {"1000", "1000", "6500", "6500"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UseFreshStore();
        Store(std::string("[Settings]\nMainLeft=") + row.stored[0] + "\nMainTop=" + row.stored[1] +
              "\nMainWidth=" + row.stored[2] + "\nMainHeight=" + row.stored[3] + "\n");
        QWidget window;
        RestorePlacement(window);
        // A row that is off the screen is saved from a window never shown, since showing it would
        // move it.
        if (row.onScreen) {
            Show(window);
        }
        SavePlacement(window);

        EXPECT_EQ(StoredTexts(),
                  (std::array<QString, 4>{row.saved[0], row.saved[1], row.saved[2], row.saved[3]}));
    }
}

TEST_F(PlacementTest, firstCloseStoresOnlyTheFourKeys) {
    QWidget window;
    RestorePlacement(window);
    Show(window);
    SavePlacement(window);

    // Compares the whole file, so another section or key would show. The defaults are written even
    // though the user changed nothing.
    EXPECT_EQ(testing::TempFolder::Read(StoreFile()),
              "[Settings]\nMainHeight=6500\nMainLeft=1000\nMainTop=1000\nMainWidth=6500\n");
}

TEST_F(PlacementTest, savesWhereUserMovedAndSizedWindow) {
    Store("[Settings]\nMainLeft=1000\nMainTop=1000\nMainWidth=6500\nMainHeight=6500\n");
    QWidget window;
    RestorePlacement(window);
    Show(window);
    // Measured after Show, when the window has its border.
    const QRect frame = window.frameGeometry();
    // QRect's right and bottom lie one pixel inside the true edge in both rectangles, so the
    // difference is still the border's width.
    const QMargins border(
        window.geometry().left() - frame.left(), window.geometry().top() - frame.top(),
        frame.right() - window.geometry().right(), frame.bottom() - window.geometry().bottom());

    window.move(200, 100);  // the frame's new place
    // move places the outer frame but resize sets the client area, so the border is taken off to
    // get a frame of 600 x 400.
    window.resize(600 - border.left() - border.right(), 400 - border.top() - border.bottom());
    ASSERT_EQ(window.frameGeometry(), QRect(200, 100, 600, 400));
    SavePlacement(window);

    // The new pixels times 15: 200 gives 3000, 100 gives 1500, 600 gives 9000 and 400 gives 6000.
    EXPECT_EQ(StoredTexts(), (std::array<QString, 4>{"3000", "1500", "9000", "6000"}));
}

TEST_F(PlacementTest, assignedTwipsReadBackUntilWindowMoves) {
    QWidget window;
    Show(window);
    const float values[] = {1000, 1001, 1007.5f, -1000, 7000.25f};
    for (const float twips : values) {
        SCOPED_TRACE(twips);
        for (const WindowProperty property : kProperties) {
            // The sign is dropped because a size cannot be negative; only the left edge gets the
            // negative value, below.
            SetWindowTwips(window, property, twips < 0 ? -twips : twips);
        }
        // Assigned last, so that the checks below also show that setting the left edge leaves the
        // other three values alone.
        SetWindowTwips(window, WindowProperty::Left, twips);
        EXPECT_EQ(WindowTwips(window, WindowProperty::Left), twips);
        EXPECT_EQ(window.frameGeometry().x(), std::lround(twips / 15.0));
        for (const WindowProperty property :
             {WindowProperty::Top, WindowProperty::Width, WindowProperty::Height}) {
            EXPECT_EQ(WindowTwips(window, property), std::abs(twips));
        }
    }

    SetWindowTwips(window, WindowProperty::Left, 1000);  // 66.67 pixels, placed at 67
    // One pixel is enough to make the assigned 1000 out of date: the edge is now at 68 and reads
    // as 1020.
    window.move(window.pos() + QPoint(1, 0));
    EXPECT_EQ(WindowTwips(window, WindowProperty::Left), 68 * 15);
    // Still the last value of the loop above, so a move along one axis does not discard the twips
    // of the other.
    EXPECT_EQ(WindowTwips(window, WindowProperty::Top), 7000.25f) << "the top edge stayed";
}

TEST_F(PlacementTest, minimizedCloseLeavesStoreUntouched) {
    // The bad top and the absent height are deliberate: a save would write 1000 for the one and
    // add the other, so an unchanged file shows that none took place.
    const std::string ini = "[Settings]\nMainLeft=3000\nMainTop=garbage\nMainWidth=9000\n";
    Store(ini);
    QWidget window;
    RestorePlacement(window);
    Show(window);
    window.showMinimized();
    ASSERT_EQ(WindowState(window), kWindowMinimized);

    SavePlacement(window);

    EXPECT_EQ(testing::TempFolder::Read(StoreFile()), ini);
}

TEST_F(PlacementTest, minimizedFirstCloseCreatesNoStore) {
    QWidget window;
    RestorePlacement(window);
    Show(window);
    window.showMinimized();

    SavePlacement(window);

    // Neither the restore, which only reads, nor the save may create the folder.
    EXPECT_FALSE(std::filesystem::exists(config_ + "/Tessmoor"));
}

TEST_F(PlacementTest, maximizedCloseStoresPlainValuesRestoredAsOrdinaryWindow) {
    // Declared outside the block because the first window must be gone before the second one
    // opens.
    QRect maximizedFrame;
    {
        QWidget window;
        RestorePlacement(window);
        Show(window);
        const QRect normalFrame = window.frameGeometry();
        window.showMaximized();
        // The new geometry may arrive after showMaximized returns, so the test waits for the frame
        // to change.
        QTRY_VERIFY(window.frameGeometry() != normalFrame);
        ASSERT_EQ(WindowState(window), kWindowMaximized);
        maximizedFrame = window.frameGeometry();

        SavePlacement(window);
    }
    const std::array<QString, 4> texts = StoredTexts();
    const std::array<int, 4> pixels{maximizedFrame.x(), maximizedFrame.y(), maximizedFrame.width(),
                                    maximizedFrame.height()};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(kKeys[i]);
        // Whole digits only: neither an exponent nor a decimal point may appear.
        EXPECT_TRUE(QRegularExpression("^-?[0-9]+$").match(texts[i]).hasMatch())
            << texts[i].toStdString();
        // The maximized frame is what gets stored, not the frame the window had before.
        EXPECT_EQ(texts[i], QString::number(pixels[i] * 15));
    }

    QWidget reopened;
    RestorePlacement(reopened);
    Show(reopened);
    EXPECT_EQ(WindowState(reopened), kWindowNormal);
    // The window opens in its normal state but covers the same frame as the maximized one did.
    EXPECT_EQ(reopened.frameGeometry(), maximizedFrame);
}

}  // namespace
}  // namespace tessmoor
