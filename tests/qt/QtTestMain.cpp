// SPDX-License-Identifier: MIT
// The main of every GUI test: a QApplication named as the program, on the
// offscreen platform unless CTest gives another, and settings in a temporary
// folder, so that no test touches the user's own window placement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "platform/ProcessLimits.h"
#include "views/PaintThreads.h"

int main(int argc, char** argv) {
    tessmoor::PrepareForLimits();  // as the program does
    // Listing the tests at build time needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication application(argc, argv);
    tessmoor::StartPaintThreads();
    QApplication::setApplicationName(QStringLiteral("Tessmoor"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
