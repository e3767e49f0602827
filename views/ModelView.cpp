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
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <new>
#include <utility>

#include "views/ModelRenderer.h"

namespace tessmoor {

namespace {
// Parts named in the legend at most; the rest are counted in one line.
constexpr int kLegendLines = 16;
constexpr int kAxisPixels = 28;
}  // namespace

ModelView::ModelView(QWidget* parent) : QOpenGLWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(120, 90);
    rest_.setSingleShot(true);
    rest_.setInterval(kRestMilliseconds);
    connect(&rest_, &QTimer::timeout, this, &ModelView::Rest);
}

ModelView::~ModelView() {
    if (renderer_ && context() != nullptr) {
        makeCurrent();
        renderer_->Release();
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
    QOpenGLContext context;
    if (!context.create()) {
        return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return false;
    }
    context.doneCurrent();
    return true;
}

void ModelView::SetMesh(std::unique_ptr<Mesh> mesh) {
    mesh_ = std::move(mesh);
    uploaded_ = false;
    if (drawable_) {
        problem_.clear();  // a model too large is no reason not to draw the next
    }
    highlighted_ = -1;
    if (mesh_) {
        camera_ = ViewCamera();
        camera_.Fit(mesh_->bounds, size());
        // The sample first, as soon as it is drawn; the whole model once at rest.
        moving_ = true;
        rest_.start();
    }
    update();
}

void ModelView::Highlight(int part) {
    highlighted_ =
        mesh_ && part >= 0 && static_cast<size_t>(part) < mesh_->parts.size() ? part : -1;
    update();
}

void ModelView::Fit() {
    if (mesh_) {
        camera_.Fit(mesh_->bounds, size());
    }
    update();
}

void ModelView::HoldSample(bool hold) {
    sampleHeld_ = hold;
}

QString ModelView::CountsOf(const Mesh& mesh, int part) {
    const auto number = [](uint64_t value) {
        return QLocale::system().toString(static_cast<qulonglong>(value));
    };
    if (part >= 0 && static_cast<size_t>(part) < mesh.parts.size()) {
        const MeshPart& p = mesh.parts[static_cast<size_t>(part)];
        return QStringLiteral("%1: %2 vertices, %3 faces (%4 triangles)")
            .arg(QString::fromStdString(p.name), number(p.vertexCount), number(p.faceCount),
                 number(p.triangleCount));
    }
    uint64_t faces = 0;
    for (const MeshPart& p : mesh.parts) {
        faces += p.faceCount;
    }
    return QStringLiteral("%1 models: %2 vertices, %3 faces (%4 triangles)")
        .arg(number(mesh.parts.size()), number(mesh.vertexCount), number(faces),
             number(mesh.triangleCount));
}

int ModelView::LegendLine() const {
    return fontMetrics().height() + 2;
}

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
    const int right = 8 + LegendLine() + 2 + fontMetrics().horizontalAdvance(name);
    return k < LegendShown() && point.x() <= right ? k : -1;
}

bool ModelView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int part = LegendPartAt(help->pos());
        if (part >= 0) {
            QToolTip::showText(help->globalPos(), CountsOf(*mesh_, part), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QOpenGLWidget::event(event);
}

uint64_t ModelView::DrawnTriangles() const {
    return renderer_ ? renderer_->DrawnTriangles() : 0;
}

void ModelView::initializeGL() {
    // A new context (the widget moved to another window) starts empty.
    renderer_ = std::make_unique<ModelRenderer>();
    problem_.clear();
    drawable_ = renderer_->Initialize();
    if (!drawable_) {
        problem_ = renderer_->Problem();
    }
    uploaded_ = false;
}

void ModelView::paintGL() {
    if (problem_.isEmpty() && !uploaded_) {
        // No mesh uploads nothing: it frees what an earlier one held.
        try {
            uploaded_ = renderer_->Upload(mesh_ ? *mesh_ : Mesh());
            if (!uploaded_) {
                problem_ = renderer_->Problem();
            }
        } catch (const std::bad_alloc&) {
            renderer_->Release();
            problem_ = QStringLiteral("Not enough memory to draw this model.");
        }
    }
    if (problem_.isEmpty()) {
        renderer_->Draw(camera_, size() * devicePixelRatio(), highlighted_, moving_);
    }
    PaintOverlay();
}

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
    moving_ = true;
    event->accept();
}

void ModelView::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) {
        QOpenGLWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const QPoint delta = at - last_;
    last_ = at;
    if (drag_ == Drag::Orbit) {
        camera_.Orbit(static_cast<float>(delta.x()), static_cast<float>(delta.y()));
    } else {
        camera_.Pan(static_cast<float>(delta.x()), static_cast<float>(delta.y()), size());
    }
    update();
}

void ModelView::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) {
        QOpenGLWidget::mouseReleaseEvent(event);
        return;
    }
    drag_ = Drag::None;
    Rest();
}

void ModelView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_ = Drag::None;
        Fit();
        Rest();
    }
}

void ModelView::wheelEvent(QWheelEvent* event) {
    const float steps = static_cast<float>(event->angleDelta().y()) / 120.0f;
    if (steps != 0.0f) {
        camera_.Zoom(steps, event->position(), size());
        moving_ = true;
        rest_.start();
        update();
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

void ModelView::Rest() {
    if (drag_ != Drag::None) {
        return;
    }
    // The whole of a large model can hold the thread for seconds under a
    // software renderer: while a dialog is up that would be a dialog that
    // does not answer, and while the sample is held (a compile saving) the
    // work it holds up, so the sample stands until then.
    if (QApplication::activeModalWidget() != nullptr || sampleHeld_) {
        rest_.start();
        return;
    }
    moving_ = false;
    update();
}

}  // namespace tessmoor
