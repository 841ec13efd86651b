// orvane-flash: the Flash Update Utility's window program.

#include "app/gui/DialogLook.h"
#include "app/gui/GuiProgram.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/SignalCatcher.h"
#include "links/RadioLink.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Qt removes the options it handles (-platform, -style, ...) from argv;
    // only what it leaves counts for the command-line rule.
    QApplication app(argc, argv);

    // BSD sockets need no start-up step, so there is no socket-layer failure
    // to report here.
    orvane::gui::applyDialogColours(app);

    // Destroyed in reverse: the link first (its port closed, its listener
    // joined), then the program, whose window writes update.ini as it goes.
    orvane::QtEventLoop loop;
    orvane::gui::GuiProgram program(loop);
    orvane::RadioLink link(loop, program.settings(), program.window());
    orvane::DeliverySink& replies = program.wireApplication(link);
    link.attach(replies, program.engine()->commsLog());

    // A signal ends the program through the loop, so the trace gets its
    // last line and update.ini is written.
    orvane::gui::SignalCatcher signalCatcher([&program](int signalNumber) { program.stopForSignal(signalNumber); });
    program.window().show();
    orvane::gui::applyCommandLine(program.run(), argc, argv);
    program.window().updateCommandStates();
    return app.exec();
}
