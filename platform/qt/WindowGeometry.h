// SPDX-License-Identifier: MIT
// The placement of a top-level window in twips (1/1440 inch; 15 twips make one
// device-independent pixel), measured on its outer frame, and its window state.
#pragma once

#include <QWidget>
#include <QtGlobal>

#include <optional>

namespace tessmoor {

// Twips in one device-independent pixel.
inline constexpr int kTwipsPerPixel = 15;

enum class WindowProperty { Left, Top, Width, Height };

// The outer frame's left or top edge from the screen's origin, or its outer width or height.
// Right after an assignment, and for as long as that edge or extent stays where the assignment
// put it, the assigned twips come back unchanged although the window itself is placed in whole
// pixels.
float WindowTwips(const QWidget& window, WindowProperty property);

// Moves or sizes the window at once, keeping the other three properties. Assigned before the
// window is first shown, when the window manager has not yet told the frame's extents, the
// placement is put right once they are known: the frame, not the client area, ends up at the
// assigned place and size.
void SetWindowTwips(QWidget& window, WindowProperty property, float twips);

// Whether an outer width or height of `twips` (Width or Height) fits into the available area of
// some screen, the desktop less its panels. An extent under one pixel never fits; positions,
// and any other extent while there is no screen, always fit.
bool FitsOnAScreen(WindowProperty property, float twips);

// The largest outer width or height (Width or Height) in twips that some screen's available area
// holds; nothing for positions or while there is no screen.
std::optional<float> LargestOnAScreen(WindowProperty property);

// The primary screen's available area: its left or top edge, or its width or height, in twips;
// nothing while there is no screen.
std::optional<float> PrimaryScreenTwips(WindowProperty property);

// Whether some part of the window's outer frame, where it now stands, lies in a screen's
// available area; true while there is no screen.
bool PartlyOnAScreen(const QWidget& window);

inline constexpr qint16 kWindowNormal = 0;
inline constexpr qint16 kWindowMinimized = 1;
inline constexpr qint16 kWindowMaximized = 2;

// kWindowMinimized, kWindowMaximized (full screen counts as maximized) or kWindowNormal.
qint16 WindowState(const QWidget& window);

}  // namespace tessmoor
