// SPDX-License-Identifier: MIT
// The progress bar: a range from 0 to Max and a value in it, both
// single-precision numbers as large as a file's length in bytes.
#pragma once

#include <QProgressBar>

namespace tessmoor {

class ProgressBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit ProgressBar(QWidget* parent = nullptr);

    float Max() const { return max_; }
    // A maximum of 0 or below shows an empty bar.
    void SetMax(float max);
    float Value() const { return value_; }
    // Values outside 0 to Max show an empty or a full bar.
    void SetValue(float value) {
        value_ = value;
        if (!deferred_ && !(value >= sameStepFrom_ && value < sameStepTo_)) {
            ShowStep();
        }
    }

    // While deferred, Max and Value are kept but the bar shows what it showed
    // until ShowValue: a caller that sets them after every task of records
    // paints at its own pace. Ending the deferral shows the current value.
    void SetDeferred(bool deferred);
    bool Deferred() const { return deferred_; }
    // Shows the current value now.
    void ShowValue() { ShowStep(); }

    // The bar's own resolution: what it shows is a step from 0 to kSteps.
    static constexpr int kSteps = 10000;
    // The step shown for `value` of `max`.
    static int StepOf(float value, float max);

  private:
    void ShowStep();

    bool deferred_ = false;
    float max_ = 100.0f;
    float value_ = 0.0f;
    // Values known to show the step on screen; SetValue is called after every
    // task of records read, and a value inside this range needs no more than a
    // compare.
    double sameStepFrom_ = 0.0;
    double sameStepTo_ = 0.0;
};

}  // namespace tessmoor
