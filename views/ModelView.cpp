// SPDX-License-Identifier: MIT
#include "views/ModelView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "views/ModelRenderer.h"
#include "views/SimplifiedMesh.h"

namespace tessmoor {

namespace {
// Parts named in the legend at most; the rest are counted in one line.
constexpr int kLegendLines = 16;
// Drawn length of an axis that lies flat in the view; one turned toward the viewer comes out
// shorter. It also sets how far the indicator's origin stands from the corner, 28 + 12 = 40 pixels
// from the left and bottom edges.
constexpr int kAxisPixels = 28;
// Bytes copied to the graphics memory in one step of a large mesh's upload.
constexpr uint64_t kUploadStepBytes = uint64_t{16} << 20;
}  // namespace

// Sets up the two timers that decide when a large mesh is drawn whole. rest_ ends the motion of a
// wheel turn, work_ ticks while slices are left to draw. Neither runs yet: wheelEvent starts the
// first, StartOnTheWhole the second.
ModelView::ModelView(QWidget* parent) : QOpenGLWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(120, 90);
    // Single shot and started again by each wheel turn, so Rest comes once, after the last turn of
    // a series, and not between two turns.
    rest_.setSingleShot(true);
    rest_.setInterval(kRestMilliseconds);
    connect(&rest_, &QTimer::timeout, this, &ModelView::Rest);
    // The whole is drawn between the events: each slice is short, and any
    // input that arrives meanwhile is handled before the next.
    work_.setInterval(0);
    connect(&work_, &QTimer::timeout, this, &ModelView::WorkOnTheWhole);
}

// The job's thread reads the mesh and posts to this object, so it is joined before any member
// goes. The graphics memory follows while the base class, destroyed after this body, still has its
// context.
ModelView::~ModelView() {
    StopPicture();
    ReleaseGraphics();
}

// OpenGL objects can be freed only with their context current, so this makes it current itself.
// Before initializeGL has run there is no renderer and nothing to free. Both renderers are made
// together there, so testing whole_ covers the two. They stay in place for the next upload.
void ModelView::ReleaseGraphics() {
    if (whole_ && context() != nullptr) {
        makeCurrent();
        frame_.reset();
        whole_->Release();
        pictureRenderer_->Release();
        doneCurrent();
    }
}

bool ModelView::OpenGLUsable() {
    // Qt's offscreen platform may reach a display's OpenGL, but it cannot put
    // an OpenGL widget's frames together with the window's: nothing is shown
    // there anyway.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return false;
    }
    // What a view needs is tried in order: a context, a surface, making the one current on the
    // other. The first that fails settles the answer. A renderer that does not initialize in the
    // drawing below leaves the answer true; the view reports such a failure from initializeGL.
    QOpenGLContext context;
    if (!context.create()) {
        return false;
    }
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since the two must be compatible for
    // makeCurrent to succeed.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return false;
    }
    // The first drawing in a process loads the driver and compiles the
    // shaders for it (under a software renderer, a good part of a second):
    // done here, once, the first frame of a model does not wait for it.
    static bool drawnOnce = false;
    if (!drawnOnce) {
        // Set before the attempt, so that a renderer that cannot initialize is not tried again at
        // the next call.
        drawnOnce = true;
        ModelRenderer renderer;
        if (renderer.Initialize()) {
            QOpenGLFramebufferObjectFormat format;
            format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
            QOpenGLFramebufferObject frame(QSize(8, 8), format);
            frame.bind();
            Mesh triangle;
            // The smallest mesh that takes the full way through Upload and Draw: three corners and
            // one triangle. The bounds grow by each corner, so that Fit has something to frame.
            MeshPiece& piece = triangle.pieces.emplace_back();
            piece.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            piece.triangles = {0, 1, 2};
            triangle.parts.push_back({{}, 0, 3, 0, 1, 1, {}});
            triangle.vertexCount = 3;
            triangle.triangleCount = 1;
            for (int k = 0; k < 3; ++k) {
                triangle.bounds.Add(piece.positions.data() + 3 * k);
            }
            ViewCamera camera;
            camera.Fit(triangle.bounds, frame.size());
            renderer.Upload(triangle);
            renderer.Draw(camera, frame.size(), -1);
            // Waits until the driver has carried out the drawing; otherwise its first cost could
            // still be queued when this returns.
            context.functions()->glFinish();
            // Released while the context is still current; the renderer and the framebuffer are
            // also destroyed before doneCurrent below.
            renderer.Release();
            frame.release();
        }
    }
    context.doneCurrent();
    return true;
}

// Asks the job to end and then waits for it, so the window stands still until SimplifyMesh
// returns. Afterwards no thread reads mesh_. A result the job had already posted stays in the
// event queue, which is why PictureMade compares generations. With no job under way this does
// nothing.
void ModelView::StopPicture() {
    if (pictureCancelled_) {
        *pictureCancelled_ = true;
    }
    if (pictureJob_.joinable()) {
        pictureJob_.join();
    }
    pictureCancelled_.reset();
}

// The one test that separates the two ways of drawing. A mesh of exactly 250,000 triangles is
// still small, and no mesh at all is not large.
bool ModelView::Large() const {
    return mesh_ && mesh_->triangleCount > kMovingTriangles;
}

// The job holds a plain pointer to the old mesh, so it must be stopped before mesh_ is replaced.
// The new generation makes a picture of the old mesh that is still queued count for nothing, and
// the cleared flags let paintGL and WorkOnTheWhole upload afresh.
void ModelView::SetMesh(std::unique_ptr<Mesh> mesh) {
    StopPicture();
    ++generation_;
    work_.stop();
    picture_.reset();
    pictureUploaded_ = false;
    wholeStarted_ = false;
    wholeFailed_ = false;
    frameComplete_ = false;
    sliced_ = 0;
    // The old mesh's graphics memory goes before the new one needs it.
    ReleaseGraphics();
    mesh_ = std::move(mesh);
    if (drawable_) {
        problem_.clear();  // a model too large is no reason not to draw the next
    }
    highlighted_ = -1;
    if (mesh_) {
        camera_ = ViewCamera();
        camera_.Fit(mesh_->bounds, size());
    }
    if (Large()) {
        // Made from the mesh while it is shown: the mesh stays as it is until
        // the job has ended or been called off (SetMesh, the destructor).
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        pictureCancelled_ = cancelled;
        const Mesh* from = mesh_.get();
        // Copied here, on the view's thread, so that the job never reads generation_ while a later
        // SetMesh changes it.
        const uint64_t generation = generation_;
        const auto job = [this, from, cancelled, generation] {
            std::shared_ptr<Mesh> picture;
            try {
                picture = std::make_shared<Mesh>();
                // Half the processors: the other half keep the window and
                // the compile's next steps (its message, the save) going.
                *picture = SimplifyMesh(*from, kMovingTriangles, *cancelled,
                                        std::max(1u, std::thread::hardware_concurrency() / 2));
            } catch (const std::exception&) {
                picture.reset();  // no memory, or no thread to be had
            }
            // A job called off posts nothing. If it is called off just after this test, the
            // message still arrives and the generation turns it away. The queued call runs
            // PictureMade on the view's thread, where the members may be changed without a lock.
            if (!*cancelled) {
                QMetaObject::invokeMethod(
                    this, [this, generation, picture] { PictureMade(generation, picture); },
                    Qt::QueuedConnection);
            }
        };
        try {
            pictureJob_ = std::thread(job);
        } catch (const std::system_error&) {
            // Even then the result comes by a queued call, after SetMesh has returned. pictureJob_
            // holds no thread in this case, hence the joinable test in PictureMade.
            job();  // no thread to be had: made here, the window waits for it
        }
    }
    update();
}

// Takes over the job's result on the view's thread. If generation 3 had posted its picture before
// SetMesh moved on to 4, the numbers differ and the picture is dropped, without touching the job
// of generation 4. The upload is left to paintGL, where the context is current.
void ModelView::PictureMade(uint64_t generation, std::shared_ptr<Mesh> picture) {
    if (generation != generation_) {
        return;
    }
    if (pictureJob_.joinable()) {
        // Posting the result was the job's last step, so this wait is short. A std::thread must be
        // joined before another can be assigned to it.
        pictureJob_.join();
    }
    pictureCancelled_.reset();
    if (!picture) {
        problem_ = QStringLiteral("Not enough memory to draw this model.");
    }
    picture_ = std::move(picture);
    pictureUploaded_ = false;
    update();
}

// An index outside the parts, or any index without a mesh, clears the highlight. The highlight is
// part of Seen, so for a large mesh a change makes the finished frame stale: the moving picture
// shows until the whole is drawn again.
void ModelView::Highlight(int part) {
    highlighted_ =
        mesh_ && part >= 0 && static_cast<size_t>(part) < mesh_->parts.size() ? part : -1;
    update();
}

// Does not mark the view as moving, unlike a drag. If the view is at rest, the next paint finds
// the frame of the whole out of date and starts the work on a new one itself.
void ModelView::Fit() {
    camera_ = ViewCamera();
    if (mesh_) {
        camera_.Fit(mesh_->bounds, size());
    }
    update();
}

// Taking hold only sets the flag: a work_ timer that is running sees it at its next tick and
// stops. Letting go has to start the work again, as nothing else may cause a paint.
void ModelView::HoldSample(bool hold) {
    sampleHeld_ = hold;
    if (!hold) {
        StartOnTheWhole();
    }
}

QString ModelView::CountsOf(const Mesh& mesh, int part) {
    const auto number = [](uint64_t value) {
        return QLocale::system().toString(static_cast<qulonglong>(value));
    };
    if (part >= 0 && static_cast<size_t>(part) < mesh.parts.size()) {
        const MeshPart& p = mesh.parts[static_cast<size_t>(part)];
        // All values go into one arg call, which replaces the markers in a single pass. With
        // chained calls a part named "%2" would have the vertex count put into its name.
        return QStringLiteral("%1: %2 vertices, %3 faces (%4 triangles)")
            .arg(QString::fromStdString(p.name), number(p.vertexCount), number(p.faceCount),
                 number(p.triangleCount));
    }
    // The mesh carries totals of its vertices and triangles; the faces are added up from the
    // parts.
    uint64_t faces = 0;
    for (const MeshPart& p : mesh.parts) {
        faces += p.faceCount;
    }
    return QStringLiteral("%1 models: %2 vertices, %3 faces (%4 triangles)")
        .arg(number(mesh.parts.size()), number(mesh.vertexCount), number(faces),
             number(mesh.triangleCount));
}

// Shared by the painting and by LegendPartAt, so that the line under the pointer is the line drawn
// there.
int ModelView::LegendLine() const {
    return fontMetrics().height() + 2;
}

// The line "and 1 more" would take as much room as the part it stands for, so 17 parts are all
// listed. With 18 the legend shows 16 and counts the other 2.
int ModelView::LegendShown() const {
    const auto parts = mesh_ ? static_cast<int>(mesh_->parts.size()) : 0;
    return parts > kLegendLines + 1 ? kLegendLines : parts;
}

int ModelView::LegendPartAt(QPoint point) const {
    if (!mesh_ || point.x() < 8 || point.y() < 8) {
        return -1;
    }
    const int k = (point.y() - 8) / LegendLine();
    const QString name = k < LegendShown()
                             ? QString::fromStdString(mesh_->parts[static_cast<size_t>(k)].name)
                             : QString();
    // The swatch, the gap and the name's own width: to the right of a short name the point belongs
    // to no part.
    const int right = 8 + LegendLine() + 2 + fontMetrics().horizontalAdvance(name);
    return k < LegendShown() && point.x() <= right ? k : -1;
}

bool ModelView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int part = LegendPartAt(help->pos());
        if (part >= 0) {
            // LegendPartAt gives -1 without a mesh, so mesh_ is set here.
            QToolTip::showText(help->globalPos(), CountsOf(*mesh_, part), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QOpenGLWidget::event(event);
}

// Qt calls this before the first paint and again for each new context. The mesh and its picture
// stay in main memory; clearing the upload flags is what makes the next paint and the work on the
// whole bring them into the new context.
void ModelView::initializeGL() {
    // A new context (the widget moved to another window) starts empty.
    frame_.reset();  // its framebuffer went with the old context
    whole_ = std::make_unique<ModelRenderer>();
    pictureRenderer_ = std::make_unique<ModelRenderer>();
    problem_.clear();
    drawable_ = whole_->Initialize() && pictureRenderer_->Initialize();
    if (!drawable_) {
        problem_ = whole_->Problem();
    }
    pictureUploaded_ = false;
    wholeStarted_ = false;
    wholeFailed_ = false;
    frameComplete_ = false;
    sliced_ = 0;
}

// Everything the frame of the whole depends on, compared with seen_ to tell whether that frame
// still holds. The size is in device pixels: 400 by 300 at a ratio of 2 gives 800 by 600.
ModelView::Seen ModelView::Current() const {
    const QSize pixels = size() * devicePixelRatio();
    return {camera_.View(), camera_.Projection(pixels), pixels, highlighted_};
}

// Uploads what is missing, then draws one of three things: a small mesh itself, the finished frame
// of a large one if it fits the present view, or else the moving picture. Whenever the whole was
// not shown, it asks for the work on it to start.
void ModelView::paintGL() {
    const QSize pixels = size() * devicePixelRatio();
    showsWhole_ = false;
    drawnTriangles_ = 0;
    try {
        if (problem_.isEmpty() && !Large() && !wholeStarted_) {
            // A small mesh (or none, which frees what an earlier one held)
            // is its own moving picture: uploaded and drawn whole each frame.
            wholeStarted_ = true;
            if (!whole_->Upload(mesh_ ? *mesh_ : Mesh())) {
                problem_ = whole_->Problem();
            }
        }
        if (problem_.isEmpty() && Large() && picture_ && !pictureUploaded_) {
            // Set before the attempt, so that an upload that fails is not repeated at every paint.
            pictureUploaded_ = true;
            if (!pictureRenderer_->Upload(*picture_)) {
                problem_ = pictureRenderer_->Problem();
            } else {
                emit MovingPictureReady();
            }
        }
    } catch (const std::bad_alloc&) {
        // Both renderers give back what they hold, and the message set here stops further drawing
        // until SetMesh or a new context clears it.
        whole_->Release();
        pictureRenderer_->Release();
        problem_ = QStringLiteral("Not enough memory to draw this model.");
    }
    if (problem_.isEmpty()) {
        if (!Large()) {
            whole_->Draw(camera_, pixels, highlighted_);
            drawnTriangles_ = whole_->DrawnTriangles();
            showsWhole_ = mesh_ != nullptr;
        } else if (frameComplete_ && frame_ && seen_ == Current()) {
            ShowFrame(*frame_);
            drawnTriangles_ = whole_->TriangleCount();
            showsWhole_ = true;
        } else {
            pictureRenderer_->Draw(camera_, pixels, highlighted_);
            drawnTriangles_ = pictureRenderer_->DrawnTriangles();
        }
        if (!showsWhole_) {
            // Without a mesh this has no effect, since StartOnTheWhole asks for a large one.
            StartOnTheWhole();
        }
    }
    PaintOverlay();
}

// Copies the finished frame pixel for pixel into the widget's own framebuffer. The sizes agree
// because the caller has compared seen_ with Current(), which includes the size. Only colour is
// copied: nothing is drawn against the depth afterwards.
void ModelView::ShowFrame(QOpenGLFramebufferObject& frame) {
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, frame.handle());
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    const QSize pixels = frame.size();
    gl->glBlitFramebuffer(0, 0, pixels.width(), pixels.height(), 0, 0, pixels.width(),
                          pixels.height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Binds both the read and the draw target to the widget again, for the overlay painted next.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

// One tick of work_: either some steps of the upload or one slice of the drawing, then back to the
// event loop. When the conditions no longer hold, it stops the timer, and StartOnTheWhole must
// start it again.
void ModelView::WorkOnTheWhole() {
    if (!Large() || moving_ || sampleHeld_ || wholeFailed_ || !problem_.isEmpty() || !isVisible() ||
        (frameComplete_ && seen_ == Current())) {
        work_.stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Qt makes the context current for paintGL but not for a timer's call. Both ways out below
    // therefore end with doneCurrent.
    makeCurrent();
    try {
        if (!wholeStarted_) {
            wholeStarted_ = true;
            whole_->BeginUpload(*mesh_);
        }
        if (!whole_->Uploaded()) {
            // A step at a time, as many as the slice's time allows.
            ModelRenderer::Uploading state = ModelRenderer::Uploading::Going;
            while (state == ModelRenderer::Uploading::Going &&
                   clock.elapsed() < kSliceMilliseconds) {
                state = whole_->UploadSome(*mesh_, kUploadStepBytes);
            }
            if (state == ModelRenderer::Uploading::Failed) {
                // The graphics memory holds the moving picture but not the
                // whole: the view goes on showing the picture.
                wholeFailed_ = true;
                whole_->Release();
                work_.stop();
            }
            // Waits for the graphics work queued so far, so that its time falls in this tick and
            // does not pile up in front of the next paint.
            context()->functions()->glFinish();
        } else {
            const Seen now = Current();
            if (!frame_ || frame_->size() != now.pixels) {
                QOpenGLFramebufferObjectFormat format;
                format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
                frame_ = std::make_unique<QOpenGLFramebufferObject>(now.pixels, format);
                // A new framebuffer holds none of the earlier slices.
                sliced_ = 0;
                if (!frame_->isValid()) {
                    frame_.reset();
                    wholeFailed_ = true;
                    work_.stop();
                    doneCurrent();
                    return;
                }
            }
            // The view can change without Moved being called, through Fit, Highlight or a resize.
            // Slices drawn for the old view cannot be mixed with new ones, so the count starts
            // over.
            if (!(seen_ == now)) {
                seen_ = now;
                sliced_ = 0;
                frameComplete_ = false;
            }
            frame_->bind();
            // Cleared before the first slice only. Later slices add to its colour and depth, and
            // the kept depth lets triangles of different slices hide each other correctly.
            if (sliced_ == 0) {
                whole_->Clear(now.pixels);
            }
            sliced_ +=
                whole_->DrawTriangles(camera_, now.pixels, highlighted_, sliced_, sliceTriangles_);
            context()->functions()->glFinish();
            frame_->bindDefault();
            // The next slice as large as fits into the slice's time.
            const auto took = std::max<qint64>(1, clock.elapsed());
            // Scales the slice by the time it took, within about half and double. After 100,000
            // triangles in 30 ms the result would be 50,000, which the lower bound raises to
            // 51,000; after 5 ms it would be 300,000, cut to 201,000. The added 1000 keeps a very
            // small slice able to grow, and the minimum of 1 ms avoids a division by zero.
            sliceTriangles_ =
                std::clamp<uint64_t>(sliceTriangles_ * static_cast<uint64_t>(kSliceMilliseconds) /
                                         static_cast<uint64_t>(took),
                                     sliceTriangles_ / 2 + 1000, 2 * sliceTriangles_ + 1000);
            if (sliced_ >= whole_->TriangleCount()) {
                frameComplete_ = true;
                work_.stop();
                // The frame is not on screen yet: the paint asked for here finds it complete and
                // copies it.
                update();
            }
        }
    } catch (const std::bad_alloc&) {
        whole_->Release();
        // Keeps StartOnTheWhole from trying again for this mesh; the moving picture has its own
        // renderer and stays.
        wholeFailed_ = true;
        work_.stop();
    }
    doneCurrent();
}

// Painted over the OpenGL drawing at the end of each paintGL. A problem takes the place of
// everything else, so its text is laid over a filled background.
void ModelView::PaintOverlay() {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!problem_.isEmpty()) {
        painter.fillRect(rect(), ModelRenderer::Background());
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         problem_);
        return;
    }
    if (!mesh_) {
        return;
    }
    // Axes: where x, y and z point from the viewer's side.
    const QPointF origin(kAxisPixels + 12, height() - kAxisPixels - 12);
    const QMatrix4x4 rotation = camera_.Rotation();
    const struct {
        QVector3D axis;
        QColor colour;
        const char* name;
    } axes[] = {{{1, 0, 0}, QColor(230, 80, 70), "x"},
                {{0, 1, 0}, QColor(90, 200, 90), "y"},
                {{0, 0, 1}, QColor(90, 140, 240), "z"}};
    for (const auto& [axis, colour, name] : axes) {
        // Only the camera's rotation counts here, not its pan or zoom. Dropping z projects the
        // axis flat, and y changes sign because widget coordinates grow downward. With no rotation
        // x points 28 pixels right, y 28 up, and z shrinks to a point.
        const QVector3D turned = rotation.map(axis);
        const QPointF tip = origin + QPointF(turned.x(), -turned.y()) * kAxisPixels;
        painter.setPen(QPen(colour, 2));
        painter.drawLine(origin, tip);
        painter.drawText(
            origin + QPointF(turned.x(), -turned.y()) * (kAxisPixels + 9) - QPointF(3, -4),
            QString::fromLatin1(name));
    }
    // Legend: which colour is which part.
    const QFontMetrics metrics(font());
    const int line = LegendLine();
    const auto parts = static_cast<int>(mesh_->parts.size());
    const int shown = LegendShown();
    for (int k = 0; k < shown; ++k) {
        const QRect swatch(8, 8 + k * line + 2, line - 4, line - 4);
        painter.fillRect(swatch, ModelRenderer::PartColour(k));
        if (k == highlighted_) {
            painter.setPen(QPen(Qt::white, 2));
            painter.drawRect(swatch.adjusted(-1, -1, 1, 1));
        }
        painter.setPen(highlighted_ < 0 || k == highlighted_ ? QColor(Qt::white)
                                                             : QColor(170, 170, 170));
        painter.drawText(QPoint(swatch.right() + 6, 8 + k * line + metrics.ascent() + 1),
                         QString::fromStdString(mesh_->parts[static_cast<size_t>(k)].name));
    }
    if (shown < parts) {
        painter.setPen(QColor(170, 170, 170));
        painter.drawText(QPoint(8, 8 + shown * line + metrics.ascent() + 1),
                         QStringLiteral("and %1 more").arg(parts - shown));
    }
}

// Whoever calls this must see to it that Rest follows, by a mouse release or by rest_; until then
// a large mesh keeps to its moving picture.
void ModelView::Moved() {
    moving_ = true;
    work_.stop();
    update();
}

// The view counts as moving from the press on, before the pointer has moved, so that no slice
// delays the first step of the drag.
void ModelView::mousePressEvent(QMouseEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (event->button() == Qt::LeftButton) {
        drag_ = shift ? Drag::Pan : Drag::Orbit;
    } else if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
        drag_ = Drag::Pan;
    } else {
        QOpenGLWidget::mousePressEvent(event);
        return;
    }
    last_ = event->position().toPoint();
    rest_.stop();
    moving_ = true;
    work_.stop();
    event->accept();
}

void ModelView::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) {
        QOpenGLWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const QPoint delta = at - last_;
    // Each step is measured from the previous event, not from the press, as the camera adds the
    // steps up.
    last_ = at;
    if (drag_ == Drag::Orbit) {
        camera_.Orbit(static_cast<float>(delta.x()), static_cast<float>(delta.y()));
    } else {
        camera_.Pan(static_cast<float>(delta.x()), static_cast<float>(delta.y()), size());
    }
    Moved();
}

// The release of any button ends the drag, even if another is still held down.
void ModelView::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) {
        QOpenGLWidget::mouseReleaseEvent(event);
        return;
    }
    drag_ = Drag::None;
    Rest();
}

// Qt sends this in place of the second press, so no new drag has begun. drag_ is cleared first
// because Rest does nothing during a drag; the release that follows then finds none to end.
void ModelView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_ = Drag::None;
        Fit();
        Rest();
    }
}

void ModelView::wheelEvent(QWheelEvent* event) {
    // Qt gives 120 for one notch of a common wheel. Finer devices send less, so 30 becomes a
    // quarter of a step; a purely sideways turn gives 0 and moves nothing.
    const float steps = static_cast<float>(event->angleDelta().y()) / 120.0f;
    if (steps != 0.0f) {
        camera_.Zoom(steps, event->position(), size());
        Moved();
        rest_.start();
    }
    event->accept();
}

void ModelView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        Fit();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

// Reached from a mouse release, a double click and the wheel's timer. Should the timer fire during
// a drag, the release will call this again.
void ModelView::Rest() {
    if (drag_ != Drag::None) {
        return;
    }
    moving_ = false;
    // The moving picture on screen is the view as it rests: no frame needs
    // drawing again before the whole.
    StartOnTheWhole();
}

// Can be called whenever one of these conditions may have changed. The picture comes first, so
// that there is something to show while the whole is worked on. If the finished frame still fits,
// the first tick stops the timer again.
void ModelView::StartOnTheWhole() {
    if (Large() && !sampleHeld_ && pictureUploaded_ && !moving_ && !wholeFailed_) {
        work_.start();
    }
}

}  // namespace tessmoor
