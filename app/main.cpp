// SPDX-License-Identifier: MIT
#include <QApplication>

#include "app/Module1.h"
#include "platform/ProcessLimits.h"
#include "tessmoor/Version.h"
#include "views/PaintThreads.h"

int main(int argc, char* argv[]) {
    tessmoor::PrepareForLimits();
    QApplication app(argc, argv);
    tessmoor::StartPaintThreads();
    // The display name is left to default to the application name: set on its
    // own, Qt would append it to the window's caption.
    QApplication::setApplicationName(QStringLiteral("Tessmoor"));
    QApplication::setApplicationVersion(QStringLiteral(TESSMOOR_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessmoor.Tessmoor"));

    // Declared after the application, so the window goes before it does.
    tessmoor::Module1 module;
    module.Main();
    // Returns once the last window has closed.
    return QApplication::exec();
}
