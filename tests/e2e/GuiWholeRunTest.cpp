// The window program as it is put together in main.cpp (GuiProgram,
// MainWindow, RadioLink, QtEventLoop) driven through its menu against
// radio-sim on a pseudo-terminal and over UDP to a radio in its own network
// namespace: the operator's answers to the file dialog, the slot question and
// the result notice come from timers, as a person's would.
// For every sample: update, verify, and verify of a file with other data.

#include "app/RunResult.h"
#include "app/gui/GuiProgram.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/PersonalityDialog.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/SignalCatcher.h"
#include "app/settings/SettingsFile.h"
#include "links/RadioLink.h"
#include "support/FlashCheck.h"
#include "support/Samples.h"
#include "support/ModalAnswer.h"
#include "support/SimulatedRadio.h"
#include "support/TempDir.h"
#include "support/UdpRadio.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <tuple>

namespace orvane::e2e {
namespace {

using gui::GuiProgram;
using gui::MainWindow;
using gui::NoticeDialog;
using gui::PersonalityDialog;
using test::ModalAnswer;

constexpr int RunLimitMs = 20000;  // a run here takes well under a second
constexpr int PersonalitySlot = 3;

template <class Dialog>
std::function<bool()> modalIs()
{
    return [] { return qobject_cast<Dialog*>(QApplication::activeModalWidget()) != nullptr; };
}

struct MenuRun {
    std::optional<Notice> notice;
    bool fileTyped = false;
    bool slotAsked = false;
};

// One run as the operator makes it: the command from the menu, the file's
// path entered in the file dialog's name field and Enter, slot 3 when asked,
// and OK on the result notice.
MenuRun runFromMenu(MainWindow& window, int commandId, const std::string& file, bool answerSlot)
{
    MenuRun result;
    ModalAnswer fileAnswer(
        [&](QWidget* modal) {
            auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                modal->close();
                return;
            }
            // Pasted rather than typed key by key: the dialog's completer
            // acts on every '/' typed and would change the text under way.
            name->selectAll();
            name->insert(QString::fromStdString(file));
            QTest::keyClick(name, Qt::Key_Return);
            result.fileTyped = true;
        },
        modalIs<QFileDialog>(), RunLimitMs);
    std::optional<ModalAnswer> slotAnswer;
    if (answerSlot) {
        slotAnswer.emplace(
            [&](QWidget* modal) {
                result.slotAsked = true;
                static_cast<PersonalityDialog*>(modal)->slotButton(PersonalitySlot)->click();
            },
            modalIs<PersonalityDialog>(), RunLimitMs);
    }
    ModalAnswer noticeAnswer(
        [&](QWidget* modal) {
            auto* notice = static_cast<NoticeDialog*>(modal);
            result.notice = notice->notice();
            notice->okButton()->click();
        },
        modalIs<NoticeDialog>(), RunLimitMs);

    window.updateCommandStates();  // as the menu does before it opens
    QAction* action = window.commandAction(commandId);
    EXPECT_TRUE(action->isEnabled());
    action->trigger();

    QElapsedTimer clock;
    clock.start();
    while (!noticeAnswer.answered() && !noticeAnswer.timedOut() && clock.elapsed() < RunLimitMs)
        QTest::qWait(5);
    // The notice closes the run; let its last steps finish.
    QTest::qWait(20);
    return result;
}

constexpr int Passcode = 0x1D2E;

class GuiWholeRun : public testing::TestWithParam<std::tuple<SampleCase, Transport>> {
protected:
    ~GuiWholeRun() override { QDir::setCurrent(startFolder_); }

    const QString startFolder_ = QDir::currentPath();
    test::TempDir temp_;
};

TEST_P(GuiWholeRun, UpdateVerifyAndMismatchThroughTheMenu)
{
    const auto& [sample, transport] = GetParam();
    std::string whyNot;
    Settings settings;
    std::unique_ptr<SimulatedRadio> radio;
    if (transport == Transport::Pty) {
        radio = SimulatedRadio::onPty(sample.simArgs, temp_.path(), whyNot, sample.flashBase);
        if (radio) settings.comPort = radio->device();
    } else if (const test::NetNamespace* ns = sharedNamespace(whyNot)) {
        settings.serialActive = false;
        settings.ethernetActive = true;
        settings.ipAddress = ns->insideAddress();
        settings.udpPort = freeUdpPort();
        settings.passcode = Passcode;
        radio = SimulatedRadio::onUdp(ns->name(), ns->insideAddress(), settings.udpPort, Passcode,
                                      sample.simArgs, temp_.path(), whyNot, sample.flashBase);
    }
    if (!radio) GTEST_SKIP() << whyNot;

    // The update files live in a folder of their own: comms.txt must appear
    // beside them, not in the working directory the program started in.
    const std::string updates = temp_.file("updates");
    std::filesystem::create_directory(updates);
    const std::string file = copySample(sample.file, updates);
    const std::string other = makeOtherFile(sample, updates, whyNot);
    ASSERT_FALSE(other.empty()) << whyNot;
    const std::string comms = updates + "/comms.txt";

    const std::string ini = temp_.file("update.ini");
    ASSERT_EQ(saveSettings(settings, 0, ini), 0);

    QtEventLoop loop;
    GuiProgram program(loop, ini);
    MainWindow& window = program.window();
    window.show();
    ASSERT_EQ(program.settings().comPort, settings.comPort);
    ASSERT_EQ(program.settings().ethernetActive, settings.ethernetActive);
    ASSERT_EQ(program.run().ignoreErrors, 0);

    // Update.
    const MenuRun update = runFromMenu(window, gui::UpdateCommand, file, sample.needsSlot);
    EXPECT_TRUE(update.fileTyped);
    EXPECT_EQ(update.slotAsked, sample.needsSlot);
    ASSERT_EQ(update.notice, Notice::UpdateDone) << window.logText() << test::readFile(comms);
    const std::string updateLog = window.logText();
    EXPECT_NE(updateLog.find(" Please be patient while your radio is being updated."), std::string::npos)
        << updateLog;
    EXPECT_NE(updateLog.find(" Flash Rom Update File - " + file), std::string::npos) << updateLog;
    EXPECT_NE(updateLog.find("total data lines in file."), std::string::npos) << updateLog;
    EXPECT_NE(updateLog.find(" End Of Code Processing, Please Standby!"), std::string::npos) << updateLog;
    EXPECT_NE(updateLog.find(" Close Communications Port"), std::string::npos) << updateLog;
    // The window's own account of the run, after the notice.
    const std::string lines = withThousands(program.run().totalDataLines) + " lines, ";
    EXPECT_NE(updateLog.find(" Result: update succeeded, " + lines), std::string::npos) << updateLog;
    EXPECT_EQ(window.statusPaneText(1).toStdString(), sample.radioLine);
    EXPECT_EQ(window.statusPaneText(2).toStdString(), "Program Flash");
    EXPECT_FALSE(window.showPicture());
    EXPECT_EQ(program.run().busy, 0);
    const std::string updateTrace = test::readFile(comms);
    EXPECT_EQ(updateTrace.rfind("Log File Begin", 0), 0u) << updateTrace;
    EXPECT_NE(updateTrace.find("[[END OF ACTION FailureFlag=0 Total Errors=0]]"), std::string::npos)
        << updateTrace;
    // Choosing the file moved the working directory to its folder.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(updates));

    // Verify of the same file.
    const MenuRun verify = runFromMenu(window, gui::VerifyCommand, file, sample.needsSlot);
    EXPECT_EQ(verify.notice, Notice::VerifyDone) << window.logText() << test::readFile(comms);
    EXPECT_NE(window.logText().find(" Please be patient while your radio is being verified."),
              std::string::npos)
        << window.logText();
    // Verify shows its mode only until the version query has gone out.
    EXPECT_EQ(window.statusPaneText(2).toStdString(), "");
    EXPECT_NE(window.logText().find(" Result: verify succeeded, " + lines), std::string::npos)
        << window.logText();

    // Verify of other data for the same model.
    const MenuRun mismatch = runFromMenu(window, gui::VerifyCommand, other, sample.needsSlot);
    const std::string mismatchTrace = test::readFile(comms);

    ASSERT_TRUE(radio->stop().has_value());
    if (sample.mismatchReported) {
        EXPECT_EQ(mismatch.notice, Notice::VerifyMismatch) << window.logText() << mismatchTrace;
        EXPECT_NE(mismatchTrace.find("FailureFlag=1"), std::string::npos) << mismatchTrace;
        EXPECT_NE(
            window.logText().find(" Result: verify failed: the radio's flash does not match the file, "),
            std::string::npos)
            << window.logText();
        EXPECT_EQ(mismatchTrace.find("Result:"), std::string::npos);
    } else {
        EXPECT_EQ(mismatch.notice, Notice::VerifyDone) << window.logText() << mismatchTrace;
        EXPECT_GT(mismatchedRecords(radio->diagnostics()), 0) << radio->diagnostics();
    }

    // The verifies read the flash and left it as the update wrote it.
    EXPECT_EQ(flashDifference(expectedFlash(file, sample.needsSlot), radio->flashImage(), radio->flashBase()),
              "");
}

INSTANTIATE_TEST_SUITE_P(EverySample, GuiWholeRun,
                         testing::Combine(testing::ValuesIn(sampleCases()),
                                          testing::Values(Transport::Pty, Transport::Udp)),
                         [](const auto& info) {
                             return testNameOf(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Transport::Pty ? "_Pty" : "_Udp");
                         });

// SIGTERM while the slot question is open: the program's stop ends the
// trace, the question comes back cancelled, and its cancel ("P0") is not
// sent: the radio hears the version query and nothing after it.
TEST(GuiSignal, TermWhileTheSlotQuestionIsOpenSendsNothingMore)
{
    test::TempDir temp;
    const QString startFolder = QDir::currentPath();
    std::string whyNot;
    auto radio = SimulatedRadio::onPty({"--model", "720", "--slots"}, temp.path(), whyNot);
    if (!radio) GTEST_SKIP() << whyNot;
    const std::string updates = temp.file("updates");
    std::filesystem::create_directory(updates);
    const std::string file = copySample("720-slots.ruf", updates);
    Settings settings;
    settings.comPort = radio->device();
    const std::string ini = temp.file("update.ini");
    ASSERT_EQ(saveSettings(settings, 0, ini), 0);

    QtEventLoop loop;
    GuiProgram program(loop, ini);
    gui::SignalCatcher catcher([&program](int signalNumber) { program.stopForSignal(signalNumber); });
    ASSERT_TRUE(catcher.catching());
    MainWindow& window = program.window();
    window.show();

    ModalAnswer fileAnswer(
        [&](QWidget* modal) {
            auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->selectAll();
            name->insert(QString::fromStdString(file));
            QTest::keyClick(name, Qt::Key_Return);
        },
        modalIs<QFileDialog>(), RunLimitMs);
    bool asked = false;
    ModalAnswer slotAnswer(
        [&](QWidget*) {
            asked = true;
            ::raise(SIGTERM);  // the operator is still choosing
        },
        modalIs<PersonalityDialog>(), RunLimitMs);
    window.commandAction(gui::UpdateCommand)->trigger();
    QElapsedTimer clock;
    clock.start();
    while ((!asked || QApplication::activeModalWidget() != nullptr) && clock.elapsed() < RunLimitMs)
        QTest::qWait(5);
    ASSERT_TRUE(asked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::qWait(300);  // time for anything still to be written to reach the radio

    ASSERT_TRUE(radio->stop().has_value());
    const std::string stats = radio->diagnostics();
    EXPECT_NE(stats.find("frames received   1 "), std::string::npos) << stats;
    const std::string trace = test::readFile(updates + "/comms.txt");
    const std::string last = "[[RUN STOPPED stopped by signal 15 (Terminated)]]\r\n";
    ASSERT_GE(trace.size(), last.size()) << trace;
    EXPECT_EQ(trace.substr(trace.size() - last.size()), last) << trace;
    EXPECT_EQ(trace.find("50 30 0d"), std::string::npos) << trace;
    QDir::setCurrent(startFolder);
}

}  // namespace
}  // namespace orvane::e2e
