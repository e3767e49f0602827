// SPDX-License-Identifier: MIT
// compile-bench FOLDER OUTPUT       the compile command end to end
// compile-bench --progress FOLDER   what the progress display costs
//
// Runs the real window on the offscreen platform with its dialogs answered
// through the dialog seam. The first form prints the seconds from the click on
// "Compile Models" until it returns (the output is closed by then) and the
// peak memory; the second times the merge with the command's progress display
// against the merge with none, in the same process.
#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "bench/Stopwatch.h"
#include "merge/Merge.h"
#include "platform/qt/DialogSeam.h"
#include "platform/qt/FileList.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressBar.h"
#include "window/CompileCommand.h"
#include "window/frmMain.h"

namespace {

using tessmoor::bench::Clock;
using tessmoor::bench::Seconds;

// Answers the save dialog with `output` and each message box with its default
// button, as Return would, and keeps what was asked: a compile that finishes
// asks for the name and shows its message.
class AnsweredDialogs final : public tessmoor::DialogSeam {
  public:
    explicit AnsweredDialogs(QString output) : output_(std::move(output)) {
        tessmoor::InstallDialogSeam(this);
    }
    ~AnsweredDialogs() override { tessmoor::InstallDialogSeam(nullptr); }
    AnsweredDialogs(const AnsweredDialogs&) = delete;
    AnsweredDialogs& operator=(const AnsweredDialogs&) = delete;

    std::optional<QString> SaveDialog(const tessmoor::SaveDialogRequest& request) override {
        asked_ << QStringLiteral("save dialog \"%1\"").arg(request.title);
        return output_;
    }
    int MessageBox(const tessmoor::MessageBoxRequest& request) override {
        asked_ << QStringLiteral("message \"%1\"").arg(request.prompt);
        return tessmoor::DefaultMsgBoxResult(request.buttons);
    }
    const QStringList& Asked() const { return asked_; }

  private:
    QString output_;
    QStringList asked_;
};

// The window's control of that name, as a test script finds it.
template <class T>
T& Control(const tessmoor::frmMain& window, const char* name) {
    return *window.findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

double MergeSeconds(const tessmoor::FileList& files, tessmoor::MergeObserver& observer) {
    const QString folder = files.Path();
    const auto start = Clock::now();
    const auto document = tessmoor::MergeSourceModels(
        files.ListCount(), [&](int32_t k) { return (folder + "/" + files.List(k)).toStdString(); },
        observer);
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: compile-bench FOLDER OUTPUT | compile-bench --progress FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;  // the window's placement goes here, not to the user's settings
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessmoor"));

    tessmoor::frmMain window;
    window.show();
    const bool progress = QString::fromLocal8Bit(argv[1]) == QStringLiteral("--progress");
    auto& files = Control<tessmoor::FileList>(window, "File1");
    files.SetPath(QString::fromLocal8Bit(progress ? argv[2] : argv[1]));

    if (progress) {
        tessmoor::MergeObserver quiet;
        tessmoor::CompileProgress shown(Control<tessmoor::ProgressBar>(window, "ProgressBar1"),
                                        Control<tessmoor::ProgressBar>(window, "ProgressBar2"));
        double none = 1e9, bars = 1e9;
        for (int run = 0; run < 5; ++run) {
            none = std::min(none, MergeSeconds(files, quiet));
            bars = std::min(bars, MergeSeconds(files, shown));
        }
        std::printf("merge without progress  %.2f s\nmerge with progress     %.2f s  (+%.1f %%)\n",
                    none, bars, (bars / none - 1.0) * 100.0);
        return 0;
    }

    AnsweredDialogs dialogs(QString::fromLocal8Bit(argv[2]));
    const auto start = Clock::now();
    Control<QPushButton>(window, "Command1").click();
    const double seconds = Seconds(start);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    if (dialogs.Asked().size() != 2) {
        std::fprintf(stderr, "the compile did not finish: %s\n",
                     dialogs.Asked().join(QStringLiteral("; ")).toLocal8Bit().constData());
        return 1;
    }
    std::printf("compile  %.2f s  peak %.0f MB\n", seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
