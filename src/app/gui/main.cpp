// orvane-flash: the Flash Update Utility's window program.

#include "app/gui/DialogLook.h"
#include "app/gui/GuiProgram.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/SignalCatcher.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

// Standard output may be closed or full; saying so is the only failure left.
int print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::perror("orvane-flash: standard output");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Answered before Qt starts: no display is needed, no window opens and
    // update.ini is neither read nor written.
    switch (orvane::gui::commandLineRequest(argc, argv)) {
    case orvane::gui::CommandLineRequest::Help: return print(orvane::gui::helpText(argv[0]));
    case orvane::gui::CommandLineRequest::Version: return print(orvane::gui::versionText(argv[0]));
    case orvane::gui::CommandLineRequest::OpenWindow: break;
    }

    // Qt removes the options it handles (-platform, -style, ...) from argv;
    // only what it leaves counts for the command-line rule.
    QApplication app(argc, argv);

    // BSD sockets need no start-up step, so there is no socket-layer failure
    // to report here.
    orvane::gui::applyDialogColours(app);

    // The program owns the window and the run's parts; its window writes
    // update.ini as it goes, before the radio link is closed.
    orvane::QtEventLoop loop;
    orvane::gui::GuiProgram program(loop);

    // A signal ends the program through the loop, so the trace gets its
    // last line and update.ini is written.
    orvane::gui::SignalCatcher signalCatcher(
        [&program](int signalNumber) { program.stopForSignal(signalNumber); });
    program.window().show();
    orvane::gui::applyCommandLine(program.engine(), argc, argv);
    program.window().updateCommandStates();
    return app.exec();
}
