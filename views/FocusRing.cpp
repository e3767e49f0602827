// SPDX-License-Identifier: MIT
#include "views/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QRegion>

namespace tessmoor {

FocusRing::FocusRing(QWidget* window) : QWidget(window), window_(window) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { Follow(now); });
}

void FocusRing::Follow(QWidget* control) {
    // Only a control of this window; the focus going to another window (a
    // message box, a dialog) takes the ring away until it comes back.
    if (control == nullptr || control == window_ || control->window() != window_) {
        control = nullptr;
    }
    if (control_ != nullptr && control_ != control) {
        control_->removeEventFilter(this);
    }
    control_ = control;
    if (control_ == nullptr) {
        hide();
        return;
    }
    control_->installEventFilter(this);
    Place();
}

void FocusRing::Place() {
    if (control_ == nullptr || !control_->isVisible()) {
        hide();
        return;
    }
    const QRect edge(control_->mapTo(window_, QPoint(0, 0)), control_->size());
    const QRect outer = edge.adjusted(-kOutside, -kOutside, kOutside, kOutside);
    setGeometry(outer);
    // Only the ring is the ring's: the control inside it stays as it is, for
    // the eye and for the mouse.
    const QRect local(QPoint(0, 0), outer.size());
    const int width = kOutside + kInside;
    setMask(QRegion(local).subtracted(QRegion(local.adjusted(width, width, -width, -width))));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                Place();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
}

}  // namespace tessmoor
