// SPDX-License-Identifier: MIT
#include "platform/qt/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <vector>

#include "platform/qt/DialogSeam.h"

namespace tessmoor {

namespace {

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int result;
};

std::vector<ButtonChoice> ButtonSet(int buttons) {
    // The low four bits choose the set. 276 (4 + 16 + 256) leaves 4 here, Yes and No; a value
    // other than 4 gives the single OK.
    if ((buttons & 0xF) == kMsgYesNo) {
        return {{QMessageBox::Yes, kMsgYes}, {QMessageBox::No, kMsgNo}};
    }
    return {{QMessageBox::Ok, kMsgOk}};
}

size_t DefaultIndex(int buttons, size_t count) {
    const size_t wanted = (buttons & kMsgDefaultButton2) != 0 ? 1 : 0;
    // Asking for the second button of a one-button set falls back to the first, so the index stays
    // inside the set.
    return wanted < count ? wanted : 0;
}

QMessageBox::Icon IconOf(int buttons) {
    // The icon is compared as a whole field, since 48 also contains the bit of 16: 276 leaves 16,
    // critical.
    switch (buttons & 0x70) {
        case kMsgCritical:
            return QMessageBox::Critical;
        case kMsgExclamation:
            return QMessageBox::Warning;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

QString MessageLines(const std::vector<std::string>& lines) {
    constexpr size_t kShown = 10;
    QStringList shown;
    for (size_t i = 0; i < lines.size() && i < kShown; ++i) {
        shown << QString::fromStdString(lines[i]);
    }
    // Ten lines show in full without this extra one; twelve give the first ten and "and 2 more".
    if (lines.size() > kShown) {
        shown << QStringLiteral("and %1 more").arg(lines.size() - kShown);
    }
    return shown.join(QLatin1Char('\n'));
}

int DefaultMsgBoxResult(int buttons) {
    const std::vector<ButtonChoice> set = ButtonSet(buttons);
    return set[DefaultIndex(buttons, set.size())].result;
}

int MsgBox(QWidget* parent, const QString& prompt, int buttons, const QString& title) {
    // The title is filled in before the seam is asked, so a seam sees the one a real box would
    // show.
    MessageBoxRequest request{parent, prompt, buttons,
                              title.isEmpty() ? QCoreApplication::applicationName() : title};
    if (DialogSeam* seam = InstalledDialogSeam()) {
        return seam->MessageBox(request);
    }

    QMessageBox box(IconOf(buttons), request.title, prompt, QMessageBox::NoButton, parent);
    const std::vector<ButtonChoice> set = ButtonSet(buttons);
    for (const ButtonChoice& choice : set) {
        box.addButton(choice.button);
    }
    // Must follow the addButton calls: the default can only be a button the box already has.
    box.setDefaultButton(set[DefaultIndex(buttons, set.size())].button);
    // Escape closes an OK box; a Yes/No question must be answered.
    if (set.size() == 1) {
        box.setEscapeButton(box.button(set.front().button));
    }
    box.exec();
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const ButtonChoice& choice : set) {
        if (choice.button == clicked) {
            return choice.result;
        }
    }
    // Reached when the clicked button is none of the set; 260 (4 + 256) then answers kMsgNo.
    return DefaultMsgBoxResult(buttons);
}

}  // namespace tessmoor
