// SPDX-License-Identifier: MIT
// The camera of the model view: it orbits around a target point, pans across
// the screen and zooms toward the pointer. Angles in degrees; sizes in pixels
// of the view.
#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QSize>
#include <QVector3D>

#include "model/Mesh.h"

namespace tessmoor {

class ViewCamera {
  public:
    // The whole of `bounds` in view, centred, seen from the current direction,
    // in a view of `viewport`'s shape (a narrow one sees less across than up),
    // kFitMargin of the view free on every side; empty bounds show the space
    // around the origin.
    void Fit(const MeshBounds& bounds, QSize viewport = QSize(1, 1));
    // Turns the model under a drag of (dx, dy): right turns it right, down
    // tips its top toward the viewer.
    void Orbit(float dx, float dy);
    // Moves the model with the pointer by (dx, dy), at the target's depth.
    void Pan(float dx, float dy, QSize viewport);
    // Nearer by `steps` wheel notches (farther when negative), keeping the
    // point under `pointer` (at the target's depth) where it is on screen.
    void Zoom(float steps, QPointF pointer, QSize viewport);

    QMatrix4x4 View() const;
    QMatrix4x4 Projection(QSize viewport) const;
    // The view's turn alone, for the axes indicator.
    QMatrix4x4 Rotation() const;
    // Where `point` shows, in pixels from the view's top left.
    QPointF Project(const QVector3D& point, QSize viewport) const;

    float Yaw() const { return yaw_; }
    float Pitch() const { return pitch_; }
    float Distance() const { return distance_; }
    QVector3D Target() const { return target_; }

    static constexpr float kFieldOfView = 40.0f;
    static constexpr float kDefaultYaw = -30.0f;
    static constexpr float kDefaultPitch = 20.0f;
    // The share of the view's width or height left free on each side by Fit.
    static constexpr float kFitMargin = 0.06f;

  private:
    // Scene units per pixel at the target's depth.
    float UnitsPerPixel(QSize viewport) const;

    QVector3D target_;
    float radius_ = 1.0f;
    float distance_ = 3.0f;
    float yaw_ = kDefaultYaw;
    float pitch_ = kDefaultPitch;
};

}  // namespace tessmoor
