// Renders the main window, the notices, the About box and the slot question
// to PNG files, for a person to look at: gui-screenshots <folder>.

#include "app/gui/AboutDialog.h"
#include "app/gui/DialogLook.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/MainWindow.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/PersonalityDialog.h"
#include "app/gui/QtEventLoop.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <cstdio>

namespace {

using namespace orvane;
using namespace orvane::gui;

bool save(QWidget& widget, const QDir& folder, const QString& name)
{
    widget.show();
    QApplication::processEvents();
    QTest::qWait(50);
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return saved;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    applyDialogColours(app);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui-screenshots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    QtEventLoop loop;
    MainWindow window(loop);
    FlashRun run;
    run.ignoreErrors = 1;  // as without update.ini: Verify greyed
    window.setRun(&run);
    window.resize(640, 480);
    ok &= save(window, folder, QStringLiteral("main-window-picture"));

    // Smaller than the picture: cut equally on both sides.
    window.resize(300, 240);
    ok &= save(window, folder, QStringLiteral("main-window-small"));
    window.resize(640, 480);

    window.show();
    QMenu* process = window.menuBar()->actions().at(0)->menu();
    process->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
    ok &= save(*process, folder, QStringLiteral("menu-process"));

    window.clearLog();
    window.appendLog("Programming Mode\r\nOpening COM1\r\nFile 720-0415.ruf, 1834 data lines\r\n");
    window.appendLog("Radio identified: model 720\r\nSending line 12 of 1834 ...\r\n");
    window.setStatus(0, "12 of 1834 Lines Processed");
    window.setStatus(1, "Orvane 720");
    window.setStatus(2, "Program Flash");
    ok &= save(window, folder, QStringLiteral("main-window-log"));
    window.resize(900, 480);
    ok &= save(window, folder, QStringLiteral("main-window-log-wide"));
    window.resize(640, 480);

    const struct {
        Notice notice;
        const char* name;
    } notices[] = {
        {Notice::CommFailure, "notice-comm-failure"},       {Notice::UpdateDone, "notice-update-done"},
        {Notice::VerifyDone, "notice-verify-done"},         {Notice::UncheckedDone, "notice-unchecked-done"},
        {Notice::VerifyMismatch, "notice-verify-mismatch"}, {Notice::UpdateFailed, "notice-update-failed"},
    };
    for (const auto& entry : notices) {
        NoticeDialog dialog(entry.notice, &window);
        ok &= save(dialog, folder, QString::fromLatin1(entry.name));
    }

    AboutDialog about(QString::fromLatin1(VersionText), buildStamp(), &window);
    ok &= save(about, folder, QStringLiteral("about"));

    PersonalityDialog personality(&window);
    ok &= save(personality, folder, QStringLiteral("personality"));

    QMessageBox alert(QMessageBox::Warning, MainWindow::applicationName(),
                      QStringLiteral("Unable to open COM7"), QMessageBox::Ok, &window);
    ok &= save(alert, folder, QStringLiteral("alert"));

    return ok ? 0 : 1;
}
