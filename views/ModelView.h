// SPDX-License-Identifier: MIT
// The model view control: a mesh drawn with OpenGL, each part in its own
// colour. Left drag orbits, middle or right drag (or Shift and left) pans, the
// wheel zooms toward the pointer, Home and a double click return to the first
// view. A large mesh is drawn by its moving picture (SimplifiedMesh.h, made
// on threads of its own) whenever the view has just changed; its whole is
// drawn only while the view rests, a slice at a time between the events into
// a frame of its own that is shown once complete, so that no input waits for
// it. An axes indicator stands in the lower left corner and a legend of the
// parts in the upper left. Where OpenGL cannot draw, the view says so in one
// line.
#pragma once

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLWidget>
#include <QPoint>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "model/Mesh.h"
#include "views/ViewCamera.h"

class QOpenGLFramebufferObject;

namespace tessmoor {

class ModelRenderer;

class ModelView : public QOpenGLWidget {
    Q_OBJECT
  public:
    explicit ModelView(QWidget* parent = nullptr);
    ~ModelView() override;

    // Shows `mesh` seen from the first view, at once by its moving picture
    // (as soon as that is made) and whole once the view rests; nullptr shows
    // nothing. The view keeps it, to draw it again in a new context (the
    // widget moved to another window).
    void SetMesh(std::unique_ptr<Mesh> mesh);
    const Mesh* CurrentMesh() const { return mesh_.get(); }
    // The part shown in full colour, the others faded; -1 for none.
    void Highlight(int part);
    int Highlighted() const { return highlighted_; }
    // The first view again: the first direction, the whole mesh in view with
    // a margin on every side.
    void Fit();
    // While held, a large mesh stays drawn by its moving picture: its whole
    // is uploaded and drawn once the hold is let go and the view is at rest.
    void HoldSample(bool hold);

    ViewCamera& Camera() { return camera_; }
    // Whether the user is moving the view (a drag, or a wheel turn just now).
    bool Moving() const { return moving_; }
    // Whether the last frame showed the whole mesh (not its moving picture).
    bool ShowsWhole() const { return showsWhole_; }
    // Why nothing can be drawn, in one line; empty while the view draws.
    QString Problem() const { return problem_; }
    // Triangles drawn in the last frame.
    uint64_t DrawnTriangles() const { return drawnTriangles_; }
    // The moving picture of the current mesh, once it is made.
    const Mesh* MovingPicture() const { return picture_.get(); }

    // The counts of the whole mesh, or of one part of it (the tooltip of its
    // line in the legend).
    static QString CountsOf(const Mesh& mesh, int part);
    // The part whose legend line is at `point`, -1 for none.
    int LegendPartAt(QPoint point) const;

    // Whether OpenGL can draw on this display at all, asked before a view is
    // made: without it the view only ever shows a line of text. The first
    // call draws once offscreen, so that the driver and the shaders are ready
    // before a model needs them.
    static bool OpenGLUsable();

    // How long the view counts as moving after a wheel turn.
    static constexpr int kRestMilliseconds = 200;
    // A mesh of more triangles than this moves by its moving picture of
    // about this many, and rests by its whole drawn in slices.
    static constexpr uint64_t kMovingTriangles = 250'000;
    // How long a slice of the whole (or a step of its upload) may hold the
    // thread, in milliseconds.
    static constexpr int kSliceMilliseconds = 15;

  signals:
    // The moving picture of the current mesh was made and is drawn.
    void MovingPictureReady();
    // The whole of the current mesh is shown, after the view came to rest.
    void WholeShown();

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
    // What the frame of the whole was drawn for.
    struct Seen {
        QMatrix4x4 view;
        QMatrix4x4 projection;
        QSize pixels;
        int highlighted = -1;
        bool operator==(const Seen&) const = default;
    };
    void Rest();
    void Moved();
    void PaintOverlay();
    int LegendLine() const;
    int LegendShown() const;
    bool Large() const;
    Seen Current() const;
    void StopPicture();
    // Frees the graphics memory of the mesh and its pictures.
    void ReleaseGraphics();
    void PictureMade(uint64_t generation, std::shared_ptr<Mesh> picture);
    // Starts drawing the whole between the events, if it is to be drawn now.
    void StartOnTheWhole();
    void WorkOnTheWhole();
    void ShowFrame(QOpenGLFramebufferObject& frame);

    std::unique_ptr<Mesh> mesh_;
    bool drawable_ = false;  // the context can draw at all
    // The whole mesh, and for a large one its moving picture.
    std::unique_ptr<ModelRenderer> whole_;
    std::unique_ptr<ModelRenderer> pictureRenderer_;
    std::shared_ptr<Mesh> picture_;
    bool pictureUploaded_ = false;
    bool wholeStarted_ = false;
    // The whole could not be uploaded or drawn (the graphics memory): the
    // view keeps to the moving picture for this mesh.
    bool wholeFailed_ = false;
    // The moving picture is made on a thread of its own; a new mesh calls
    // off the one under way.
    std::thread pictureJob_;
    std::shared_ptr<std::atomic<bool>> pictureCancelled_;
    uint64_t generation_ = 0;
    // The whole drawn slice by slice, for `seen_`, so far `sliced_` of it.
    std::unique_ptr<QOpenGLFramebufferObject> frame_;
    Seen seen_;
    uint64_t sliced_ = 0;
    bool frameComplete_ = false;
    uint64_t sliceTriangles_ = 100'000;
    QTimer work_;
    bool showsWhole_ = false;
    uint64_t drawnTriangles_ = 0;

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
