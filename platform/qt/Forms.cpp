// SPDX-License-Identifier: MIT
#include "platform/qt/Forms.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace tessmoor::Forms {

namespace {

// Watches every top-level window of the application: it joins the list on its
// first show and leaves it once a close has hidden it.
class Tracker final : public QObject {
  public:
    Tracker() {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->installEventFilter(this);
            // Gone with the application, so that a later one starts afresh.
            connect(app, &QObject::destroyed, this, [this] { windows_.clear(); });
        }
    }

    std::vector<QWidget*> windows_;

    void Add(QWidget* window) {
        if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) {
            return;
        }
        windows_.push_back(window);
        connect(window, &QObject::destroyed, this, [this, window] { Remove(window); });
    }

    void Remove(QObject* window) {
        windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
        closing_.erase(std::remove(closing_.begin(), closing_.end(), window), closing_.end());
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Close && type != QEvent::Hide) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || !widget->isWindow() || widget->windowType() != Qt::Window) {
            return false;
        }
        if (type == QEvent::Show) {
            Add(widget);
        } else if (type == QEvent::Close) {
            // The close is accepted when the window hides after it. Windows
            // close inside each other's close (the main window closes the
            // rest first), so several may be closing at once.
            if (std::find(windows_.begin(), windows_.end(), widget) != windows_.end() &&
                std::find(closing_.begin(), closing_.end(), widget) == closing_.end()) {
                closing_.push_back(widget);
            }
        } else if (std::find(closing_.begin(), closing_.end(), widget) != closing_.end()) {
            Remove(widget);
        }
        return false;
    }

  private:
    // Destroyed windows leave through Remove, so plain pointers serve.
    std::vector<QWidget*> closing_;
};

Tracker& Instance() {
    static Tracker* tracker = nullptr;
    static QPointer<QCoreApplication> forApp;
    if (tracker == nullptr || forApp != QCoreApplication::instance()) {
        // One tracker per application object; tests may make several in turn.
        delete tracker;
        tracker = new Tracker;
        forApp = QCoreApplication::instance();
    }
    return *tracker;
}

}  // namespace

int Count() {
    return static_cast<int>(Instance().windows_.size());
}

QWidget* At(int position) {
    const std::vector<QWidget*>& windows = Instance().windows_;
    if (position < 0 || static_cast<size_t>(position) >= windows.size()) {
        return nullptr;
    }
    return windows[static_cast<size_t>(position)];
}

void Add(QWidget* window) {
    Instance().Add(window);
}

}  // namespace tessmoor::Forms
