// SPDX-License-Identifier: MIT
#include "window/frmMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merge/Merge.h"
#include "platform/qt/CommonDialog.h"
#include "platform/qt/DriveList.h"
#include "platform/qt/FileList.h"
#include "platform/qt/FolderList.h"
#include "platform/qt/Forms.h"
#include "platform/qt/NativeName.h"
#include "platform/qt/ProgressBar.h"
#include "platform/qt/WindowGeometry.h"
#include "views/FocusRing.h"
#include "views/PreviewBox.h"
#include "window/CompileCommand.h"
#include "window/frmView.h"

namespace tessmoor {

namespace {
constexpr int kBarHeightTwips = 360;
}

QRect frmMain::FromTwips(int left, int top, int width, int height) {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
}

frmMain::frmMain(QWidget* parent)
    : QWidget(parent),
      Image1(new QLabel(this)),
      Label1(new QLabel(QStringLiteral("Select Models' directory:"), this)),
      Drive1(new DriveList(this)),
      Dir1(new FolderList(this)),
      File1(new FileList(this)),
      Command1(new QPushButton(QStringLiteral("Compile Models"), this)),
      Text1(new PreviewBox(this)),
      ProgressBar2(new ProgressBar(this)),
      ProgressBar1(new ProgressBar(this)),
      dlgCommonDialog(new CommonDialog(this)),
      focusRing(new FocusRing(this)),
      mnuFile(new QMenu(QStringLiteral("&File"), this)),
      mnuFileOpen(mnuFile->addAction(QStringLiteral("&Open..."))),
      mnuFileExit(mnuFile->addAction(QStringLiteral("E&xit"))) {
    Image1->setObjectName(QStringLiteral("Image1"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Drive1->setObjectName(QStringLiteral("Drive1"));
    Dir1->setObjectName(QStringLiteral("Dir1"));
    File1->setObjectName(QStringLiteral("File1"));
    Command1->setObjectName(QStringLiteral("Command1"));
    Text1->setObjectName(QStringLiteral("Text1"));
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    dlgCommonDialog->setObjectName(QStringLiteral("dlgCommonDialog"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFileOpen->setObjectName(QStringLiteral("mnuFileOpen"));
    mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));

    // What a screen reader says of each control.
    const struct {
        QWidget* control;
        const char* name;
        const char* description;
    } spoken[] = {
        {Image1, "Tessmoor banner", "The program's title picture"},
        {Label1, "Select Models' directory:", "Names the drive list below it"},
        {Drive1, "Drive", "The drive or volume to pick the models' folder from"},
        {Dir1, "Folders", "The open folder with its parent folders and its subfolders"},
        {File1, "Model files", "The folder's OBJ models, merged in this order"},
        {Command1, "Compile Models", "Merges the listed models into one model and saves it"},
        {Text1, "Merged model preview", "The merged model document, read only"},
        {ProgressBar2, "Bytes", "Bytes of the model being read, then of the file being saved"},
        {ProgressBar1, "Models", "Models merged of the listed models"},
    };
    for (const auto& [control, name, description] : spoken) {
        control->setAccessibleName(QString::fromUtf8(name));
        control->setAccessibleDescription(QString::fromUtf8(description));
    }
    Label1->setBuddy(Drive1);

    setWindowTitle(QStringLiteral("Plenweld By Dastrel"));
    setWindowIcon(QIcon(QStringLiteral(":/tessmoor/tessmoor.ico")));
    resize(kDesignWidthTwips / kTwipsPerPixel, kDesignHeightTwips / kTwipsPerPixel);

    Image1->setPixmap(QPixmap(QStringLiteral(":/tessmoor/banner.bmp")));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setGeometry(FromTwips(120, 120, 3000, 2250));
    Label1->setGeometry(FromTwips(120, 2400, 1815, 255));
    Drive1->setGeometry(FromTwips(120, 2640, 3015, 315));
    File1->SetPattern(
        QString::fromLatin1(kModelPattern.data(), static_cast<qsizetype>(kModelPattern.size())));
    ProgressBar2->hide();
    ProgressBar1->hide();
    GrowControls();
    DockBars();
    FitLabel();

    // The only top-level menu is hidden: no menu bar, and neither item can
    // be chosen by the user.
    mnuFile->menuAction()->setVisible(false);
    addAction(mnuFile->menuAction());

    // Tab positions 0 to 7; the banner and the dialog have none. Qt links
    // only controls that take the focus, so the label and the bars are given
    // a focus policy while the chain is made: they keep their positions in
    // it, and Tab still passes them by.
    QWidget* const tabPositions[] = {File1,        Command1, Dir1,   Text1,
                                     ProgressBar1, Drive1,   Label1, ProgressBar2};
    std::vector<std::pair<QWidget*, Qt::FocusPolicy>> policies;
    for (QWidget* control : tabPositions) {
        policies.emplace_back(control, control->focusPolicy());
        if (control->focusPolicy() == Qt::NoFocus) {
            control->setFocusPolicy(Qt::TabFocus);
        }
    }
    for (size_t i = 0; i + 1 < std::size(tabPositions); ++i) {
        setTabOrder(tabPositions[i], tabPositions[i + 1]);
    }
    for (const auto& [control, policy] : policies) {
        control->setFocusPolicy(policy);
    }
    Image1->setFocusPolicy(Qt::NoFocus);
    File1->setFocus();
    // Return presses the button that has the focus, as Space does.
    Command1->setAutoDefault(true);
    // A folder or a model file dropped from a file manager opens its folder.
    setAcceptDrops(true);

    connect(Drive1, &DriveList::Change, this, &frmMain::Drive1_Change);
    connect(Dir1, &FolderList::Change, this, &frmMain::Dir1_Change);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(mnuFileOpen, &QAction::triggered, this, &frmMain::mnuFileOpen_Click);
    connect(mnuFileExit, &QAction::triggered, this, &frmMain::mnuFileExit_Click);
    // The merged model's window back in front, from the keyboard: a maximised
    // main window may cover it.
    auto* front = new QShortcut(QKeySequence(kViewShortcut), this);
    connect(front, &QShortcut::activated, this, [this] {
        if (view_ && view_->placed_) {
            view_->show();
            view_->raise();
            view_->activateWindow();
        }
    });
}

frmMain::~frmMain() = default;

void frmMain::setVisible(bool visible) {
    if (visible && !loaded_) {
        loaded_ = true;
        Forms::Add(this);
        Form_Load();
        // The merged model's window, its OpenGL ready, made while the program
        // waits for its first input: the first compile's model then shows at
        // once. It stays hidden until a compile shows a model. Made once the
        // window has settled on the screen (the window manager's answers
        // about its frame come first).
        QTimer::singleShot(kViewPrepareMilliseconds, this, [this] { View(); });
    }
    QWidget::setVisible(visible);
}

// The lists hand each other paths as the disk holds them: a name that does
// not decode to itself must not open a folder named like its decoded form.
void frmMain::Drive1_Change() {
    Dir1->SetNativePath(Drive1->NativeDrive());
}

void frmMain::Dir1_Change() {
    File1->SetNativePath(Dir1->NativePath());
}

void frmMain::Command1_Click() {
    RunCompileCommand(
        {*this, *File1, *Text1, *ProgressBar1, *ProgressBar2, *dlgCommonDialog, View()});
}

void frmMain::mnuFileOpen_Click() {}

std::string frmMain::DroppedFolder(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) {
        return {};
    }
    const std::string dropped = NativeLocalFile(urls.first());
    if (dropped.empty()) {
        return {};
    }
    const NativeKind kind = KindOfNativeName(dropped);
    const bool folder = kind.folder, file = kind.file;
    const std::string clean = CleanNativePath(dropped);
    if (folder) {
        return clean;
    }
    const std::string_view name = std::string_view(clean).substr(clean.rfind('/') + 1);
    if (file && MatchesPattern(name, kModelPattern)) {
        return CleanNativePath(clean + "/..");
    }
    return {};
}

void frmMain::OpenFolder(const std::string& folder) {
    Drive1->ChooseHolding(folder);
    Dir1->SetNativePath(folder);
}

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

namespace {

// The window only opens what is dropped: it answers Copy (or Link), never
// Move, which a file manager may take as leave to delete the dragged folder.
bool AnswerCopyOrLink(QDropEvent& event) {
    const Qt::DropActions offered = event.possibleActions();
    const Qt::DropAction answer = (offered & Qt::CopyAction) != 0   ? Qt::CopyAction
                                  : (offered & Qt::LinkAction) != 0 ? Qt::LinkAction
                                                                    : Qt::IgnoreAction;
    if (answer == Qt::IgnoreAction) {
        event.ignore();
        return false;
    }
    event.setDropAction(answer);
    event.accept();
    return true;
}

}  // namespace

void frmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() != nullptr && !DroppedFolder(*event->mimeData()).empty()) {
        AnswerCopyOrLink(*event);
    }
}

void frmMain::dropEvent(QDropEvent* event) {
    const std::string folder =
        event->mimeData() != nullptr ? DroppedFolder(*event->mimeData()) : std::string();
    if (folder.empty() || !AnswerCopyOrLink(*event)) {
        return;
    }
    OpenFolder(folder);
}

void frmMain::mnuFileExit_Click() {
    close();
}

void frmMain::Form_Load() {
    if (loadHook) {
        loadHook(*this);
    }
}

void frmMain::Form_Unload(int& cancel) {
    (void)cancel;
    // The other windows, from the last one loaded back to position 1; the
    // list is read anew for each, as every close changes it.
    for (auto position = static_cast<int16_t>(Forms::Count() - 1); position >= 1; --position) {
        if (QWidget* window = Forms::At(position)) {
            window->close();
        }
    }
    if (unloadHook) {
        unloadHook(*this);
    }
}

void frmMain::Refresh() {
    repaint();
}

frmView& frmMain::View() {
    if (!view_) {
        view_ = std::make_unique<frmView>();
        // Selecting a file highlights its model.
        connect(File1, &QListWidget::itemSelectionChanged, view_.get(), [this] {
            const QList<QListWidgetItem*> selected = File1->selectedItems();
            view_->HighlightModel(selected.isEmpty() ? QString() : selected.front()->text());
        });
    }
    return *view_;
}

void frmMain::closeEvent(QCloseEvent* event) {
    int cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0) {
        event->ignore();
    } else {
        event->accept();
    }
}

void frmMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        FitLabel();
    }
}

void frmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    GrowControls();
    DockBars();
}

void frmMain::GrowControls() {
    // At the laid-out client size and below, each of these stands at its
    // design place; past it the room goes to the lists and the preview.
    const int wider = std::max(0, width() - kDesignWidthTwips / kTwipsPerPixel);
    const int taller = std::max(0, height() - kDesignHeightTwips / kTwipsPerPixel);
    Dir1->setGeometry(FromTwips(120, 3000, 3015, 3915).adjusted(0, 0, 0, taller));
    File1->setGeometry(FromTwips(3240, 120, 1935, 6720).adjusted(0, 0, 0, taller));
    Command1->setGeometry(FromTwips(5280, 120, 6135, 255).adjusted(0, 0, wider, 0));
    Text1->setGeometry(FromTwips(5280, 480, 6135, 6375).adjusted(0, 0, wider, taller));
}

void frmMain::DockBars() {
    // Docked to the bottom edge in this order, ProgressBar1 lowest, full
    // width at every size; hidden or shown, each keeps its place.
    const int barHeight = kBarHeightTwips / kTwipsPerPixel;
    ProgressBar1->setGeometry(0, height() - barHeight, width(), barHeight);
    ProgressBar2->setGeometry(0, height() - 2 * barHeight, width(), barHeight);
}

void frmMain::FitLabel() {
    // The label's width was laid out for a narrow 8-point face; with a wider
    // one its caption is set smaller rather than cut off.
    QFont font = this->font();
    while (font.pointSizeF() > 6.0 &&
           QFontMetrics(font).horizontalAdvance(Label1->text()) > Label1->width()) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    Label1->setFont(font);
}

}  // namespace tessmoor
