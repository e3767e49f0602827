// SPDX-License-Identifier: MIT
// The merged model's window in the program: a compile shows it with each
// model in its colour (keeping everything too, with the sources' normals),
// selecting a file highlights its model, a failed compile leaves it empty, the mouse and the keys
// move the camera, and closing the main window closes it. Drawn by OpenGL (the tests run beside a
// virtual display).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <string_view>

#include "GltfDocument.h"
#include "TempFolder.h"
#include "platform/qt/DialogSeam.h"
#include "platform/qt/FileList.h"
#include "platform/qt/Forms.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/SettingsStore.h"
#include "tests/qt/MainControls.h"
#include "tests/qt/ScriptedDialogs.h"
#include "views/ModelRenderer.h"
#include "views/ModelView.h"
#include "window/CompileCommand.h"
#include "window/ExportModel.h"
#include "window/frmMain.h"
#include "window/frmView.h"

namespace tessmoor {
namespace {

using testing::TempFolder;

// With `normals`, each corner has one pointing out of the cube and the faces
// name them (v//vn).
std::string Cube(int x, bool normals = false) {
    std::string obj;
    for (const char* corner :
         {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "0 0 1", "1 0 1", "1 1 1", "0 1 1"}) {
        obj += "v " + std::to_string(x + corner[0] - '0') + (corner + 1) + "\r\n";
        if (normals) {
            obj += "vn";
            for (const int axis : {0, 2, 4}) {
                obj += corner[axis] == '0' ? " -1" : " 1";
            }
            obj += "\r\n";
        }
    }
    for (const char* face : {"1 2 3 4", "5 8 7 6", "1 5 6 2", "2 6 7 3", "3 7 8 4", "5 1 4 8"}) {
        obj += 'f';
        for (const char corner : std::string_view(face)) {
            if (corner != ' ') {
                obj += ' ';
                obj += corner;
                if (normals) {
                    obj += "//";
                    obj += corner;
                }
            }
        }
        obj += "\r\n";
    }
    return obj;
}

// The colour the view shows at a point of the model, after a frame.
QRgb PixelAt(ModelView& view, const QVector3D& point) {
    const QImage image = view.grabFramebuffer();
    if (!qEnvironmentVariableIsEmpty("TESSMOOR_KEEP_RENDERS")) {
        image.save(qEnvironmentVariable("TESSMOOR_KEEP_RENDERS") + QStringLiteral("/window.png"));
    }
    const QPointF at = view.Camera().Project(point, view.size());
    return image.pixel((at * image.devicePixelRatio()).toPoint());
}

bool Hue(QRgb pixel, QColor colour) {
    // Lit between a third and the whole: the same colour, scaled.
    const double r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const double scale = (r + g + b) / (colour.red() + colour.green() + colour.blue());
    return scale > 0.3 && std::abs(r - scale * colour.red()) < 12 &&
           std::abs(g - scale * colour.green()) < 12 && std::abs(b - scale * colour.blue()) < 12;
}

class ViewWindow : public ::testing::Test {
  protected:
    ViewWindow() {
        models.Write("a.obj", Cube(-3));
        models.Write("b.obj", Cube(2));
        window.show();
        ui.File1->SetPath(QString::fromStdString(models.Path()));
    }

    void Compile() {
        dialogs.AnswerCancel();
        ui.Command1->click();
    }

    frmView& View() { return window.View(); }
    ModelView& Picture() { return *window.View().View1; }

    TempFolder models;
    frmMain window;
    const testing::MainControls ui{window};
    ScriptedDialogs dialogs;
};

TEST_F(ViewWindow, showsEachCompiledModelInItsColour) {
    Compile();
    ASSERT_TRUE(View().isVisible());
    ASSERT_NE(View().View1, nullptr) << View().Label2->text().toStdString();
    EXPECT_EQ(Forms::At(1), &View()) << "listed among the program's open windows";
    const Mesh* mesh = Picture().CurrentMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->parts.size(), 2u);
    EXPECT_EQ(mesh->parts[0].name, "a.obj");
    EXPECT_EQ(mesh->parts[1].name, "b.obj");
    EXPECT_EQ(View().Label1->text().toStdString(),
              "2 models: 16 vertices, 12 faces (24 triangles)");
    EXPECT_TRUE(Hue(PixelAt(Picture(), {-2.5f, 0.5f, 0.5f}), ModelRenderer::PartColour(0)));
    EXPECT_TRUE(Hue(PixelAt(Picture(), {2.5f, 0.5f, 0.5f}), ModelRenderer::PartColour(1)));
    EXPECT_EQ(PixelAt(Picture(), {0, 0.5f, 0.5f}), ModelRenderer::Background().rgb());
    EXPECT_TRUE(Picture().Problem().isEmpty());

    // The legend's swatches in the upper left, one line each, in the parts'
    // colours; the axes indicator's x (red), y (green) and z (blue) in the
    // lower left.
    const QImage image = Picture().grabFramebuffer();
    const int line = Picture().fontMetrics().height() + 2;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(QColor(image.pixel(10, 8 + k * line + 4)), ModelRenderer::PartColour(k)) << k;
    }
    int red = 0, green = 0, blue = 0;
    for (int y = image.height() - 90; y < image.height(); ++y) {
        for (int x = 0; x < 90; ++x) {
            const QColor c(image.pixel(x, y));
            red += c.red() > 200 && c.green() < 120 ? 1 : 0;
            green += c.green() > 170 && c.red() < 120 ? 1 : 0;
            blue += c.blue() > 200 && c.red() < 120 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 10);
    EXPECT_GT(green, 10);
    EXPECT_GT(blue, 5);
}

// Faces with normals are refused by the default merge; keeping everything,
// as the refusal offers, shows the kept model lit by its normals, and a
// compile that this merge refuses leaves the view empty.
TEST_F(ViewWindow, showsTheModelKeptWithEverything) {
    const QString app = QStringLiteral("Tessmoor"), section = QStringLiteral("Settings");
    const QString key = QStringLiteral("KeepAll");
    ASSERT_TRUE(SaveSetting(app, section, key, QStringLiteral("0")));
    const struct Restore {
        std::function<void()> f;
        ~Restore() { f(); }
    } restore{[&] { SaveSetting(app, section, key, QStringLiteral("0")); }};
    models.Write("a.obj", Cube(-3, true));
    models.Write("b.obj", Cube(2, true));
    ui.File1->SetPath(QString::fromStdString(models.Path()));

    dialogs.AnswerMessage(kMsgYes);
    Compile();
    ASSERT_EQ(dialogs.Log().size(), 3u) << "offer, save prompt, save dialog";
    EXPECT_TRUE(dialogs.Log()[0].message.prompt.endsWith(QString::fromLatin1(kKeepAllOffer)));
    ASSERT_TRUE(View().isVisible());
    ASSERT_NE(View().View1, nullptr) << View().Label2->text().toStdString();
    const Mesh* mesh = Picture().CurrentMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->parts.size(), 2u);
    EXPECT_EQ(mesh->parts[0].name, "a.obj");
    EXPECT_EQ(mesh->parts[1].name, "b.obj");
    EXPECT_TRUE(mesh->HasNormals());
    EXPECT_EQ(View().Label1->text().toStdString(),
              "2 models: 16 vertices, 12 faces (24 triangles)");
    EXPECT_TRUE(Hue(PixelAt(Picture(), {-2.5f, 0.5f, 0.5f}), ModelRenderer::PartColour(0)));
    EXPECT_TRUE(Hue(PixelAt(Picture(), {2.5f, 0.5f, 0.5f}), ModelRenderer::PartColour(1)));
    EXPECT_EQ(PixelAt(Picture(), {0, 0.5f, 0.5f}), ModelRenderer::Background().rgb());

    models.Write("c.obj", "v 1 2 3\nf 1//1 2//1 3//1\n");
    ui.File1->SetPath(QString::fromStdString(models.Path()));
    dialogs.Clear();
    dialogs.AnswerMessage(kMsgOk);
    ui.Command1->click();
    ASSERT_EQ(dialogs.Log().size(), 1u);
    EXPECT_NE(dialogs.Log()[0].message.prompt.indexOf(QStringLiteral("c.obj, line 2")), -1)
        << dialogs.Log()[0].message.prompt.toStdString();
    EXPECT_EQ(Picture().CurrentMesh(), nullptr);
    EXPECT_EQ(View().Label1->text().toStdString(), "No model");
}

// The window's export saves the models of the last compile again, as a glTF
// binary or keeping everything, through its own save dialog; it asks before
// a file is replaced, and is off while no model is shown.
TEST_F(ViewWindow, exportsTheMergedModelAsGltfOrObjKeepingEverything) {
    EXPECT_FALSE(View().Command1->isEnabled());
    Compile();
    ASSERT_TRUE(View().Command1->isEnabled());
    TempFolder out;
    dialogs.Clear();
    dialogs.AnswerSave(QString::fromStdString(out / "merged"));
    View().Command1->click();
    ASSERT_EQ(dialogs.Log().size(), 1u);
    EXPECT_EQ(dialogs.Transcript().front().toStdString(),
              "ShowSave \"Export\" \"" + std::string(kExportFilter) + "\" CancelError=false");
    const testing::GltfDocument glb = testing::GltfDocument::Load(out / "merged.glb");
    testing::KeepForValidator(out / "merged.glb");
    ASSERT_EQ(glb.json["nodes"].Size(), 2u);
    EXPECT_EQ(glb.json["nodes"][0]["name"].text, "a.obj");
    EXPECT_EQ(glb.json["nodes"][1]["name"].text, "b.obj");

    // The same name again: replaced once the user says yes, not before.
    const std::string before = TempFolder::Read(out / "merged.glb");
    models.Write("b.obj", Cube(5));
    dialogs.Clear();
    dialogs.AnswerSave(QString::fromStdString(out / "merged.glb"));
    dialogs.AnswerMessage(kMsgNo);
    dialogs.AnswerCancel();
    View().Command1->click();
    ASSERT_EQ(dialogs.Log().size(), 3u);
    EXPECT_EQ(dialogs.Log()[1].message.prompt.toStdString(),
              "merged.glb already exists.\nDo you want to replace it?");
    EXPECT_EQ(TempFolder::Read(out / "merged.glb"), before);

    // Keeping everything: the model and its library beside it.
    dialogs.Clear();
    dialogs.AnswerSave(QString::fromStdString(out / "kept.obj"));
    View().Command1->click();
    EXPECT_NE(TempFolder::Read(out / "kept.obj").find("o a.obj\n"), std::string::npos);

    // A warning per model of a large folder (each names a library that is
    // gone): the box lists a few and counts the rest, so that it fits on a
    // screen and its button stays in reach.
    for (int i = 0; i < 30; ++i) {
        models.Write("m" + std::to_string(100 + i) + ".obj", "mtllib gone.mtl\n" + Cube(i));
    }
    ui.File1->SetPath(QString::fromStdString(models.Path()));
    Compile();
    dialogs.Clear();
    dialogs.AnswerSave(QString::fromStdString(out / "many.glb"));
    View().Command1->click();
    ASSERT_EQ(dialogs.Log().size(), 2u);
    const QStringList lines = dialogs.Log()[1].message.prompt.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12) << dialogs.Log()[1].message.prompt.toStdString();
    EXPECT_EQ(lines[0].toStdString(), "The model was saved to many.glb, but:");
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("m100.obj, line 1: material library")));
    EXPECT_EQ(lines[11].toStdString(), "and 20 more");
    for (int i = 0; i < 30; ++i) {
        std::filesystem::remove(models / ("m" + std::to_string(100 + i) + ".obj"));
    }
    ui.File1->SetPath(QString::fromStdString(models.Path()));
    Compile();

    // A failure is told, and nothing is saved.
    models.Write("a.obj", "v 0 0 0\nf 1 2 3\n");
    dialogs.Clear();
    dialogs.AnswerSave(QString::fromStdString(out / "bad.glb"));
    View().Command1->click();
    ASSERT_EQ(dialogs.Log().size(), 2u);
    EXPECT_NE(dialogs.Log()[1].message.prompt.indexOf(QStringLiteral("a.obj, line 2")), -1)
        << dialogs.Log()[1].message.prompt.toStdString();
    EXPECT_FALSE(std::filesystem::exists(out / "bad.glb"));
}

TEST_F(ViewWindow, highlightsTheModelSelectedInTheFileList) {
    Compile();
    ASSERT_NE(View().View1, nullptr);
    const QRgb plainB = PixelAt(Picture(), {2.5f, 0.5f, 0.5f});
    ui.File1->setCurrentRow(1);
    EXPECT_EQ(Picture().Highlighted(), 1);
    EXPECT_EQ(View().Label1->text().toStdString(), "b.obj: 8 vertices, 6 faces (12 triangles)");
    EXPECT_EQ(PixelAt(Picture(), {2.5f, 0.5f, 0.5f}), plainB);
    EXPECT_FALSE(Hue(PixelAt(Picture(), {-2.5f, 0.5f, 0.5f}), ModelRenderer::PartColour(0)));
    ui.File1->setCurrentRow(0);
    EXPECT_EQ(Picture().Highlighted(), 0);
    EXPECT_TRUE(Hue(PixelAt(Picture(), {-2.5f, 0.5f, 0.5f}), ModelRenderer::PartColour(0)));
    // A compile after the selection starts with it highlighted.
    Compile();
    EXPECT_EQ(Picture().Highlighted(), 0);
}

TEST_F(ViewWindow, countsEachModelInTheTooltipOfItsLegendLine) {
    Compile();
    ASSERT_NE(View().View1, nullptr);
    ModelView& view = Picture();
    const int line = view.fontMetrics().height() + 2;
    const QPoint second(20, 8 + line + line / 2);
    EXPECT_EQ(view.LegendPartAt(QPoint(20, 8 + line / 2)), 0);
    EXPECT_EQ(view.LegendPartAt(second), 1);
    EXPECT_EQ(view.LegendPartAt(QPoint(20, 8 + 2 * line + line / 2)), -1) << "below the legend";
    EXPECT_EQ(view.LegendPartAt(QPoint(view.width() / 2, 8 + line / 2)), -1) << "beside the name";
    QHelpEvent help(QEvent::ToolTip, second, view.mapToGlobal(second));
    QApplication::sendEvent(&view, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), "b.obj: 8 vertices, 6 faces (12 triangles)");
}

TEST_F(ViewWindow, isEmptiedByACompileThatFails) {
    Compile();
    ASSERT_NE(View().View1, nullptr);
    models.Write("c.obj", "v 1 2 3\nf 1 2\n");
    ui.File1->SetPath(QString::fromStdString(models.Path()));
    dialogs.AnswerMessage(kMsgOk);
    ui.Command1->click();
    EXPECT_EQ(Picture().CurrentMesh(), nullptr);
    EXPECT_EQ(View().Label1->text().toStdString(), "No model");
    const QImage image = Picture().grabFramebuffer();
    EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2),
              ModelRenderer::Background().rgb());
    EXPECT_EQ(image.pixel(image.width() / 4, image.height() / 2),
              ModelRenderer::Background().rgb());
}

TEST_F(ViewWindow, turnsMovesZoomsAndFitsByMouseAndKeys) {
    Compile();
    ASSERT_NE(View().View1, nullptr);
    ModelView& view = Picture();
    const ViewCamera fitted = view.Camera();
    const QPoint middle(view.width() / 2, view.height() / 2);

    QTest::mousePress(&view, Qt::LeftButton, {}, middle);
    QTest::mouseMove(&view, middle + QPoint(50, 20));
    EXPECT_TRUE(view.Moving());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, middle + QPoint(50, 20));
    EXPECT_FALSE(view.Moving());
    EXPECT_LT(view.Camera().Yaw(), fitted.Yaw());
    EXPECT_GT(view.Camera().Pitch(), fitted.Pitch());
    EXPECT_EQ(view.Camera().Target(), fitted.Target());

    for (const auto& [button, modifiers] :
         {std::pair{Qt::LeftButton, Qt::KeyboardModifiers(Qt::ShiftModifier)},
          std::pair{Qt::MiddleButton, Qt::KeyboardModifiers()},
          std::pair{Qt::RightButton, Qt::KeyboardModifiers()}}) {
        const QVector3D before = view.Camera().Target();
        const float yaw = view.Camera().Yaw();
        QTest::mousePress(&view, button, modifiers, middle);
        QTest::mouseMove(&view, middle + QPoint(30, 0));
        QTest::mouseRelease(&view, button, modifiers, middle + QPoint(30, 0));
        EXPECT_NE(view.Camera().Target(), before) << "pans";
        EXPECT_EQ(view.Camera().Yaw(), yaw) << "does not turn";
    }

    const float distance = view.Camera().Distance();
    QWheelEvent wheel(QPointF(middle), view.mapToGlobal(QPointF(middle)), {}, {0, 120},
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_LT(view.Camera().Distance(), distance);
    EXPECT_TRUE(view.Moving()) << "for a moment after the wheel";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.Moving(); }, 2000));

    // Home, and a double click, return to the first view, turn included.
    const auto first = [&] {
        EXPECT_EQ(view.Camera().Target(), fitted.Target());
        EXPECT_EQ(view.Camera().Distance(), fitted.Distance());
        EXPECT_EQ(view.Camera().Yaw(), fitted.Yaw());
        EXPECT_EQ(view.Camera().Pitch(), fitted.Pitch());
    };
    QTest::keyClick(&view, Qt::Key_Home);
    first();
    QTest::mouseClick(&view, Qt::RightButton, {}, middle);
    QTest::mousePress(&view, Qt::LeftButton, {}, middle);
    QTest::mouseMove(&view, middle + QPoint(-40, 10));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, middle + QPoint(-40, 10));
    QTest::mousePress(&view, Qt::MiddleButton, {}, middle);
    QTest::mouseMove(&view, middle + QPoint(-40, 10));
    QTest::mouseRelease(&view, Qt::MiddleButton, {}, middle + QPoint(-40, 10));
    ASSERT_NE(view.Camera().Yaw(), fitted.Yaw());
    QTest::mouseDClick(&view, Qt::LeftButton, {}, middle);
    first();
}

// A grid of side x side vertices, two triangles a cell.
std::string Grid(int side) {
    std::string obj;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            obj += "v " + std::to_string(i) + " " + std::to_string(j) + " " +
                   std::to_string((i * 7 + j * 3) % 5) + "\n";
        }
    }
    for (int j = 0; j + 1 < side; ++j) {
        for (int i = 0; i + 1 < side; ++i) {
            const int v = j * side + i + 1;
            obj += "f " + std::to_string(v) + " " + std::to_string(v + 1) + " " +
                   std::to_string(v + side + 1) + "\nf " + std::to_string(v) + " " +
                   std::to_string(v + side + 1) + " " + std::to_string(v + side) + "\n";
        }
    }
    return obj;
}

// A model larger than the moving picture: while the compile command runs,
// the window keeps to its moving picture (the whole's upload and drawing
// would compete with the save); once the command has returned and the view
// rests, the whole shows; any input brings the moving picture back at once,
// and the whole follows when the view rests again.
TEST_F(ViewWindow, movesByItsPictureAndRestsByTheWholeOnceTheCompileHasReturned) {
    models.Write("c.obj", Grid(400));  // 318,402 triangles
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.File1->ListCount() == 3; }, 5000));
    struct SlowAnswers final : DialogSeam {
        ModelView* view = nullptr;
        bool wholeDuringTheCommand = true;
        bool pictureInTime = false;
        std::optional<QString> SaveDialog(const SaveDialogRequest&) override {
            // Long past the moving picture's making and the view's rest.
            pictureInTime = QTest::qWaitFor([&] { return view->MovingPicture() != nullptr; }, 5000);
            QTest::qWait(3 * ModelView::kRestMilliseconds);
            view->grabFramebuffer();
            wholeDuringTheCommand = view->ShowsWhole();
            return std::nullopt;
        }
        int MessageBox(const MessageBoxRequest&) override { return kMsgOk; }
    } slow;
    ASSERT_NE(View().View1, nullptr);
    ModelView& view = Picture();
    slow.view = &view;
    DialogSeam* const previous = InstalledDialogSeam();
    InstallDialogSeam(&slow);
    ui.Command1->click();
    InstallDialogSeam(previous);
    EXPECT_TRUE(slow.pictureInTime);
    EXPECT_FALSE(slow.wholeDuringTheCommand);
    ASSERT_NE(view.MovingPicture(), nullptr);
    EXPECT_LT(view.MovingPicture()->triangleCount, view.CurrentMesh()->triangleCount);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.ShowsWhole(); }, 10000));
    EXPECT_EQ(view.DrawnTriangles(), view.CurrentMesh()->triangleCount);

    const QPoint middle(view.width() / 2, view.height() / 2);
    QWheelEvent wheel(QPointF(middle), view.mapToGlobal(QPointF(middle)), {}, {0, -120},
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    view.grabFramebuffer();
    EXPECT_FALSE(view.ShowsWhole());
    EXPECT_EQ(view.DrawnTriangles(), view.MovingPicture()->triangleCount);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.ShowsWhole(); }, 10000));
}

// A main window in front of the model's window (maximised, or clicked into)
// brings it back by its shortcut, closed or covered; before the first compile
// there is nothing to bring.
TEST_F(ViewWindow, comesBackInFrontByTheMainWindowsShortcut) {
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(View().isVisible());
    Compile();
    ASSERT_TRUE(View().isVisible());
    View().close();
    window.showMaximized();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(View().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&View()));
}

TEST_F(ViewWindow, closesWithTheMainWindow) {
    Compile();
    ASSERT_TRUE(View().isVisible());
    window.close();
    EXPECT_FALSE(View().isVisible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Forms::Count(), 0);
}

}  // namespace
}  // namespace tessmoor
