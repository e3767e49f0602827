// SPDX-License-Identifier: MIT
#include "platform/qt/WindowGeometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace tessmoor {

namespace {

int TwipsToPixels(float twips) {
    const double pixels =
        std::round(static_cast<double>(twips) / static_cast<double>(kTwipsPerPixel));
    if (std::isnan(pixels)) {
        return 0;
    }
    // Far beyond any screen; keeps the conversion defined for absurd stored values.
    constexpr double kLimit = QWIDGETSIZE_MAX;
    return static_cast<int>(std::clamp(pixels, -kLimit, kLimit));
}

// A client area of no pixels is never mapped, and the window would be gone
// from the screen: an outer size smaller than the frame keeps one pixel.
int ClientExtent(int pixels) {
    return std::max(pixels, 1);
}

int Component(const QRect& frame, WindowProperty property) {
    switch (property) {
        case WindowProperty::Left:
            return frame.x();
        case WindowProperty::Top:
            return frame.y();
        case WindowProperty::Width:
            return frame.width();
        case WindowProperty::Height:
            return frame.height();
    }
    return 0;
}

// The outer frame. QWidget caches the frame's extents and can keep those of
// the normal state once the window is maximized (window managers drop the
// borders then); the native window asks the window system again after every
// change, so a maximized window's frame is taken from it.
QRect OuterFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (handle != nullptr && window.isMaximized()) {
        return handle->frameGeometry();
    }
    return window.frameGeometry();
}

std::vector<QRect> AvailableAreas() {
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas.push_back(screen->availableGeometry());
    }
    return areas;
}

// The widest or highest available area in pixels; nothing while there is no screen.
std::optional<int> LargestExtent(WindowProperty property) {
    if (property != WindowProperty::Width && property != WindowProperty::Height) {
        return std::nullopt;
    }
    std::optional<int> largest;
    for (const QRect& area : AvailableAreas()) {
        const int extent = Component(area, property);
        largest = std::max(largest.value_or(extent), extent);
    }
    return largest;
}

bool FrameKnown(const QWidget& window) {
    return OuterFrame(window) != window.geometry();
}

// What was last assigned to each property and the pixel edge or extent it asked for, kept on the
// window as a child object; it also puts the frame right once its extents become known.
class AssignedPlacement : public QObject {
    Q_OBJECT
  public:
    explicit AssignedPlacement(QWidget& window) : QObject(&window), window_(window) {
        window.installEventFilter(this);
    }

    static AssignedPlacement* Of(const QWidget& window) {
        return window.findChild<AssignedPlacement*>(QString(), Qt::FindDirectChildrenOnly);
    }

    struct Assigned {
        bool set = false;
        float twips = 0;
        int pixels = 0;
    };

    const Assigned& At(WindowProperty property) const {
        return assigned_[static_cast<std::size_t>(property)];
    }

    void Remember(WindowProperty property, float twips, int pixels, bool frameKnown) {
        assigned_[static_cast<std::size_t>(property)] = {true, twips, pixels};
        if (!frameKnown) {
            pendingClientSize_ = window_.size();
        } else {
            pendingClientSize_.reset();
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && pendingClientSize_ &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::Show)) {
            CorrectForFrame();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // The placement was applied to a window without a frame, so the client area took the outer
    // size. Once the window manager has framed the window, shrink the client area by the frame and
    // put the frame back at the assigned place, unless something else has changed the size since.
    void CorrectForFrame() {
        if (!window_.isVisible() || !FrameKnown(window_)) {
            return;
        }
        const QSize clientSize = *pendingClientSize_;
        pendingClientSize_.reset();
        if (window_.size() != clientSize || window_.isMaximized() || window_.isFullScreen()) {
            return;
        }
        const QRect frame = OuterFrame(window_);
        const QRect client = window_.geometry();
        const auto wanted = [&](WindowProperty property) {
            const Assigned& assigned = At(property);
            return assigned.set ? assigned.pixels : Component(frame, property);
        };
        window_.move(wanted(WindowProperty::Left), wanted(WindowProperty::Top));
        window_.resize(
            ClientExtent(wanted(WindowProperty::Width) - (frame.width() - client.width())),
            ClientExtent(wanted(WindowProperty::Height) - (frame.height() - client.height())));
    }

    QWidget& window_;
    std::array<Assigned, 4> assigned_;
    std::optional<QSize> pendingClientSize_;
};

}  // namespace

float WindowTwips(const QWidget& window, WindowProperty property) {
    const int pixels = Component(OuterFrame(window), property);
    // A maximized window reports where the window manager put it, whatever was assigned.
    const AssignedPlacement* placement = AssignedPlacement::Of(window);
    if (placement != nullptr && WindowState(window) == kWindowNormal) {
        const AssignedPlacement::Assigned& assigned = placement->At(property);
        if (assigned.set && assigned.pixels == pixels) {
            return assigned.twips;
        }
    }
    return static_cast<float>(pixels * static_cast<double>(kTwipsPerPixel));
}

void SetWindowTwips(QWidget& window, WindowProperty property, float twips) {
    const int pixels = TwipsToPixels(twips);
    const QRect frame = OuterFrame(window);
    const QRect client = window.geometry();
    // move() places a top-level window by its frame; resize() sizes its client area.
    switch (property) {
        case WindowProperty::Left:
            window.move(pixels, frame.y());
            break;
        case WindowProperty::Top:
            window.move(frame.x(), pixels);
            break;
        case WindowProperty::Width:
            window.resize(ClientExtent(pixels - (frame.width() - client.width())), client.height());
            break;
        case WindowProperty::Height:
            window.resize(client.width(),
                          ClientExtent(pixels - (frame.height() - client.height())));
            break;
    }
    AssignedPlacement* placement = AssignedPlacement::Of(window);
    if (placement == nullptr) {
        placement = new AssignedPlacement(window);
    }
    placement->Remember(property, twips, pixels, window.isVisible() && FrameKnown(window));
}

bool FitsOnAScreen(WindowProperty property, float twips) {
    const bool extent = property == WindowProperty::Width || property == WindowProperty::Height;
    if (extent && TwipsToPixels(twips) < 1) {
        return false;  // no screen shows a window of no pixels
    }
    const std::optional<int> largest = LargestExtent(property);
    return !largest || TwipsToPixels(twips) <= *largest;
}

std::optional<float> LargestOnAScreen(WindowProperty property) {
    const std::optional<int> largest = LargestExtent(property);
    if (!largest) {
        return std::nullopt;
    }
    return static_cast<float>(*largest * static_cast<double>(kTwipsPerPixel));
}

std::optional<float> PrimaryScreenTwips(WindowProperty property) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    return static_cast<float>(Component(screen->availableGeometry(), property) *
                              static_cast<double>(kTwipsPerPixel));
}

bool PartlyOnAScreen(const QWidget& window) {
    const std::vector<QRect> areas = AvailableAreas();
    const QRect frame = OuterFrame(window);
    return areas.empty() || std::any_of(areas.begin(), areas.end(),
                                        [&](const QRect& area) { return area.intersects(frame); });
}

qint16 WindowState(const QWidget& window) {
    const Qt::WindowStates state = window.windowState();
    if (state & Qt::WindowMinimized) {
        return kWindowMinimized;
    }
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        return kWindowMaximized;
    }
    return kWindowNormal;
}

}  // namespace tessmoor

#include "WindowGeometry.moc"
