// orvane-flash: the Flash Update Utility's window program.

#include "app/gui/DialogLook.h"
#include "app/gui/GuiProgram.h"
#include "app/gui/QtEventLoop.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Qt removes the options it handles (-platform, -style, ...) from argv.
    QApplication app(argc, argv);

    // Sockets need no start-up step on this platform.
    orvane::gui::applyDialogColours(app);

    orvane::QtEventLoop loop;
    orvane::gui::GuiProgram program(loop);
    program.window().show();
    orvane::gui::applyCommandLine(program.run(), argc, argv);
    program.window().updateCommandStates();
    return app.exec();
}
