// orvane-flash: the Flash Update Utility's window program.

#include "app/gui/DialogLook.h"
#include "app/gui/GuiProgram.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/SignalCatcher.h"
#include "app/settings/SettingsFile.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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

    // The desktop entry keeps update.ini in a folder of its own; the option
    // is taken out here, so it is never the argument of the command-line rule.
    std::string settingsPath = orvane::defaultSettingsPath();
    if (const std::optional<std::string> option = orvane::gui::takeSettingsFolder(argc, argv)) {
        const std::string folder =
            option->empty()
                ? orvane::gui::xdgSettingsFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                : *option;
        // No home known: the working folder, as from a shell.
        if (!folder.empty()) {
            if (const int error = orvane::gui::makeSettingsFolder(folder); error != 0)
                std::fprintf(stderr, orvane::gui::SettingsFolderError, folder.c_str(), std::strerror(error));
            // Absolute: choosing an update file moves the working directory.
            std::error_code error;
            settingsPath = (std::filesystem::absolute(folder, error) / orvane::SettingsFileName).string();
        }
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
    orvane::gui::GuiProgram program(loop, settingsPath);

    // A signal ends the program through the loop, so the trace gets its
    // last line and update.ini is written.
    orvane::gui::SignalCatcher signalCatcher(
        [&program](int signalNumber) { program.stopForSignal(signalNumber); });
    program.window().show();
    program.applyCommandLine(argc, argv);
    program.window().updateCommandStates();
    return app.exec();
}
