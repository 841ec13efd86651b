// GoogleTest main for the window program's end-to-end tests: one
// QApplication with the program's dialog colours, on the offscreen platform
// unless another is asked for.

#include "app/gui/DialogLook.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();  // listing needs no display
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    orvane::gui::applyDialogColours(app);
    return RUN_ALL_TESTS();
}
