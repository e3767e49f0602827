// SPDX-License-Identifier: MIT
// Small helpers the GUI tests share: QString in GoogleTest's messages, and a
// filter that counts the events of one type an object receives.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <functional>
#include <ostream>
#include <utility>

// GoogleTest finds it by argument-dependent lookup: QString is in the global namespace.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tessmoor::testing {

// Counts the events of `type` that the objects it is installed on receive, and
// lets every one through; `onFirst` sees the receiver of the first.
class EventCounter : public QObject {
  public:
    explicit EventCounter(QEvent::Type type, std::function<void(QObject*)> onFirst = {})
        : type_(type), onFirst_(std::move(onFirst)) {}

    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_ && count++ == 0 && onFirst_) {
            onFirst_(watched);
        }
        return false;
    }

  private:
    QEvent::Type type_;
    std::function<void(QObject*)> onFirst_;
};

}  // namespace tessmoor::testing
