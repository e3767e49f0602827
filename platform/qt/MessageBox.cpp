#include "platform/qt/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "platform/qt/DialogSeam.h"

namespace tessmoor {

namespace {

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int result;
};

std::vector<ButtonChoice> ButtonSet(int buttons) {
    switch (buttons & 0xF) {
        case kMsgOkCancel:
            return {{QMessageBox::Ok, kMsgOk}, {QMessageBox::Cancel, kMsgCancel}};
        case kMsgAbortRetryIgnore:
            return {{QMessageBox::Abort, kMsgAbort},
                    {QMessageBox::Retry, kMsgRetry},
                    {QMessageBox::Ignore, kMsgIgnore}};
        case kMsgYesNoCancel:
            return {{QMessageBox::Yes, kMsgYes},
                    {QMessageBox::No, kMsgNo},
                    {QMessageBox::Cancel, kMsgCancel}};
        case kMsgYesNo:
            return {{QMessageBox::Yes, kMsgYes}, {QMessageBox::No, kMsgNo}};
        case kMsgRetryCancel:
            return {{QMessageBox::Retry, kMsgRetry}, {QMessageBox::Cancel, kMsgCancel}};
        default:
            return {{QMessageBox::Ok, kMsgOk}};
    }
}

size_t DefaultIndex(int buttons, size_t count) {
    const size_t wanted = static_cast<size_t>((buttons >> 8) & 0x3);
    return wanted < count ? wanted : 0;
}

QMessageBox::Icon IconOf(int buttons) {
    switch (buttons & 0x70) {
        case kMsgCritical:
            return QMessageBox::Critical;
        case kMsgQuestion:
            return QMessageBox::Question;
        case kMsgExclamation:
            return QMessageBox::Warning;
        case kMsgInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int DefaultMsgBoxResult(int buttons) {
    const std::vector<ButtonChoice> set = ButtonSet(buttons);
    return set[DefaultIndex(buttons, set.size())].result;
}

int MsgBox(QWidget* parent, const QString& prompt, int buttons, const QString& title) {
    MessageBoxRequest request{parent, prompt, buttons,
                              title.isEmpty() ? QCoreApplication::applicationName() : title};
    if (DialogSeam* seam = InstalledDialogSeam()) {
        return seam->MessageBox(request);
    }

    QMessageBox box(IconOf(buttons), request.title, prompt, QMessageBox::NoButton, parent);
    const std::vector<ButtonChoice> set = ButtonSet(buttons);
    QAbstractButton* escape = nullptr;
    for (const ButtonChoice& choice : set) {
        QPushButton* added = box.addButton(choice.button);
        if (choice.result == kMsgCancel || set.size() == 1) {
            escape = added;
        }
    }
    box.setDefaultButton(set[DefaultIndex(buttons, set.size())].button);
    // Boxes without a Cancel (Yes/No, Abort/Retry/Ignore) must be answered.
    if (escape != nullptr) {
        box.setEscapeButton(escape);
    }
    box.exec();
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const ButtonChoice& choice : set) {
        if (choice.button == clicked) {
            return choice.result;
        }
    }
    return DefaultMsgBoxResult(buttons);
}

}  // namespace tessmoor
