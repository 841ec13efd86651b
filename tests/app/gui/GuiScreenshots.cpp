// Renders the main window (before and during a run), the Process menu, the
// notices, the About box, the slot question, an alert, the question about a
// damaged file and the file dialog to PNG files, for a person to look at:
//
//     gui-screenshots FOLDER [--dark]
//
// --dark draws them under a dark desktop palette; QT_SCALE_FACTOR=2 in the
// environment draws them at twice the size. It prints, for the window during
// a run, how wide each status pane is and how wide its text.

#include "DarkPalette.h"
#include "app/gui/AboutDialog.h"
#include "app/gui/DialogLook.h"
#include "app/gui/FindingsQuestion.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/MainWindow.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/PersonalityDialog.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/UpdateFileDialog.h"
#include "flashrun/FileAnalysis.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace {

using namespace orvane;
using namespace orvane::gui;

bool save(QWidget& widget, const QDir& folder, const QString& name, const std::function<bool()>& ready = {})
{
    widget.show();
    QApplication::processEvents();
    QTest::qWait(50);
    QElapsedTimer waited;
    waited.start();
    while (ready && !ready() && waited.elapsed() < 5000) QTest::qWait(20);
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return saved;
}

struct StepClock : Clock {
    std::int64_t now = 1000000;
    [[nodiscard]] std::int64_t utcMillis() const override { return now; }
};

void printPanes(MainWindow& window)
{
    window.show();
    QApplication::processEvents();
    std::printf("  window %dx%d:", window.width(), window.height());
    for (int pane = 0; pane < 3; ++pane) {
        const QLabel* label = window.statusPane(pane);
        std::printf(" pane %d %d px (text %d px)", pane, label->contentsRect().width(),
                    label->fontMetrics().horizontalAdvance(label->text()));
    }
    std::printf("; bar %d px \"%s\"\n", window.progressBar()->width(),
                qPrintable(window.progressBar()->text()));
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui-screenshots FOLDER [--dark]\n");
        return 2;
    }
    if (argc > 2 && QByteArray(argv[2]) == "--dark") {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(test::darkDesktopPalette());
    }
    applyDialogColours(app);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "gui-screenshots: cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = true;

    QtEventLoop loop;
    MainWindow window(loop);
    FlashRun run;
    run.ignoreErrors = 1;  // as without update.ini: Verify greyed
    window.setRun(&run);
    StepClock clock;
    window.setClock(&clock);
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

    // A run of a large file, a third of the way.
    window.clearLog();
    window.appendLog(" Programming Mode\r\n Opening COM1\r\n Total Data Lines: 65553\r\n");
    window.appendLog(" Radio identified: Brenna 720\r\n");
    window.setStatus(2, "Program Flash");
    window.setStatus(1, "Brenna 720");
    for (int done = 18800; done <= 18920; done += 10) {
        window.showLineProgress(std::to_string(done) + " of 65553 Lines Processed", {done, 65553});
        clock.now += 350;
    }
    ok &= save(window, folder, QStringLiteral("main-window-log"));
    printPanes(window);
    window.resize(900, 480);
    ok &= save(window, folder, QStringLiteral("main-window-log-wide"));
    // Near the end, with the radio's DSP version: the widest texts of a run.
    window.resize(640, 480);
    window.setStatus(2, "DSP VERSION 12.345");
    for (int done = 65500; done <= 65550; done += 10) {
        window.showLineProgress(std::to_string(done) + " of 65553 Lines Processed", {done, 65553});
        clock.now += 350;
    }
    ok &= save(window, folder, QStringLiteral("main-window-log-end"));
    printPanes(window);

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

    // The question before a run starts a file the radio cannot take whole.
    FileAnalysis damaged;
    damaged.findingCount = 7;
    damaged.findings = {
        {3, "S1 records are not sent to the radio", "S1130000285F245F2212226A000424290008237C2A"},
        {9, "checksum E2, calculated 0A", ":0400100001020304FF"},
        {0, "no end record: the file may be cut short", ""},
    };
    const FindingsQuestion question = findingsQuestion(describeFindings(damaged), UnflashableQuestion);
    QMessageBox damagedBox(QMessageBox::Warning, MainWindow::applicationName(), question.text,
                           QMessageBox::Yes | QMessageBox::No, &window);
    damagedBox.setTextFormat(Qt::RichText);
    damagedBox.setInformativeText(question.advice);
    damagedBox.setDefaultButton(QMessageBox::No);
    ok &= save(damagedBox, folder, QStringLiteral("question-damaged-file"));

    // The file dialog over a folder of update files.
    QTemporaryDir files;
    for (const char* name : {"720-0415.ruf", "770-0212.ruf", "810-0101 field release.ruf", "notes.txt"}) {
        QFile file(files.filePath(QString::fromLatin1(name)));
        ok &= file.open(QIODevice::WriteOnly) && file.write(QByteArray(1234, ':')) == 1234;
    }
    QFileDialog fileDialog(&window, QString::fromLatin1(ChooseFileTitle), files.path());
    fileDialog.setOption(QFileDialog::DontUseNativeDialog);
    prepareUpdateFileDialog(fileDialog);
    auto* tree = fileDialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ok &= save(fileDialog, folder, QStringLiteral("file-dialog"),
               [tree] { return tree != nullptr && tree->model()->rowCount(tree->rootIndex()) >= 3; });
    std::printf("  file dialog %dx%d\n", fileDialog.width(), fileDialog.height());

    return ok ? 0 : 1;
}
