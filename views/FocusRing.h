// SPDX-License-Identifier: MIT
// A ring in the highlight colour around whichever control of a window has the
// keyboard focus. Styles show the focus of a list, a tree or a scroll area by
// a faint outline of the current item or not at all; the ring shows it the
// same way on every control under every style.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tessmoor {

class FocusRing : public QWidget {
    Q_OBJECT
  public:
    // Follows the focus among the controls of `window`, a top-level widget.
    explicit FocusRing(QWidget* window);

    // The control the ring stands around; nullptr while it shows none.
    QWidget* Control() const { return control_; }
    // Pixels of the ring outside the control's edge and over it.
    static constexpr int kOutside = 1;
    static constexpr int kInside = 1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Follow(QWidget* control);
    void Place();

    QWidget* window_;
    QPointer<QWidget> control_;
};

}  // namespace tessmoor
