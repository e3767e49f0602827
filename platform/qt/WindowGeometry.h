// The placement of a top-level window in twips (1/1440 inch; 15 twips make one
// device-independent pixel), measured on its outer frame, and its window state.
#pragma once

#include <QWidget>
#include <QtGlobal>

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

inline constexpr qint16 kWindowNormal = 0;
inline constexpr qint16 kWindowMinimized = 1;
inline constexpr qint16 kWindowMaximized = 2;

// kWindowMinimized, kWindowMaximized (full screen counts as maximized) or kWindowNormal.
qint16 WindowState(const QWidget& window);

}  // namespace tessmoor
