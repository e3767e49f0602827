// SPDX-License-Identifier: MIT
#include "platform/qt/ProgressBar.h"

#include <cmath>
#include <limits>

namespace tessmoor {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    // The bar works in steps of a fixed range, so that byte counts beyond the
    // int range are scaled and never wrap; a range of 0 to 0 would animate.
    setRange(0, kSteps);
    QProgressBar::setValue(0);
    setTextVisible(false);
}

int ProgressBar::StepOf(float value, float max) {
    if (!(max > 0.0f) || !(value > 0.0f)) {
        return 0;
    }
    if (value >= max) {
        return kSteps;
    }
    return static_cast<int>(std::floor(static_cast<double>(value) / static_cast<double>(max) *
                                       static_cast<double>(kSteps)));
}

void ProgressBar::SetMax(float max) {
    max_ = max;
    if (!deferred_) {
        ShowStep();
    }
}

void ProgressBar::SetDeferred(bool deferred) {
    deferred_ = deferred;
    if (!deferred) {
        ShowStep();
    }
}

void ProgressBar::ShowStep() {
    const int step = StepOf(value_, max_);
    // Called after every task of a model's records: only a new step is worth the
    // bar's own repaint check.
    if (step != QProgressBar::value()) {
        QProgressBar::setValue(step);
    }
    // The values that show this step too, narrowed a little so that rounding
    // never lets one through that StepOf would put on another step.
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    constexpr double kNarrow = 1e-6;
    const double max = max_;
    if (!(max > 0.0)) {
        sameStepFrom_ = -kInfinity;
        sameStepTo_ = kInfinity;
    } else if (step == kSteps) {
        sameStepFrom_ = max;
        sameStepTo_ = kInfinity;
    } else {
        sameStepFrom_ = step == 0 ? -kInfinity : max * step / kSteps * (1.0 + kNarrow);
        sameStepTo_ = max * (step + 1) / kSteps * (1.0 - kNarrow);
    }
}

}  // namespace tessmoor
