// SPDX-License-Identifier: MIT
#include "window/frmView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "platform/qt/CommonDialog.h"
#include "platform/qt/FileList.h"
#include "views/ModelView.h"
#include "window/ExportModel.h"

namespace tessmoor {

// Shows a merged mesh above a line of counts and an export button. ShowMergedModel is the way in
// after a compile: it names the mesh's parts, stores the sources, places the window once, then
// passes the mesh through ShowModel to SetModel. The mesh has one holder, View1 where OpenGL works
// and counts_ otherwise, and the highlighting and the counts read it back from there. SetSources
// has to run before SetModel, which looks at the stored names to decide whether export is enabled.
frmView::frmView(QWidget* parent)
    : QWidget(parent, Qt::Window),
      Label1(new QLabel(this)),
      Command1(new QPushButton(QStringLiteral("&Export..."), this)),
      dlgExport(new CommonDialog(this)) {
    setObjectName(QStringLiteral("frmView"));
    setWindowTitle(QStringLiteral("Merged Model"));
    setWindowIcon(QIcon(QStringLiteral(":/tessmoor/tessmoor.ico")));
    // The compile goes on in the main window (its message, the save dialog):
    // the model's window shows without taking the focus from it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Decided once for the window's life: without OpenGL View1 stays null, so every later use of
    // it is behind a null test.
    if (ModelView::OpenGLUsable()) {
        View1 = new ModelView(this);
        View1->setObjectName(QStringLiteral("View1"));
        View1->setAccessibleName(QStringLiteral("Merged model"));
        View1->setAccessibleDescription(QStringLiteral(
            "The merged model in 3D, each source model in its own colour. Drag to turn it, "
            "Shift-drag or right-drag to move it, the wheel to zoom, Home to return to the first "
            "view"));
        layout->addWidget(View1, 1);
    } else {
        Label2 = new QLabel(QStringLiteral("OpenGL is not available here: the merged model "
                                           "cannot be drawn."),
                            this);
        Label2->setObjectName(QStringLiteral("Label2"));
        Label2->setAlignment(Qt::AlignCenter);
        layout->addWidget(Label2, 1);
    }
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(QStringLiteral("Counts"));
    Label1->setContentsMargins(6, 3, 6, 3);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setAccessibleDescription(
        QStringLiteral("Saves the merged model as glTF or as OBJ keeping everything"));
    Command1->setEnabled(false);
    // The lambda reads the source members at the click, so an export uses the folder and names of
    // the latest SetSources call.
    connect(Command1, &QPushButton::clicked, this,
            [this] { ExportMergedModel(*this, *dlgExport, sourceFolder_, sourceNames_); });
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 6, 3);
    bottom->addWidget(Label1, 1);
    bottom->addWidget(Command1);
    layout->addLayout(bottom);
    resize(720, 540);
    UpdateCounts();
}

frmView::~frmView() = default;

void frmView::ShowModel(std::unique_ptr<Mesh> mesh) {
    // Shown first, so that the model is fitted into the view's own size.
    show();
    raise();
    SetModel(std::move(mesh));
}

// The stored sources stay as they are; the null mesh alone is enough to disable the export button.
void frmView::ShowNothing() {
    SetModel(nullptr);
}

void frmView::SetSources(std::string folder, std::vector<std::string> names) {
    sourceFolder_ = std::move(folder);
    sourceNames_ = std::move(names);
}

void frmView::SetModel(std::unique_ptr<Mesh> mesh) {
    // The index refers to the parts of the outgoing mesh and would point at an unrelated part of
    // the new one.
    highlighted_ = -1;
    // Must come before the moves below, which leave `mesh` null.
    Command1->setEnabled(mesh != nullptr && !sourceNames_.empty());
    if (View1 != nullptr) {
        View1->SetMesh(std::move(mesh));
    } else {
        counts_ = std::move(mesh);
    }
    UpdateCounts();
}

void frmView::HoldSample(bool hold) {
    if (View1 != nullptr) {
        View1->HoldSample(hold);
    }
}

void frmView::HighlightModel(const QString& name) {
    const Mesh* mesh = View1 != nullptr ? View1->CurrentMesh() : counts_.get();
    highlighted_ = -1;
    if (mesh != nullptr) {
        const std::string wanted = name.toStdString();
        for (size_t k = 0; k < mesh->parts.size(); ++k) {
            if (mesh->parts[k].name == wanted) {
                highlighted_ = static_cast<int>(k);
                break;
            }
        }
    }
    if (View1 != nullptr) {
        View1->Highlight(highlighted_);
    }
    UpdateCounts();
}

void frmView::UpdateCounts() {
    const Mesh* mesh = View1 != nullptr ? View1->CurrentMesh() : counts_.get();
    Label1->setText(mesh != nullptr ? ModelView::CountsOf(*mesh, highlighted_)
                                    : QStringLiteral("No model"));
}

// `mesh` must not be null, and row k of `files` must still be the file that part k came from, as
// the two are paired by position alone.
void ShowMergedModel(frmView& view, const QWidget& main, const FileList& files,
                     std::unique_ptr<Mesh> mesh) {
    std::vector<std::string> names;
    for (size_t k = 0; k < mesh->parts.size(); ++k) {
        // The displayed name goes to the part, because HighlightModel is given a row's text; the
        // native name is kept apart for the export.
        mesh->parts[k].name = files.List(static_cast<int>(k)).toStdString();
        names.push_back(files.NativeName(static_cast<int>(k)));
    }
    view.SetSources(files.NativePath(), std::move(names));
    if (!view.isVisible() && !view.placed_) {
        // First shown beside the main window, where the screen has room for it.
        view.placed_ = true;
        const QRect frame = main.frameGeometry();
        const QScreen* screen = main.screen();
        const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
        // QRect::right() is the last column inside the frame: a frame at x 100, 800 wide, has
        // right() 899, so the view starts at 907.
        const QPoint beside(frame.right() + 8, frame.top());
        // With no screen `room` is a null rectangle, which contains nothing, so the window isn't
        // moved.
        if (room.contains(QRect(beside, view.frameGeometry().size()))) {
            view.move(beside);
        }
    }
    view.ShowModel(std::move(mesh));
    // SetModel has just cleared the highlight, and a selection made earlier sends no new signal,
    // so it is applied again here.
    if (const QList<QListWidgetItem*> selected = files.selectedItems(); !selected.isEmpty()) {
        view.HighlightModel(selected.front()->text());
    }
}

}  // namespace tessmoor
