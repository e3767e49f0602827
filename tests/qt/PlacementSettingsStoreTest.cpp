// SPDX-License-Identifier: MIT
// The per-user settings store over QSettings: where it keeps its texts, what a read of an absent
// key gives, and that failures reach the caller.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "platform/qt/SettingsStore.h"
#include "tests/qt/QtTestSupport.h"

namespace tessmoor {
namespace {

// Each test gets a configuration folder of its own in place of the user's.
class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { UseConfigurationFolder(folder_.Path()); }

    static void UseConfigurationFolder(const std::string& path) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(path));
    }

    testing::TempFolder folder_;
};

TEST_F(SettingsStoreTest, absentKeyGivesDefaultAsDecimalText) {
    const struct {
        const char* name;
        qint16 defaultValue;
        const char* text;
    } cases[] = {
        {"positive", 6500, "6500"},
        {"negative", -32768, "-32768"},
        {"zero", 0, "0"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainLeft", row.defaultValue),
                  QString::fromLatin1(row.text));
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Tessmoor")) << "a read creates nothing";
}

TEST_F(SettingsStoreTest, writtenTextReadsBackExactly) {
    // Texts that the INI syntax would otherwise take apart: commas, an at sign, blanks, quotes.
    const char* const texts[] = {"1000",        "-150",     "1234.567",   "1, 2",
                                 "@Variant(x)", " padded ", "\"quoted\"", ""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(SaveSetting("Tessmoor", "Settings", "MainTop", QString::fromLatin1(text)));
        EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainTop", 1000), QString::fromLatin1(text));
    }
}

TEST_F(SettingsStoreTest, keepsTextsInIniFileUnderApplicationFolder) {
    ASSERT_TRUE(SaveSetting("Tessmoor", "Settings", "MainWidth", "9000"));
    ASSERT_TRUE(SaveSetting("Tessmoor", "Settings", "MainLeft", "-15"));
    ASSERT_TRUE(SaveSetting("Tessmoor", "Settings", "MainWidth", "9015"));  // replaces

    EXPECT_EQ(testing::TempFolder::Read(folder_ / "Tessmoor/Tessmoor.conf"),
              "[Settings]\nMainLeft=-15\nMainWidth=9015\n");
}

TEST_F(SettingsStoreTest, readsWhatAnotherRunWrote) {
    std::filesystem::create_directories(folder_ / "Tessmoor");
    folder_.Write("Tessmoor/Tessmoor.conf", "[Settings]\nMainHeight=7000\n[Other]\nMainTop=5\n");

    EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainHeight", 6500), QString("7000"));
    EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainTop", 1000), QString("1000"))
        << "another section's key is not this one";
    EXPECT_EQ(GetSetting("Other", "Settings", "MainHeight", 6500), QString("6500"))
        << "another application's store is not this one";
}

TEST_F(SettingsStoreTest, valueThatIsNotTextIsFailedRead) {
    std::filesystem::create_directories(folder_ / "Tessmoor");
    folder_.Write("Tessmoor/Tessmoor.conf", "[Settings]\nMainTop=1, 2\nMainLeft=3000\n");

    EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainTop", 1000), std::nullopt);
    EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainLeft", 1000), QString("3000"));
}

TEST_F(SettingsStoreTest, storeThatCannotBeReadIsFailedRead) {
    std::filesystem::create_directories(folder_ /
                                        "Tessmoor/Tessmoor.conf");  // a folder, not a file

    EXPECT_EQ(GetSetting("Tessmoor", "Settings", "MainLeft", 1000), std::nullopt);
}

TEST_F(SettingsStoreTest, storeThatCannotBeWrittenIsFailedWrite) {
    // The configuration folder lies under a plain file, so not even root can create it.
    UseConfigurationFolder(folder_.Write("plain-file", "") + "/config");

    EXPECT_FALSE(SaveSetting("Tessmoor", "Settings", "MainLeft", "1000"));
}

}  // namespace
}  // namespace tessmoor
