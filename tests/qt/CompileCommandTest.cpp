// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidgetItem>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "BadInputs.h"
#include "DeepFolder.h"
#include "TempFolder.h"
#include "WorkedExample.h"
#include "app/Module1.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "platform/ProcessLimits.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/DriveList.h"
#include "platform/qt/FileList.h"
#include "platform/qt/FolderList.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressBar.h"
#include "platform/qt/SettingsStore.h"
#include "tests/qt/MainControls.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/qt/ScriptedDialogs.h"
#include "views/PreviewBox.h"
#include "window/CompileCommand.h"
#include "window/frmMain.h"

// Readable failures for texts.
namespace tessmoor {
namespace {

using testing::MainControls;
using testing::TempFolder;

using testing::kModel0;
using testing::kModel1;
using testing::kWorkedExample;
const std::string kHeader(kHeaderLine);

std::string Blanks(size_t n) {
    return std::string(n, ' ');
}

const QString kPromptLine =
    QStringLiteral("MsgBox \"Tessmoor\" \"Click OK to Save model as a OBJ file\" 0");
const QString kSaveLine =
    QStringLiteral("ShowSave \"Save\" \"Alias WaveFront Model (*.obj*)|*.obj*\" CancelError=false");

QString Q(const std::string& path) {
    return QString::fromStdString(path);
}

class CompileCommand : public ::testing::Test {
  protected:
    CompileCommand() { window.show(); }

    // Lists `folder` as the user would, by opening it in the folder list.
    void Open(const TempFolder& folder) { ui.File1->SetPath(Q(folder.Path())); }

    void Click() { ui.Command1->click(); }

    bool BarsHidden() const { return ui.ProgressBar1->isHidden() && ui.ProgressBar2->isHidden(); }

    std::string Preview() const { return ui.Text1->Text().ToString(); }

    // The next compile, of the worked example's models, saves good.obj in `out`.
    void ExpectAGoodCompileSavesTo(const TempFolder& out) {
        TempFolder good;
        good.Write("a.obj", kModel0);
        good.Write("b.obj", kModel1);
        Open(good);
        dialogs.AnswerSave(Q(out / "good"));
        Click();
        EXPECT_EQ(TempFolder::Read(out / "good.obj"), kWorkedExample + "\r\n");
    }

    frmMain window;
    const MainControls ui{window};
    ScriptedDialogs dialogs;
};

TEST_F(CompileCommand, savesTheWorkedExampleEndingInThreeLineEnds) {
    TempFolder models;
    models.Write("a.obj", kModel0);
    models.Write("b.obj", kModel1);
    TempFolder out;
    Open(models);
    dialogs.AnswerSave(Q(out / "merged"));
    Click();

    EXPECT_EQ(dialogs.Transcript(), (QStringList{kPromptLine, kSaveLine}));
    EXPECT_EQ(Preview(), kWorkedExample);
    EXPECT_EQ(TempFolder::Read(out / "merged.obj"), kWorkedExample + "\r\n");
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"merged.obj"});
    EXPECT_TRUE(BarsHidden());
    EXPECT_EQ(ui.ProgressBar1->Value(), 0.0f);
    // The bytes written, the closing CR LF included, of the preview's length.
    EXPECT_EQ(ui.ProgressBar2->Value(), static_cast<float>(kWorkedExample.size() + 2));
    EXPECT_EQ(ui.ProgressBar2->Max(), static_cast<float>(kWorkedExample.size()));
}

TEST_F(CompileCommand, mergesEdgeFoldersAsLaidOut) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string preview;
        float filesMax;
    } rows[] = {
        {"NoListedFile", {{"notes.txt", "v 1 2 3\n"}}, kHeader + "\r\n", -1.0f},
        {"OneFile",
         {{"one.obj", "v 1\nf 1 1 1\n"}},
         kHeader + "v 1\r\n" + Blanks(12) + "\r\ng object0\r\n f 1 1 1\r\n" + Blanks(11) +
             "\r\n\r\n",
         0.0f},
        {"EmptySourceModel", {{"empty.obj", ""}}, kHeader + "\r\ng object0\r\n\r\n\r\n", 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder models, out;
        for (const auto& [name, bytes] : row.files) {
            models.Write(name, bytes);
        }
        Open(models);
        dialogs.AnswerSave(Q(out / "m"));
        Click();
        EXPECT_EQ(Preview(), row.preview);
        EXPECT_EQ(ui.ProgressBar1->Max(), row.filesMax);
        EXPECT_EQ(TempFolder::Read(out / "m.obj"), row.preview + "\r\n");
        EXPECT_TRUE(BarsHidden());
    }
}

TEST_F(CompileCommand, secondRunStartsAgainAtOffsetZero) {
    TempFolder models, out;
    models.Write("a.obj", kModel0);
    models.Write("b.obj", kModel1);
    Open(models);
    dialogs.AnswerSave(Q(out / "first"));
    Click();
    std::filesystem::remove(models / "a.obj");
    Open(models);
    dialogs.AnswerSave(Q(out / "second"));
    Click();
    const std::string second = TempFolder::Read(out / "second.obj");
    EXPECT_EQ(second.find("v 0 0 0"), std::string::npos);
    EXPECT_NE(second.find("g object0\r\n    f 1 2 3\r\n"), std::string::npos);
    EXPECT_EQ(Preview() + "\r\n", second);
}

TEST(OutputPath, addsTheSuffixOnlyWhenMissing) {
    const std::pair<const char*, const char*> rows[] = {
        {"a", "a.obj"},           {"a.obj", "a.obj"},       {"A.OBJ", "A.OBJ"},
        {"a.objx", "a.objx.obj"}, {"/x/y.Obj", "/x/y.Obj"}, {"a.ob", "a.ob.obj"}};
    for (const auto& [name, path] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OutputPathFor(QString::fromLatin1(name)), QString::fromLatin1(path));
    }
}

TEST_F(CompileCommand, replacesAChosenExistingFileInPlace) {
    TempFolder models, out;
    models.Write("a.obj", kModel0);
    out.Write("scene.OBJ", "old bytes");
    Open(models);
    dialogs.AnswerSave(Q(out / "scene.OBJ"));
    dialogs.AnswerMessage(kMsgYes);  // replace it
    Click();
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"scene.OBJ"});
    EXPECT_EQ(TempFolder::Read(out / "scene.OBJ"), Preview() + "\r\n");
}

TEST_F(CompileCommand, cancelledSaveWritesNothingAndKeepsThePreview) {
    TempFolder models;
    models.Write("a.obj", kModel0);
    models.Write("b.obj", kModel1);
    Open(models);
    dialogs.AnswerCancel();
    Click();
    EXPECT_EQ(dialogs.Transcript(), (QStringList{kPromptLine, kSaveLine}));
    EXPECT_EQ(Preview(), kWorkedExample);
    EXPECT_EQ(models.Entries(), (std::vector<std::string>{"a.obj", "b.obj"}));
    EXPECT_TRUE(BarsHidden());
}

// Each failure shows one message box with the engine's message, hides the
// bars, writes nothing, and the next compile of a good folder succeeds.
TEST_F(CompileCommand, failuresShowTheirMessageAndTheNextCompileWorks) {
    struct Row {
        const char* name;
        std::string badModel;        // written as bad.obj beside a good model
        bool deleteAfterListing;     // bad.obj is gone when the compile runs
        bool saveIntoMissingFolder;  // the merge succeeds, the save fails
        std::string message;         // with FOLDER standing for the models' folder
    } rows[] = {
        {"FaceWithTwoReferences", "v 1\nf 1 2\n", false, false,
         "bad.obj, line 2: face \"f 1 2\": a face needs at least three vertex references, this "
         "one has 2"},
        {"ReferenceWithSlashes", "f 1/1 2/2 3/3", false, false,
         "bad.obj, line 1: face \"f 1/1 2/2 3/3\": vertex reference \"1/1\" is not a whole number "
         "(texture and normal indices are not supported; export the model without texture "
         "coordinates and normals)" +
             std::string(kKeepAllOffer)},
        {"FileDeletedAfterListing", "v 1\n", true, false,
         "FOLDER/bad.obj: cannot be opened: No such file or directory"},
        {"OutputFolderMissing", "v 1\n", false, true,
         "The model was not saved to \"FOLDER/missing/out.obj\": No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder models;
        models.Write("a.obj", kModel0);
        models.Write("bad.obj", row.badModel);
        Open(models);
        if (row.deleteAfterListing) {
            std::filesystem::remove(models / "bad.obj");
        }
        if (row.saveIntoMissingFolder) {
            dialogs.AnswerSave(Q(models / "missing/out"));
        }
        dialogs.AnswerMessage(1);
        Click();

        std::string message = row.message;
        if (const size_t at = message.find("FOLDER"); at != std::string::npos) {
            message.replace(at, 6, models.Path());
        }
        ASSERT_FALSE(dialogs.Log().empty());
        const auto& last = dialogs.Log().back();
        EXPECT_EQ(last.kind, ScriptedDialogs::Asked::Kind::MessageBox);
        EXPECT_EQ(last.message.prompt.toStdString(), message);
        EXPECT_EQ(last.message.title, QStringLiteral("Tessmoor"));
        EXPECT_TRUE(BarsHidden());
        EXPECT_EQ(dialogs.Pending(), 0u);
        // A failed merge shows nothing; a failed save keeps the document shown.
        EXPECT_EQ(ui.Text1->Text().Empty(), !row.saveIntoMissingFolder);
        EXPECT_FALSE(std::filesystem::exists(models / "missing"));

        std::filesystem::remove(models / "bad.obj");
        Open(models);
        TempFolder out;
        dialogs.AnswerSave(Q(out / "good"));
        Click();
        EXPECT_EQ(TempFolder::Read(out / "good.obj"), Preview() + "\r\n");
        EXPECT_NE(Preview().find("g object0\r\n   f 1 2 3"), std::string::npos);
    }
}

// The engine's bad-input table through the window: each row merges to its
// document or shows its exact message, and the next compile of a good folder
// in the same window succeeds.
TEST_F(CompileCommand, badInputsMergeOrShowTheirMessageAndTheNextCompileWorks) {
    for (const testing::BadInput& row : testing::BadInputs()) {
        SCOPED_TRACE(row.name);
        TempFolder models, out;
        row.make(models.Path());
        Open(models);
        if (row.afterListing) {
            row.afterListing(models.Path());
        }
        if (row.document) {
            dialogs.AnswerSave(Q(out / "m"));
            Click();
            const MergedDocument expected = row.document();
            EXPECT_TRUE(ui.Text1->Text() == expected.ToString());
            EXPECT_EQ(std::filesystem::file_size(out / "m.obj"), expected.Size() + 2);
        } else {
            dialogs.AnswerMessage(1);
            Click();
            ASSERT_FALSE(dialogs.Log().empty());
            // Bytes that are not UTF-8 show as replacement characters; a face
            // refused for its indices offers to keep everything.
            std::string message = row.Message(models.Path());
            if (message.find("texture and normal indices are not supported") != std::string::npos) {
                message += kKeepAllOffer;
            }
            EXPECT_EQ(dialogs.Log().back().message.prompt, QString::fromUtf8(message));
            EXPECT_TRUE(ui.Text1->Text().Empty());
            EXPECT_TRUE(out.Entries().empty());
        }
        EXPECT_TRUE(BarsHidden());
        EXPECT_EQ(dialogs.Pending(), 0u);

        ExpectAGoodCompileSavesTo(out);
        ui.Text1->Clear();  // let the next row start without the last document
    }
}

// A face refused for its texture or normal indices offers to merge keeping
// everything; Yes merges so, shows the kept model, saves it with its material
// library and keeps the choice for later compiles, whose replace question
// names both files.
TEST_F(CompileCommand, refusedIndicesOfferToKeepEverythingAndTheChoiceStays) {
    const QString app = QStringLiteral("Tessmoor");
    const QString section = QStringLiteral("Settings");
    const QString key = QStringLiteral("KeepAll");
    ASSERT_TRUE(SaveSetting(app, section, key, QStringLiteral("0")));
    TempFolder models, out;
    models.Write("a.obj", kModel0);
    models.Write("b.obj",
                 "mtllib b.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nusemtl red\n"
                 "f 1/1/1 2/1/1 3/1/1\n");
    models.Write("b.mtl", "newmtl red\nKd 1 0 0\n");
    Open(models);

    dialogs.AnswerMessage(kMsgNo);
    Click();
    ASSERT_EQ(dialogs.Log().size(), 1u);
    const auto& offer = dialogs.Log().back().message;
    EXPECT_TRUE(offer.prompt.endsWith(QString::fromLatin1(kKeepAllOffer)))
        << offer.prompt.toStdString();
    EXPECT_EQ(offer.buttons, kMsgYesNo | kMsgCritical | kMsgDefaultButton2);
    EXPECT_TRUE(out.Entries().empty());
    EXPECT_EQ(GetSetting(app, section, key, 0), QStringLiteral("0"));

    const std::string model = out / "merged.obj";
    const std::vector<std::string> paths = {models / "a.obj", models / "b.obj"};
    MergeObserver quiet;
    const std::string expected =
        MergeKeepingAll(
            2, [&](int32_t i) { return paths.at(static_cast<size_t>(i)); }, quiet, model)
            .model.ToString();
    dialogs.Clear();
    dialogs.AnswerMessage(kMsgYes);
    dialogs.AnswerSave(Q(out / "merged"));
    Click();
    EXPECT_EQ(dialogs.Transcript().mid(1), (QStringList{kPromptLine, kSaveLine}));
    EXPECT_EQ(TempFolder::Read(model), expected);
    // a.obj's faces stand before any material: the default one ends the library.
    EXPECT_EQ(TempFolder::Read(out / "merged.mtl"),
              "newmtl red\nKd 1 0 0\nnewmtl DefaultMaterial\n");
    EXPECT_EQ(Preview(), expected);
    EXPECT_EQ(expected.find("mtllib merged.mtl\no a.obj\n"), expected.find('\n') + 1);
    EXPECT_NE(expected.find("usemtl red\nf 4/1/1 5/1/1 6/1/1\n"), std::string::npos);
    EXPECT_EQ(GetSetting(app, section, key, 0), QStringLiteral("1"));
    EXPECT_TRUE(BarsHidden());

    dialogs.Clear();
    dialogs.AnswerSave(Q(out / "merged"));
    dialogs.AnswerMessage(kMsgNo);
    dialogs.AnswerCancel();
    Click();
    EXPECT_EQ(dialogs.Transcript(),
              (QStringList{kPromptLine, kSaveLine,
                           QStringLiteral("MsgBox \"Save\" \"merged.obj and merged.mtl already "
                                          "exist.\nDo you want to replace them?\" %1")
                               .arg(kMsgYesNo | kMsgExclamation | kMsgDefaultButton2),
                           kSaveLine}));
    EXPECT_EQ(dialogs.Pending(), 0u);
    EXPECT_EQ(TempFolder::Read(model), expected);
    ASSERT_TRUE(SaveSetting(app, section, key, QStringLiteral("0")));
}

TEST_F(CompileCommand, fullDiskLeavesTheOldFileAsItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    TempFolder disk;
    if (::mount("tmpfs", disk.Path().c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk.Path()};
    disk.Write("scene.obj", "the old model");

    TempFolder models;
    std::string big;
    while (big.size() < 200000) {
        big += "v 1.000000 2.000000 3.000000\n";
    }
    models.Write("big.obj", big);
    Open(models);
    dialogs.AnswerSave(Q(disk / "scene"));
    dialogs.AnswerMessage(kMsgYes);  // replace scene.obj
    dialogs.AnswerMessage(1);
    Click();
    EXPECT_EQ(dialogs.Log().back().message.prompt.toStdString(),
              "The model was not saved to \"" + disk / "scene.obj" + "\": No space left on device");
    EXPECT_EQ(TempFolder::Read(disk / "scene.obj"), "the old model");
    EXPECT_EQ(disk.Entries(), std::vector<std::string>{"scene.obj"});
    EXPECT_TRUE(BarsHidden());
}

// A write past the file-size limit fails as a full disk does: the save's
// failure box, the old file kept, nothing left beside it; with the limit
// lifted the next compile saves.
TEST_F(CompileCommand, fileSizeLimitShowsTheSaveFailureAndTheNextCompileSaves) {
    PrepareForLimits();  // as the program's start does: SIGXFSZ ignored
    TempFolder models, out;
    std::string big;
    while (big.size() < 3000000) {
        big += "v 1.000000 2.000000 3.000000\n";
    }
    models.Write("big.obj", big);
    out.Write("scene.obj", "the old model");
    Open(models);
    dialogs.AnswerSave(Q(out / "scene"));
    dialogs.AnswerMessage(kMsgYes);  // replace scene.obj
    dialogs.AnswerMessage(1);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Click();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(dialogs.Log().back().message.prompt.toStdString(),
              "The model was not saved to \"" + out / "scene.obj" + "\": File too large");
    EXPECT_EQ(TempFolder::Read(out / "scene.obj"), "the old model");
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"scene.obj"});
    EXPECT_TRUE(BarsHidden());

    dialogs.AnswerSave(Q(out / "scene"));
    dialogs.AnswerMessage(kMsgYes);
    Click();
    EXPECT_EQ(TempFolder::Read(out / "scene.obj"), Preview() + "\r\n");
    EXPECT_EQ(dialogs.Pending(), 0u);
}

// Under an address-space limit that the merge cannot stay within: the memory
// message, nothing shown or written; with the limit lifted the next compile
// works. A sanitizer's shadow memory cannot live under such a limit.
TEST_F(CompileCommand, runningOutOfMemoryShowsTheMemoryMessageAndTheNextCompileWorks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
#endif
    TempFolder models, out;
    std::string line = "v 1.000000 2.000000 3.000000\n", big;
    big.reserve(64 << 20);
    while (big.size() < (64 << 20)) {
        big += line;
    }
    models.Write("big.obj", big);
    big = std::string();
    Open(models);
    dialogs.AnswerMessage(1);
    // What the process maps now, and a little more: far less than the
    // merged document.
    long pages = 0;
    ASSERT_TRUE(std::ifstream("/proc/self/statm") >> pages);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                       (rlim_t{24} << 20);
    // Qt's raster painter does not survive an allocation that fails, and the
    // merge takes the limit up to its last megabyte: the window paints
    // nothing while the limit is on (the progress still goes through its
    // steps), so that what is tested is the merge's own failure.
    window.setUpdatesEnabled(false);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    Click();
    ::setrlimit(RLIMIT_AS, &saved);
    window.setUpdatesEnabled(true);
    ASSERT_FALSE(dialogs.Log().empty());
    EXPECT_EQ(dialogs.Log().back().message.prompt.toStdString(), std::string(kOutOfMemoryMessage));
    EXPECT_TRUE(ui.Text1->Text().Empty());
    EXPECT_TRUE(BarsHidden());
    EXPECT_EQ(dialogs.Pending(), 0u);

    ExpectAGoodCompileSavesTo(out);
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"good.obj"});
}

// Delivers queued events as the save dialog closes, to arrive while the
// output is written; everything else as ScriptedDialogs would answer.
class PostOnSave final : public DialogSeam {
  public:
    explicit PostOnSave(ScriptedDialogs& answers) : answers_(answers) { InstallDialogSeam(this); }
    ~PostOnSave() override { InstallDialogSeam(&answers_); }
    PostOnSave(const PostOnSave&) = delete;
    PostOnSave& operator=(const PostOnSave&) = delete;

    std::function<void()> onSave;

    std::optional<QString> SaveDialog(const SaveDialogRequest& request) override {
        if (onSave) {
            onSave();
        }
        return answers_.SaveDialog(request);
    }
    int MessageBox(const MessageBoxRequest& request) override {
        return answers_.MessageBox(request);
    }

  private:
    ScriptedDialogs& answers_;
};

// Input that arrives while the merge or the save runs is not acted on; a
// close of the window is, once the command has returned: the window goes and
// its placement is saved as on any close.
TEST_F(CompileCommand, inputDuringTheMergeOrSaveIsDroppedButACloseComesAfter) {
    const struct Row {
        const char* name;
        bool duringSave;
    } rows[] = {{"DuringTheMerge", false}, {"DuringTheSave", true}};
    std::string big;
    for (int i = 0; i < 3000000; ++i) {
        big += "v 1\n";  // long enough for the window to paint during the merge
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frmMain closing;
        WirePlacement(closing);
        closing.show();
        TempFolder models, out;
        models.Write("big.obj", big);
        MainControls(closing).File1->SetPath(Q(models.Path()));
        dialogs.AnswerSave(Q(out / "m"));
        const auto post = [&] {
            QCoreApplication::postEvent(&closing, new QCloseEvent);
            QCoreApplication::postEvent(
                MainControls(closing).Command1,
                new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
            QCoreApplication::postEvent(
                MainControls(closing).Command1,
                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
        };
        PostOnSave seam(dialogs);
        if (row.duringSave) {
            seam.onSave = post;
        } else {
            post();  // queued before the click, delivered while the merge runs
        }
        SaveSetting(QStringLiteral("Tessmoor"), QStringLiteral("Settings"),
                    QStringLiteral("MainLeft"), QStringLiteral("unset"));
        MainControls(closing).Command1->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(closing.isVisible());
        EXPECT_NE(GetSetting(QStringLiteral("Tessmoor"), QStringLiteral("Settings"),
                             QStringLiteral("MainLeft"), 0),
                  QStringLiteral("unset"));
        EXPECT_EQ(dialogs.Transcript(), (QStringList{kPromptLine, kSaveLine}));  // compiled once
        EXPECT_TRUE(std::filesystem::exists(out / "m.obj"));
        dialogs.Clear();
    }
}

// Watches what the window paints during a compile, phase by phase: the merge
// until the prompt, then the save once the save dialog has closed.
class PaintWatch final : public QObject, public DialogSeam {
  public:
    PaintWatch(frmMain& window, std::string output)
        : window_(window), ui_(window), output_(std::move(output)) {
        previous_ = InstalledDialogSeam();
        InstallDialogSeam(this);
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override {
        qApp->removeEventFilter(this);
        InstallDialogSeam(previous_);
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    enum Phase { kMerge, kDialogs, kSave };
    struct Painted {
        int bar2Paints = 0;
        int windowPaints = 0;  // the window itself, all of it
        int mostBar1 = -1;     // the furthest step ProgressBar1 showed
        int lastBar2 = -1;     // the step ProgressBar2 showed last
    };
    Painted phases[3];
    std::chrono::steady_clock::duration merge{};

    std::optional<QString> SaveDialog(const SaveDialogRequest&) override {
        phase_ = kSave;
        return QString::fromStdString(output_);
    }
    int MessageBox(const MessageBoxRequest&) override {
        merge = std::chrono::steady_clock::now() - start_;
        phase_ = kDialogs;
        return kMsgOk;
    }
    void Start() { start_ = std::chrono::steady_clock::now(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        // Paints after the file is complete are not the save's.
        if (phase_ == kSave && std::filesystem::exists(output_)) {
            return false;
        }
        Painted& now = phases[phase_];
        if (watched == &window_) {
            ++now.windowPaints;
        } else if (watched == ui_.ProgressBar2) {
            ++now.bar2Paints;
            now.lastBar2 = ui_.ProgressBar2->value();
        } else if (watched == ui_.ProgressBar1) {
            now.mostBar1 = std::max(now.mostBar1, ui_.ProgressBar1->value());
        }
        return false;
    }

  private:
    frmMain& window_;
    const MainControls ui_;
    std::string output_;
    DialogSeam* previous_;
    Phase phase_ = kMerge;
    std::chrono::steady_clock::time_point start_;
};

// The window paints at its own pace, not per model or per record: a folder
// of many small models is not slowed by its progress display. Each phase
// ends with its last state on the bars, and the window paints itself again
// as soon as the save dialog has closed, before the file is complete.
TEST_F(CompileCommand, windowPaintsAtAPaceShowingTheLastStateOfEachPhase) {
    TempFolder models, out;
    constexpr int kModels = 3000;
    for (int i = 0; i < kModels; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%04d.obj", i);
        models.Write(name, "v 1 2 3\nv 4 5 6\nf 1 2 2\n");
    }
    Open(models);
    PaintWatch watch(window, out / "m.obj");
    watch.Start();
    Click();
    ASSERT_TRUE(std::filesystem::exists(out / "m.obj"));
    const PaintWatch::Painted& merge = watch.phases[PaintWatch::kMerge];
    const auto paces = watch.merge / CompileProgress::kPaintInterval;
    EXPECT_GE(merge.bar2Paints, 1);
    EXPECT_LE(merge.bar2Paints, paces + 3) << "over " << paces << " intervals";
    EXPECT_EQ(merge.mostBar1, ProgressBar::kSteps);
    EXPECT_EQ(merge.lastBar2, ProgressBar::kSteps);
    const PaintWatch::Painted& save = watch.phases[PaintWatch::kSave];
    EXPECT_GE(save.windowPaints, 1);
    EXPECT_EQ(save.lastBar2, ProgressBar::kSteps);  // every byte written
}

// One large model is read a task at a time: the bar shows how far the
// reading has come once a paint interval has passed, not only per model.
TEST(CompileProgressOfOneLargeModel, showsHowFarItsReadingHasCome) {
    ProgressBar bar1, bar2;
    {
        CompileProgress progress(bar1, bar2);
        progress.ModelStarting(0);
        progress.ModelOpened(int64_t{400} << 20);
        for (int64_t task = 1; task <= 200; ++task) {
            if (task == 100) {
                std::this_thread::sleep_for(CompileProgress::kPaintInterval * 2);
            }
            progress.RecordRead(task << 20);
        }
        // Still deferred: the bar shows the last paint's value, a quarter or
        // later (a slow machine may paint again after it).
        EXPECT_GE(bar2.value(), ProgressBar::kSteps / 4);
    }
}

// The list stays as it was while the command reads it; changes of the
// folder meanwhile, the saved file among them, show once it has returned.
TEST_F(CompileCommand, fileListFollowsItsFolderOnceTheCommandHasReturned) {
    TempFolder models;
    models.Write("a.obj", kModel0);
    Open(models);
    dialogs.AnswerSave(Q(models / "merged"));
    PostOnSave seam(dialogs);
    seam.onSave = [&] { models.Write("b.obj", kModel1); };
    Click();
    EXPECT_EQ(Preview().find("g object1"), std::string::npos);
    const QStringList expected{"a.obj", "b.obj", "merged.obj"};
    QStringList listed;
    for (int wait = 0; wait < 500 && listed != expected; ++wait) {
        QTest::qWait(10);
        listed.clear();
        for (int i = 0; i < ui.File1->ListCount(); ++i) {
            listed << ui.File1->List(i);
        }
    }
    EXPECT_EQ(listed, expected);
}

// The save writes the command's own document, not what the preview holds by
// then: emptied while the save dialog is up, the file is still the merge.
TEST_F(CompileCommand, savesItsOwnDocumentWhateverThePreviewHoldsByThen) {
    TempFolder models, out;
    models.Write("a.obj", kModel0);
    models.Write("b.obj", kModel1);
    Open(models);
    dialogs.AnswerSave(Q(out / "m"));
    PostOnSave seam(dialogs);
    seam.onSave = [&] { ui.Text1->Clear(); };
    Click();
    EXPECT_EQ(TempFolder::Read(out / "m.obj"), kWorkedExample + "\r\n");
    EXPECT_EQ(ui.ProgressBar2->Max(), static_cast<float>(kWorkedExample.size()));
}

// The file written is the one asked about, whatever the name typed: the
// suffix is added first, and an existing file of the final name is replaced
// only when the user says so. No returns to the save dialog.
TEST_F(CompileCommand, anExistingFileOfTheNameWrittenIsReplacedOnlyWhenTheUserSaysSo) {
    const struct Row {
        const char* name;
        const char* typed;
        const char* existing;  // with these bytes: "old"
        const char* asked;     // the file named in the question, or "" for none
        int answer;
        const char* written;  // the file that holds the document afterwards
    } rows[] = {
        {"TypedWithoutSuffixOverAModel", "keep", "keep.obj", "keep.obj", kMsgNo, "other.obj"},
        {"TypedWithoutSuffixReplaced", "keep", "keep.obj", "keep.obj", kMsgYes, "keep.obj"},
        {"TypedWithSuffix", "scene.obj", "scene.obj", "scene.obj", kMsgNo, "other.obj"},
        {"DottedNameGetsTheSuffix", "scene.v2", "scene.v2.obj", "scene.v2.obj", kMsgNo,
         "other.obj"},
        {"DottedNameItselfIsNotWritten", "scene.v2", "scene.v2", "", 0, "scene.v2.obj"},
        {"DanglingLinkOfTheName", "link", "link.obj", "link.obj", kMsgNo, "other.obj"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder models, out;
        models.Write("a.obj", kModel0);
        if (std::string(row.name) == "DanglingLinkOfTheName") {
            std::filesystem::create_symlink(out / "nowhere", out / row.existing);
        } else {
            out.Write(row.existing, "old");
        }
        Open(models);
        dialogs.Clear();
        dialogs.AnswerSave(Q(out / row.typed));
        const bool asked = *row.asked != '\0';
        if (asked) {
            dialogs.AnswerMessage(row.answer);
            if (row.answer == kMsgNo) {
                dialogs.AnswerSave(Q(out / "other"));
            }
        }
        Click();

        QStringList expected{kPromptLine, kSaveLine};
        if (asked) {
            expected << QStringLiteral(
                            "MsgBox \"Save\" \"%1 already exists.\nDo you want to "
                            "replace it?\" %2")
                            .arg(QString::fromLatin1(row.asked))
                            .arg(kMsgYesNo | kMsgExclamation | kMsgDefaultButton2);
            if (row.answer == kMsgNo) {
                expected << kSaveLine;
                // The dialog opens again where the refused name was.
                EXPECT_EQ(dialogs.Log().back().save.folder, Q(out.Path()));
            }
        }
        EXPECT_EQ(dialogs.Transcript(), expected);
        EXPECT_EQ(dialogs.Pending(), 0u);
        EXPECT_EQ(TempFolder::Read(out / row.written), Preview() + "\r\n");
        if (std::string(row.written) != row.existing &&
            std::string(row.name) != "DanglingLinkOfTheName") {
            EXPECT_EQ(TempFolder::Read(out / row.existing), "old");
        }
        EXPECT_TRUE(BarsHidden());
    }
}

// The save dialog opens in the folder of the last name chosen, for the rest
// of the run; a new window (a new run) starts where the first one did.
TEST_F(CompileCommand, saveDialogKeepsTheFolderOfTheLastNameChosen) {
    TempFolder models, first, second;
    models.Write("a.obj", kModel0);
    Open(models);
    std::vector<QString> opened;
    const auto compileSavingTo = [&](const std::optional<std::string>& name) {
        if (name) {
            dialogs.AnswerSave(Q(*name));
        } else {
            dialogs.AnswerCancel();
        }
        Click();
        opened.push_back(dialogs.Log().back().save.folder);
    };
    compileSavingTo(first / "m");
    compileSavingTo(second / "m");
    compileSavingTo(std::nullopt);  // a cancel keeps the folder
    compileSavingTo(first / "n");
    EXPECT_EQ(opened, (std::vector<QString>{QString(), Q(first.Path()), Q(second.Path()),
                                            Q(second.Path())}));
    EXPECT_TRUE(std::filesystem::exists(first / "n.obj"));

    frmMain another;
    another.show();
    MainControls(another).File1->SetPath(Q(models.Path()));
    dialogs.AnswerCancel();
    MainControls(another).Command1->click();
    EXPECT_EQ(dialogs.Log().back().save.folder, QString());
}

// A name as the disk holds it, not valid UTF-8, is shown decoded and opened
// by its own bytes.
TEST_F(CompileCommand, aModelWhoseNameIsNotUtf8Opens) {
    TempFolder models, out;
    models.Write("mod\xe8le.obj", kModel0);
    models.Write("z\xff.obj", kModel1);
    Open(models);
    ASSERT_EQ(ui.File1->ListCount(), 2);
    EXPECT_EQ(ui.File1->List(0), QString::fromUtf8("mod\xe8le.obj"));
    EXPECT_TRUE(ui.File1->List(0).contains(QChar::ReplacementCharacter));
    EXPECT_EQ(ui.File1->NativeName(0), "mod\xe8le.obj");
    dialogs.AnswerSave(Q(out / "m"));
    Click();
    EXPECT_EQ(dialogs.Transcript(), (QStringList{kPromptLine, kSaveLine}));
    EXPECT_NE(Preview().find("g object1\r\n    f 4 5 6"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(out / "m.obj"));
}

// A model whose path passes the system's limit (a 4,062-byte folder path and a
// 250-byte name) is listed and compiled like any other.
TEST_F(CompileCommand, aModelPastThePathLimitIsListedAndCompiled) {
    TempFolder root, out;
    testing::DeepFolder deep(root.Path(), 4062);
    const std::string longName = std::string(246, 'm') + ".obj";
    deep.Write("a.obj", kModel0);
    deep.Write(longName, kModel1);
    ui.File1->SetPath(Q(deep.Path()));
    ASSERT_EQ(ui.File1->ListCount(), 2);
    EXPECT_EQ(ui.File1->NativeName(1), longName);
    dialogs.AnswerSave(Q(out / "m"));
    Click();
    EXPECT_EQ(dialogs.Transcript(), (QStringList{kPromptLine, kSaveLine}));
    EXPECT_EQ(TempFolder::Read(out / "m.obj"), kWorkedExample + "\r\n");
}

// Keeping everything reaches the models of a folder past the path limit as
// the default merge does, by their names in the folder.
TEST_F(CompileCommand, keepingEverythingCompilesAModelPastThePathLimit) {
    ASSERT_TRUE(SaveSetting(QStringLiteral("Tessmoor"), QStringLiteral("Settings"),
                            QStringLiteral("KeepAll"), QStringLiteral("1")));
    TempFolder root, out;
    testing::DeepFolder deep(root.Path(), 4062);
    const std::string longName = std::string(246, 'm') + ".obj";
    deep.Write("a.obj", kModel0);
    deep.Write(longName, "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 -1\n");
    ui.File1->SetPath(Q(deep.Path()));
    ASSERT_EQ(ui.File1->ListCount(), 2);
    dialogs.AnswerSave(Q(out / "m"));
    Click();
    EXPECT_EQ(dialogs.Transcript(), (QStringList{kPromptLine, kSaveLine}));
    const std::string saved = TempFolder::Read(out / "m.obj");
    EXPECT_EQ(saved.substr(0, 55), "# Produced by Dastrel's Corvellan\nmtllib m.mtl\no a.obj\n");
    EXPECT_NE(saved.find("o " + longName + "\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(Preview(), saved);
}

// Two sibling folders whose names show alike: "m\xff" is not UTF-8 and shows
// as "m\uFFFD", the other's name. Each stays its own entry, and lists and
// compiles its own models, whether opened from the folder list, from the
// drive list or as the folder the window starts in.
TEST_F(CompileCommand, foldersWhoseNamesShowAlikeEachCompileTheirOwnModels) {
    TempFolder parent, out;
    const struct Row {
        const char* name;
        std::string folder;
        std::string model;
        std::string vertex;  // the model's own, which the other lacks
        std::string other;
    } rows[] = {
        // In the listing's order: 0xEF before 0xFF.
        {"Utf8", parent / "m\xef\xbf\xbd", "zzz.obj", "v 0 0 1", "v 0 0 0"},
        {"NotUtf8", parent / "m\xff", "aaa.obj", "v 0 0 0", "v 0 0 1"},
    };
    for (const Row& row : rows) {
        std::filesystem::create_directory(row.folder);
        std::ofstream(row.folder + "/" + row.model, std::ios::binary)
            << (row.vertex == "v 0 0 0" ? kModel0 : kModel1);
    }
    const auto compiles = [&](const Row& row, const std::string& as) {
        EXPECT_EQ(ui.File1->NativePath(), row.folder);
        ASSERT_EQ(ui.File1->ListCount(), 1);
        EXPECT_EQ(ui.File1->NativeName(0), row.model);
        dialogs.AnswerSave(Q(out / as));
        Click();
        const std::string saved = TempFolder::Read(out / (as + ".obj"));
        EXPECT_NE(saved.find(row.vertex), std::string::npos);
        EXPECT_EQ(saved.find(row.other), std::string::npos);
    };

    ui.Dir1->SetPath(Q(parent.Path()));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        QTreeWidgetItem* entry = ui.Dir1->EntryFor(Q(parent.Path()));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->childCount(), 2);
        entry = entry->child(static_cast<int>(i));
        EXPECT_EQ(entry->text(0), QStringLiteral("m\uFFFD"));
        ui.Dir1->setFocus();
        ui.Dir1->setCurrentItem(entry);
        QTest::keyClick(ui.Dir1, Qt::Key_Return);
        EXPECT_EQ(ui.Dir1->NativePath(), rows[i].folder);
        compiles(rows[i], std::string("list") + rows[i].name);
        ui.Dir1->SetPath(Q(parent.Path()));
    }

    // Two volumes of our own at the end of the drive list, picked with the
    // keyboard: the last, then the one before it.
    for (const Row& row : rows) {
        ui.Drive1->addItem(QStringLiteral("test volume"), QByteArray::fromStdString(row.folder));
    }
    ui.Drive1->setFocus();
    QTest::keyClick(ui.Drive1, Qt::Key_End);
    EXPECT_EQ(ui.Dir1->NativePath(), rows[1].folder);
    compiles(rows[1], "driveNotUtf8");
    QTest::keyClick(ui.Drive1, Qt::Key_Up);
    EXPECT_EQ(ui.Dir1->NativePath(), rows[0].folder);
    compiles(rows[0], "driveUtf8");

    const std::filesystem::path started = std::filesystem::current_path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::current_path(row.folder);
        frmMain inside;
        std::filesystem::current_path(started);
        EXPECT_EQ(MainControls(inside).Dir1->NativePath(), row.folder);
        EXPECT_EQ(MainControls(inside).File1->NativePath(), row.folder);
        ASSERT_EQ(MainControls(inside).File1->ListCount(), 1);
        EXPECT_EQ(MainControls(inside).File1->NativeName(0), row.model);
    }
}

// What the user sees at each step: the bars while the dialogs are up, the
// document in the preview before the prompt, nothing written before the name.
class StepRecorder final : public DialogSeam {
  public:
    StepRecorder(frmMain& window, std::string output) : ui_(window), output_(std::move(output)) {
        previous_ = InstalledDialogSeam();
        InstallDialogSeam(this);
    }
    ~StepRecorder() override { InstallDialogSeam(previous_); }

    std::vector<std::string> steps;

    std::optional<QString> SaveDialog(const SaveDialogRequest& request) override {
        Note("save " + request.title.toStdString());
        return QString::fromStdString(output_);
    }
    int MessageBox(const MessageBoxRequest& request) override {
        Note("message " + request.prompt.toStdString());
        return 1;
    }

  private:
    void Note(const std::string& what) {
        const auto bar = [](const ProgressBar* b) {
            return std::string(b->isVisible() ? "shown" : "hidden") + " " +
                   std::to_string(static_cast<int>(b->Value())) + "/" +
                   std::to_string(static_cast<int>(b->Max()));
        };
        steps.push_back(what + " | bar1 " + bar(ui_.ProgressBar1) + " | bar2 " +
                        bar(ui_.ProgressBar2) + " | preview " +
                        std::to_string(ui_.Text1->Text().Size()) + " | written " +
                        (std::filesystem::exists(output_ + ".obj") ? "yes" : "no"));
    }

    const MainControls ui_;
    std::string output_;
    DialogSeam* previous_;
};

TEST(CompileSteps, comeInOrderAsTheBarsAndDialogsSeeThem) {
    frmMain window;
    const MainControls ui(window);
    window.show();
    TempFolder models, out;
    models.Write("a.obj", kModel0);
    models.Write("b.obj", kModel1);
    ui.File1->SetPath(Q(models.Path()));
    StepRecorder recorder(window, out / "m");
    ui.Command1->click();
    const std::string size = std::to_string(kWorkedExample.size());
    EXPECT_EQ(
        recorder.steps,
        (std::vector<std::string>{
            "message Click OK to Save model as a OBJ file | bar1 shown 0/1 | bar2 shown 46/46 "
            "| preview " +
                size + " | written no",
            "save Save | bar1 shown 0/1 | bar2 shown 46/46 | preview " + size + " | written no"}));
    EXPECT_TRUE(ui.ProgressBar1->isHidden());
    EXPECT_EQ(TempFolder::Read(out / "m.obj"), kWorkedExample + "\r\n");
}

}  // namespace
}  // namespace tessmoor
