// SPDX-License-Identifier: MIT
// The main window: banner, drive, folder and file lists on the left, the
// "Compile Models" button and the preview on the right, two progress bars
// docked along the bottom while a compile runs.
//
// The controls are laid out in twips, 15 to a device-independent pixel, at
// the places of the window's design; up to that size only the docked bars
// follow a resize, and past it the lists and the preview grow into the room.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;

namespace tessmoor {

class CommonDialog;
class DriveList;
class FileList;
class FocusRing;
class FolderList;
class PreviewBox;
class ProgressBar;
class frmView;

class frmMain : public QWidget {
    Q_OBJECT
  public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Handlers, named for control and event.
    void Drive1_Change();
    void Dir1_Change();
    void Command1_Click();
    void mnuFileOpen_Click();
    void mnuFileExit_Click();
    // Runs once, when the window is first shown, before it becomes visible.
    void Form_Load();
    // Runs when the window closes; a close is never refused.
    void Form_Unload(int& cancel);
    // Set by start-up before the window is first shown: Form_Load runs the first, Form_Unload
    // the second once the other windows have closed. The window's placement lives there.
    std::function<void(QWidget&)> loadHook;
    std::function<void(const QWidget&)> unloadHook;

    // Repaints the window at once, without handling input.
    void Refresh();

    // The folder that dropping `data` opens: a dropped folder itself, or the
    // folder of a dropped model file (a name the file list shows); empty for
    // anything else. Only the first dropped item counts. A native name (see
    // NativeName): a folder whose name is not UTF-8 opens as itself.
    static std::string DroppedFolder(const QMimeData& data);
    // Makes `folder`, a native name, the open folder of the drive, folder and
    // file lists.
    void OpenFolder(const std::string& folder);

    // The merged model's window, made on first use and owned by this one.
    frmView& View();
    // Brings the merged model's window back in front, once a compile has
    // shown it.
    static constexpr auto kViewShortcut = Qt::CTRL | Qt::Key_M;
    // How long after the first show the merged model's window is made ready.
    static constexpr int kViewPrepareMilliseconds = 300;

    // Whether Form_Load has run.
    bool Loaded() const { return loaded_; }

    // Showing the window loads it first.
    void setVisible(bool visible) override;

    // A rectangle in twips as device-independent pixels.
    static QRect FromTwips(int left, int top, int width, int height);
    // The client area the layout was made for.
    static constexpr int kDesignWidthTwips = 11430;
    static constexpr int kDesignHeightTwips = 8190;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The controls, owned by the window; each is its child of the same
    // object name. The compile command is given the ones it works with.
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
    // Shows which control has the keyboard focus.
    FocusRing* focusRing;
    // The File menu; hidden, so the window shows no menu bar.
    QMenu* mnuFile;
    QAction* mnuFileOpen;
    QAction* mnuFileExit;

    void DockBars();
    void GrowControls();
    void FitLabel();

    bool loaded_ = false;
    std::unique_ptr<frmView> view_;
};

}  // namespace tessmoor
