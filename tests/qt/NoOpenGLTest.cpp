// SPDX-License-Identifier: MIT
// Where OpenGL cannot draw (here Qt's offscreen platform, with no display), the
// merged model's window says so in one line and still counts the model; the
// compile and the main window work as before.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "TempFolder.h"
#include "platform/qt/FileList.h"
#include "tests/qt/MainControls.h"
#include "tests/qt/ScriptedDialogs.h"
#include "views/ModelView.h"
#include "views/PreviewBox.h"
#include "window/frmMain.h"
#include "window/frmView.h"

namespace tessmoor {
namespace {

TEST(WithoutOpenGL, theViewSaysSoInOneLineAndTheCompileGoesOn) {
    ASSERT_FALSE(ModelView::OpenGLUsable()) << "this test needs a platform without OpenGL";
    testing::TempFolder models;
    models.Write("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    frmMain window;
    const testing::MainControls ui(window);
    window.show();
    ui.File1->SetPath(QString::fromStdString(models.Path()));
    ScriptedDialogs dialogs;
    dialogs.AnswerCancel();
    ui.Command1->click();
    EXPECT_FALSE(ui.Text1->Text().ToString().empty());
    frmView& view = window.View();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.View1, nullptr);
    ASSERT_NE(view.Label2, nullptr);
    EXPECT_EQ(view.Label2->text().toStdString(),
              "OpenGL is not available here: the merged model cannot be drawn.");
    EXPECT_EQ(view.Label1->text().toStdString(), "1 models: 3 vertices, 1 faces (1 triangles)");
    ui.File1->setCurrentRow(0);
    EXPECT_EQ(view.Label1->text().toStdString(), "a.obj: 3 vertices, 1 faces (1 triangles)");
    window.close();
    EXPECT_FALSE(view.isVisible());
}

}  // namespace
}  // namespace tessmoor
