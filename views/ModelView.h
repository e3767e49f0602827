// SPDX-License-Identifier: MIT
// The model view control: a mesh drawn with OpenGL, each part in its own
// colour. Left drag orbits, middle or right drag (or Shift and left) pans, the
// wheel zooms toward the pointer, Home and a double click fit the whole mesh.
// While the view moves a large mesh is drawn by a sample of its triangles,
// whole again once it rests. An axes indicator stands in the lower left corner
// and a legend of the parts in the upper left. Where OpenGL cannot draw, the
// view says so in one line.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <QTimer>
#include <memory>

#include "platform/Mesh.h"
#include "views/ViewCamera.h"

namespace tessmoor {

class ModelRenderer;

class ModelView : public QOpenGLWidget {
    Q_OBJECT
  public:
    explicit ModelView(QWidget* parent = nullptr);
    ~ModelView() override;

    // Shows `mesh` fitted into the view, first by its sample (a large mesh
    // shows at once) and whole a moment later; nullptr shows nothing. The view keeps
    // it, to draw it again in a new context (the widget moved to another
    // window).
    void SetMesh(std::unique_ptr<Mesh> mesh);
    const Mesh* CurrentMesh() const { return mesh_.get(); }
    // The part shown in full colour, the others faded; -1 for none.
    void Highlight(int part);
    int Highlighted() const { return highlighted_; }
    // Fits the whole mesh into the view, from the current direction.
    void Fit();
    // While held, a large mesh stays drawn by its sample: its whole is drawn
    // once the hold is let go and the view is at rest.
    void HoldSample(bool hold);

    ViewCamera& Camera() { return camera_; }
    // Whether the user is moving the view (a drag, or a wheel turn just now).
    bool Moving() const { return moving_; }
    // Why nothing can be drawn, in one line; empty while the view draws.
    QString Problem() const { return problem_; }
    // Triangles drawn in the last frame.
    uint64_t DrawnTriangles() const;

    // The counts of the whole mesh, or of one part of it (the tooltip of its
    // line in the legend).
    static QString CountsOf(const Mesh& mesh, int part);
    // The part whose legend line is at `point`, -1 for none.
    int LegendPartAt(QPoint point) const;

    // Whether OpenGL can draw on this display at all, asked before a view is
    // made: without it the view only ever shows a line of text.
    static bool OpenGLUsable();

    // How long the view counts as moving after a wheel turn.
    static constexpr int kRestMilliseconds = 200;

  protected:
    bool event(QEvent* event) override;
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    enum class Drag { None, Orbit, Pan };
    void Rest();
    void PaintOverlay();
    int LegendLine() const;
    int LegendShown() const;

    std::unique_ptr<Mesh> mesh_;
    bool uploaded_ = false;
    bool drawable_ = false;  // the context can draw at all
    std::unique_ptr<ModelRenderer> renderer_;
    ViewCamera camera_;
    int highlighted_ = -1;
    QString problem_;
    Drag drag_ = Drag::None;
    QPoint last_;
    bool moving_ = false;
    bool sampleHeld_ = false;
    QTimer rest_;
};

}  // namespace tessmoor
