// SPDX-License-Identifier: MIT
#include "views/ViewCamera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessmoor {

namespace {

// Beyond this a float squared or summed would overflow; a model that large is
// drawn as if it were this large.
constexpr float kLargest = 1e30f;
constexpr float kOrbitDegreesPerPixel = 0.4f;
constexpr float kZoomPerStep = 0.8f;

float Radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

float Clamp(float value, float low, float high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : high;
}

}  // namespace

void ViewCamera::Fit(const MeshBounds& bounds, QSize viewport) {
    if (bounds.Empty()) {
        target_ = QVector3D();
        radius_ = 1.0f;
    } else {
        double squares = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double lower = bounds.lower[axis];
            const double upper = bounds.upper[axis];
            target_[axis] = Clamp(static_cast<float>((lower + upper) / 2), -kLargest, kLargest);
            squares += (upper - lower) * (upper - lower) / 4;
        }
        // The sphere around the box.
        const float radius = Clamp(static_cast<float>(std::sqrt(squares)), 0, kLargest);
        // A point or a flat thing still has a size to look at.
        const float floor = 1e-4f * std::max(1.0f, target_.length());
        radius_ = std::max(radius, floor);
    }
    // The sphere around the model fits the narrower of the two angles of
    // view, less a margin on each side.
    const float aspect = static_cast<float>(std::max(1, viewport.width())) /
                         static_cast<float>(std::max(1, viewport.height()));
    const float inside = 1.0f - 2 * kFitMargin;
    const float up = std::atan(std::tan(Radians(kFieldOfView / 2)) * inside);
    const float across = std::atan(std::tan(Radians(kFieldOfView / 2)) * aspect * inside);
    distance_ = Clamp(radius_ / std::sin(std::min(up, across)), 1e-6f, kLargest);
}

void ViewCamera::Orbit(float dx, float dy) {
    yaw_ = std::fmod(yaw_ - dx * kOrbitDegreesPerPixel, 360.0f);
    pitch_ = std::clamp(pitch_ + dy * kOrbitDegreesPerPixel, -89.0f, 89.0f);
}

void ViewCamera::Pan(float dx, float dy, QSize viewport) {
    const float units = UnitsPerPixel(viewport);
    const QMatrix4x4 rotation = Rotation().transposed();
    const QVector3D right = rotation.map(QVector3D(1, 0, 0));
    const QVector3D up = rotation.map(QVector3D(0, 1, 0));
    target_ -= right * (dx * units) - up * (dy * units);
}

void ViewCamera::Zoom(float steps, QPointF pointer, QSize viewport) {
    const float factor = std::pow(kZoomPerStep, steps);
    const float units = UnitsPerPixel(viewport);
    const QMatrix4x4 rotation = Rotation().transposed();
    const QVector3D right = rotation.map(QVector3D(1, 0, 0));
    const QVector3D up = rotation.map(QVector3D(0, 1, 0));
    // The point under the pointer at the target's depth stays under it: the
    // target moves toward it as the distance shrinks.
    const auto px = static_cast<float>(pointer.x() - viewport.width() / 2.0);
    const auto py = static_cast<float>(viewport.height() / 2.0 - pointer.y());
    const QVector3D under = target_ + right * (px * units) + up * (py * units);
    const float distance = Clamp(distance_ * factor, radius_ * 1e-4f, radius_ * 1e4f);
    target_ = under + (target_ - under) * (distance / distance_);
    distance_ = distance;
}

QMatrix4x4 ViewCamera::Rotation() const {
    QMatrix4x4 rotation;
    rotation.rotate(pitch_, 1, 0, 0);
    rotation.rotate(-yaw_, 0, 1, 0);
    return rotation;
}

QMatrix4x4 ViewCamera::View() const {
    QMatrix4x4 view;
    view.translate(0, 0, -distance_);
    view *= Rotation();
    view.translate(-target_);
    return view;
}

QMatrix4x4 ViewCamera::Projection(QSize viewport) const {
    const float aspect = static_cast<float>(std::max(1, viewport.width())) /
                         static_cast<float>(std::max(1, viewport.height()));
    // Near and far around the model's sphere, whatever its distance.
    const float nearPlane = std::max(distance_ - radius_ * 1.5f, distance_ * 1e-3f);
    const float farPlane = distance_ + radius_ * 1.5f;
    QMatrix4x4 projection;
    projection.perspective(kFieldOfView, aspect, nearPlane, farPlane);
    return projection;
}

QPointF ViewCamera::Project(const QVector3D& point, QSize viewport) const {
    const QVector3D ndc = (Projection(viewport) * View()).map(point);
    return QPointF((ndc.x() + 1.0) / 2 * viewport.width(), (1.0 - ndc.y()) / 2 * viewport.height());
}

float ViewCamera::UnitsPerPixel(QSize viewport) const {
    return 2 * distance_ * std::tan(Radians(kFieldOfView / 2)) /
           static_cast<float>(std::max(1, viewport.height()));
}

}  // namespace tessmoor
