// SPDX-License-Identifier: MIT
// The merged model's window: the model of the last compile in 3D, each
// source model in its own colour, with a line of counts below it. The main
// window opens it after a compile and shows each compile's model in it; a
// compile that fails leaves it empty. Selecting a file in the main window's
// file list highlights that model.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "model/Mesh.h"

class QLabel;
class QPushButton;

namespace tessmoor {

class CommonDialog;
class FileList;
class ModelView;

class frmView : public QWidget {
    Q_OBJECT
  public:
    explicit frmView(QWidget* parent = nullptr);
    ~frmView() override;

    // The controls, owned by the window. View1 is nullptr where OpenGL cannot
    // draw; Label2 then says so in its place.
    ModelView* View1 = nullptr;
    QLabel* Label2 = nullptr;
    // The counts: of the whole merge, or of the highlighted model.
    QLabel* Label1;
    // Saves the model shown again, as glTF or keeping everything, through
    // its own save dialog (ExportModel.h); enabled while a model is shown.
    QPushButton* Command1;
    CommonDialog* dlgExport;

    // Shows `mesh` (its parts named) and the window.
    void ShowModel(std::unique_ptr<Mesh> mesh);
    // Shows no model (while a compile runs, and after one failed); the window
    // stays open or closed as it is.
    void ShowNothing();
    // While held, a large model stays drawn by its sample (see ModelView):
    // the compile command holds it until it has returned.
    void HoldSample(bool hold);
    // Highlights the model of that name; any other name highlights none.
    void HighlightModel(const QString& name);
    // The models the shown model was merged from, for the export: their
    // folder and names as the disk holds them.
    void SetSources(std::string folder, std::vector<std::string> names);

    // Whether it was given its first place.
    bool placed_ = false;

  private:
    void SetModel(std::unique_ptr<Mesh> mesh);
    void UpdateCounts();

    // Held here only where there is no OpenGL view to hold it.
    std::unique_ptr<Mesh> counts_;
    int highlighted_ = -1;
    std::string sourceFolder_;
    std::vector<std::string> sourceNames_;
};

// The compile command's step that concerns the view: once a compile has
// succeeded, `view` shows the merged model, its parts named from `files` (the
// main window's file list), the first time beside `main`.
void ShowMergedModel(frmView& view, const QWidget& main, const FileList& files,
                     std::unique_ptr<Mesh> mesh);

}  // namespace tessmoor
