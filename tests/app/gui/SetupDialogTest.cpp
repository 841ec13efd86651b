/*
 * Tests SetupDialog by driving its controls as an operator would, using QTest mouse clicks, typed
 * text and key presses. After OK or Cancel, each test checks what the dialog left in the Settings
 * and in the stop-on-errors flag it was given. The fixture builds the dialog from its own
 * settings, flag and a SystemRoots that points port discovery at missing or temporary folders, so
 * the port list is predictable. TestDialog records warning texts in place of boxes; tests that
 * need the real boxes use the plain dialog with WarningBoxes, which reads and answers them.
 * Parameterised suites cover UDP port texts, stored port names and paths, numbers read from
 * update.ini, and desktop fonts and palettes.
 */
#include "app/gui/SetupDialog.h"
#include "app/gui/DialogUnits.h"
#include "app/settings/SettingsFile.h"
#include "support/ModalAnswer.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using orvane::Settings;
using orvane::SetupDialog;

namespace {

// Records the warnings instead of showing modal boxes.
class TestDialog : public SetupDialog {
public:
    using SetupDialog::SetupDialog;
    // Each text the dialog would have shown in a warning box, in order. A refused OK is expected
    // to add exactly one.
    std::vector<QString> warnings;

protected:
    // Called by the dialog in place of a modal box, so no test waits for an operator.
    void showWarning(const QString& text) override { warnings.push_back(text); }
};

// A text as the control shows it: the '&' before a key letter is not drawn.
QString shown(const QString& text) { return QString(text).remove(QLatin1Char('&')); }

// Answers the warning boxes the dialog shows, as an operator would, and
// counts them: the first is answered by a ModalAnswer, any further one is
// counted and closed at once so that no test hangs on it.
class WarningBoxes : public QObject {
public:
    // The ModalAnswer reads the first box's text and colours and accepts it. The application-wide
    // filter installed below sees every box that is shown, so any further box is counted too.
    WarningBoxes()
        : answer_(
              [this](QWidget* widget) {
                  auto* box = qobject_cast<QMessageBox*>(widget);
                  texts.push_back(box->text());
                  boxText = box->palette().color(QPalette::WindowText);
                  boxBackground = box->palette().color(QPalette::Window);
                  box->accept();
              },
              [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; })
    {
        qApp->installEventFilter(this);
    }
    // Removes the filter so later events are not passed to a destroyed object.
    ~WarningBoxes() override { qApp->removeEventFilter(this); }

    int shown = 0;
    std::vector<QString> texts;
    QColor boxText;
    QColor boxBackground;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        // The first box is left to the ModalAnswer. A second or later one is rejected from a
        // zero-delay timer, which runs inside the box's own loop, so an unexpected extra warning
        // shows up in the count instead of blocking the test.
        if (box != nullptr && event->type() == QEvent::Show && ++shown > 1)
            QTimer::singleShot(0, box, [box] { box->reject(); });
        // Returning false lets every box show normally.
        return false;
    }

private:
    orvane::test::ModalAnswer answer_;
};

class SetupDialogTest : public testing::Test {
protected:
    void open() { openWith<TestDialog>(); }
    // The dialog as the program has it, whose warnings are real boxes.
    void openShowingBoxes() { openWith<SetupDialog>(); }
    template <typename Dialog>
    void openWith()
    {
        // Replaces any earlier dialog, so a test can open one again after OK or Cancel. The dialog
        // is given the fixture's settings and flag, which the checks then read.
        dialog = std::make_unique<Dialog>(settings, ignoreErrors, nullptr, roots);
        dialog->show();
        // Exposure and activation let focus and key events reach the dialog. Activation is not
        // asserted here; tests that rely on Tab or key letters assert it themselves.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog.get());
    }
    template <typename T>
    T* control(const char* name)
    {
        // A missing control is reported under its name, and nullptr is returned so the test can go
        // on to report more.
        T* found = dialog->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* field(const char* name) { return control<QLineEdit>(name); }
    void click(const char* name)
    {
        QAbstractButton* button = control<QAbstractButton>(name);
        // A check box reacts only to clicks on its box or its text.
        const QPoint at =
            qobject_cast<QCheckBox*>(button) ? QPoint(4, button->height() / 2) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
    }
    void type(const char* name, const QString& text)
    {
        QLineEdit* edit = field(name);
        // Selecting and deleting clears the old text; each character is then typed as a key press,
        // as an operator would type it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        // Catches a field that refused some of the typed characters.
        ASSERT_EQ(edit->text(), text);
    }

    // Field order: comPort, ipAddress, udpPort, passcode, serialActive, ethernetActive, as
    // OpensWithTheSettings reads them back.
    Settings settings{"COM1", "192.168.1.123", 49152, 0, true, false};
    // 1 opens the stop-on-errors box unticked; of the flags tested, only 0 opens it ticked.
    int ignoreErrors = 1;
    // A machine without serial devices, so the list is COM1..COM15 alone.
    orvane::SystemRoots roots{"/nonexistent/sys", "/nonexistent/dev", "/nonexistent/proc"};
    // Owns the open dialog; opening again destroys the previous one.
    std::unique_ptr<SetupDialog> dialog;
    // The warnings a TestDialog recorded.
    const std::vector<QString>& warnings() const { return static_cast<TestDialog*>(dialog.get())->warnings; }
};

TEST_F(SetupDialogTest, OpensWithTheSettings)
{
    settings = {"com3", "10.0.0.2", 1234, -5, false, true};  // passcode out of range from the file
    ignoreErrors = 1;
    open();
    EXPECT_EQ(dialog->windowTitle(), "Setup Communications");
    // The dialog sets a fixed grey and black palette of its own, whatever the desktop uses.
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(dialog->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(control<QComboBox>("portList")->count(), 15);
    EXPECT_EQ(control<QComboBox>("portList")->itemText(14), "COM15");
    // The stored lowercase com3 selects the list's uppercase entry.
    EXPECT_EQ(control<QComboBox>("portList")->currentText(), "COM3");
    EXPECT_FALSE(control<QCheckBox>("stopOnErrorsBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("serialPortBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("ethernetBox")->isChecked());
    EXPECT_EQ(field("ipAddressField")->text(), "10.0.0.2");
    EXPECT_EQ(field("udpPortField")->text(), "1234");
    EXPECT_EQ(field("passcodeField")->text(), "-5");  // as read
}

TEST_F(SetupDialogTest, EveryControlLiesInsideTheDialog)
{
    open();
    const QRect inside = dialog->rect();
    int labels = 0;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(inside.contains(child->geometry())) << child->objectName().toStdString();
        if (qobject_cast<QLabel*>(child)) ++labels;
    }
    // Seven labels: the serial prompt, three field names and three examples, all placed in the
    // next test.
    EXPECT_EQ(labels, 7);
    EXPECT_GT(dialog->width(), dialog->height());
}

TEST_F(SetupDialogTest, EveryControlSitsWhereItsDialogUnitsPutIt)
{
    open();
    EXPECT_EQ(dialog->font().pointSize(), 8);
    const orvane::gui::DialogUnits units(dialog->font());
    // The dialog is 246 by 180 dialog units, converted with the dialog's own font; the 8 point
    // size is checked first because the conversion depends on it.
    EXPECT_EQ(dialog->size(), units.size(246, 180));

    struct Placed {
        const char* name;
        int x, y, width, height;
    };
    // x, y, width and height in dialog units; each must convert to the widget's exact pixel
    // geometry.
    const Placed controls[] = {
        {"okButton", 42, 159, 50, 14},        {"cancelButton", 127, 159, 50, 14},
        {"stopOnErrorsBox", 159, 41, 67, 10}, {"serialPortBox", 16, 18, 61, 10},
        {"ethernetBox", 13, 71, 61, 10},      {"ipAddressField", 159, 70, 70, 13},
        {"udpPortField", 159, 100, 70, 13},   {"passcodeField", 158, 131, 70, 13},
    };
    for (const Placed& c : controls) {
        const QWidget* widget = control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), units.rect(c.x, c.y, c.width, c.height)) << c.name;
    }
    const std::map<std::string, QString> buttonTexts = {
        {"okButton", "OK"},
        {"cancelButton", "Cancel"},
        {"stopOnErrorsBox", "Stop On Errors"},
        {"serialPortBox", "Serial Port"},
        {"ethernetBox", "Ethernet"},
    };
    for (const auto& [name, text] : buttonTexts)
        EXPECT_EQ(shown(control<QAbstractButton>(name.c_str())->text()), text) << name;
    // The port list's 42 units of height are its height with the list
    // dropped; closed, it is as high as its text needs.
    const QWidget* list = control<QWidget>("portList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->pos(), units.point(157, 23));
    EXPECT_EQ(list->width(), units.x(71));
    EXPECT_LT(list->height(), units.y(42));

    const Placed texts[] = {
        {"Select the serial communications port that you want to use.", 83, 18, 68, 35},
        {"IP Address of radio", 77, 71, 70, 12},
        {"UDP port of radio", 78, 100, 70, 12},
        {"Passcode of radio", 76, 134, 70, 12},
        {"Example: 192.168.1.10", 159, 84, 80, 12},
        {"Example: 49220", 159, 116, 80, 12},
        {"Example: 12345", 159, 145, 80, 12},
    };
    for (const Placed& t : texts) {
        const QLabel* label = nullptr;
        // Labels are matched by their shown text; if two matched, the last found would be used.
        for (const QLabel* candidate : dialog->findChildren<QLabel*>())
            if (shown(candidate->text()) == QString::fromLatin1(t.name)) label = candidate;
        ASSERT_NE(label, nullptr) << t.name;
        EXPECT_EQ(label->geometry(), units.rect(t.x, t.y, t.width, t.height)) << t.name;
    }
}

TEST_F(SetupDialogTest, TabGoesTheWayTheDialogReads)
{
    open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));  // keys go to the active window
    control<QWidget>("serialPortBox")->setFocus();
    std::vector<QString> chain;
    // Nine presses from the serial box visit all nine focus stops and wrap back to it.
    for (int press = 0; press < 9; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain.push_back(QApplication::focusWidget()->objectName());
    }
    const std::vector<QString> expected = {"portList",       "stopOnErrorsBox", "ethernetBox",
                                           "ipAddressField", "udpPortField",    "passcodeField",
                                           "okButton",       "cancelButton",    "serialPortBox"};
    EXPECT_EQ(chain, expected);

    // Each stop lies below the one before, or on its line to the right of it.
    for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
        // Checked pairs run from portList to stopOnErrorsBox through okButton to cancelButton. The
        // wrap from Cancel back up to serialPortBox is left out.
        const QRect before = control<QWidget>(chain[i - 1].toLatin1().constData())->geometry();
        const QRect after = control<QWidget>(chain[i].toLatin1().constData())->geometry();
        // Two controls share a line when their centres differ by less than the earlier one's
        // height. For example, ipAddressField at y 70 beside ethernetBox at y 71 is on the same
        // line, and its left edge at 159 lies right of 13.
        const bool sameLine = std::abs(after.center().y() - before.center().y()) < before.height();
        EXPECT_TRUE(sameLine ? after.left() > before.left() : after.top() > before.top())
            << chain[i - 1].toStdString() << " -> " << chain[i].toStdString();
    }
}

TEST_F(SetupDialogTest, EveryKeyLetterIsUniqueAndLeadsToItsControl)
{
    open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));  // key letters work in the active window
    std::set<QChar> letters;
    int marked = 0;
    for (const QWidget* widget : dialog->findChildren<QWidget*>()) {
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
        // A label counts only when it has a buddy, since its key letter moves the focus there;
        // every button counts.
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label != nullptr && label->buddy() != nullptr)
            text = label->text();
        const int at = text.indexOf(QLatin1Char('&'));
        if (at < 0) continue;
        ++marked;
        // The letter after the first '&' is folded to lower case, so 'S' and 's' count as the same
        // letter.
        letters.insert(text.at(at + 1).toLower());
    }
    EXPECT_EQ(marked, 9);  // every control that takes the focus
    // Nine distinct letters among nine marked texts means no two controls share one.
    EXPECT_EQ(letters.size(), 9u);

    const struct {
        Qt::Key key;
        const char* focused;
    } keys[] = {
        {Qt::Key_S, "serialPortBox"}, {Qt::Key_P, "portList"},       {Qt::Key_T, "stopOnErrorsBox"},
        {Qt::Key_E, "ethernetBox"},   {Qt::Key_I, "ipAddressField"}, {Qt::Key_U, "udpPortField"},
        {Qt::Key_A, "passcodeField"},
    };
    for (const auto& k : keys) {
        // Focus starts on OK each time, so a move to the expected control is visible.
        control<QWidget>("okButton")->setFocus();
        QTest::keyClick(dialog.get(), k.key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(k.focused)) << k.focused;
    }
    // A button's key letter presses it the way a click does, after the
    // moment the style shows it pressed.
    QTest::keyClick(dialog.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !dialog->isVisible(); }, 2000));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // A fresh dialog for Alt+O, since Alt+C closed the last one.
    open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !dialog->isVisible(); }, 2000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

struct UdpCase {
    const char* text;
    bool accepted;
    int value;
};

// Names each parameter by its text in test output.
void PrintTo(const UdpCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UdpPortField : public SetupDialogTest, public testing::WithParamInterface<UdpCase> {};

TEST_P(UdpPortField, AcceptsOrRefuses)
{
    const UdpCase& c = GetParam();
    // A passcode different from the typed 4321 shows whether the passcode field was read.
    settings.passcode = 99;
    open();
    type("udpPortField", c.text);
    type("passcodeField", "4321");
    click("okButton");

    if (c.accepted) {
        EXPECT_TRUE(warnings().empty());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        // Acceptance stores both the parsed port and the passcode typed after it.
        EXPECT_EQ(settings.udpPort, c.value);
        EXPECT_EQ(settings.passcode, 4321);
        return;
    }
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(dialog->isVisible());
    QLineEdit* udp = field("udpPortField");
    // The refused field gets the focus with its whole text selected and the cursor at its end, so
    // the next key replaces it.
    EXPECT_EQ(dialog->focusWidget(), udp);
    EXPECT_EQ(udp->selectedText(), udp->text());
    EXPECT_EQ(udp->cursorPosition(), udp->text().size());
    // The passcode after the refused field was not read.
    dialog->reject();
    // After reject, the port keeps the starting 49152 and the passcode keeps 99.
    EXPECT_EQ(settings.udpPort, 49152);
    EXPECT_EQ(settings.passcode, 99);
}

// Accepted: 0 to 65535, surrounding blanks and a leading plus. Refused: above 65535, negative,
// trailing letters, a value beyond 32 bits, and an empty field.
INSTANTIATE_TEST_SUITE_P(Texts, UdpPortField,
                         testing::Values(UdpCase{"65535", true, 65535}, UdpCase{"0", true, 0},
                                         UdpCase{" 49152 ", true, 49152}, UdpCase{"+5", true, 5},
                                         UdpCase{"65536", false, 0}, UdpCase{"-1", false, 0},
                                         UdpCase{"12a", false, 0}, UdpCase{"4294967296", false, 0},
                                         UdpCase{"", false, 0}));

TEST_F(SetupDialogTest, PasscodeIsCheckedAfterTheUdpPort)
{
    settings.passcode = -5;  // out of range from the file
    open();
    // The UDP port 49152 passes, so the only warning is the passcode's. Its field is focused with
    // the file's -5 selected.
    click("okButton");
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(dialog->focusWidget(), field("passcodeField"));
    EXPECT_EQ(field("passcodeField")->selectedText(), "-5");
}

// The box shows the flag as it is (ticked while the answers are checked),
// and OK keeps what the dialog showed: only a changed box changes the flag.
TEST_F(SetupDialogTest, TheBoxShowsTheFlagAndOkKeepsWhatItShowed)
{
    struct Case {
        int before;
        bool ticked;    // as the dialog opens
        bool clickBox;  // the operator changes the box before OK
        int after;
    } const cases[] = {
        {0, true, false, 0}, {1, false, false, 1}, {2, false, false, 2}, {-1, false, false, -1},
        {0, true, true, 1},  {1, false, true, 0},  {2, false, true, 0},
    };
    // Flag 0 opens ticked; 1, 2 and -1 open unticked. Without a click the flag stays as it was,
    // even 2 or -1. A click that clears the box stores 1, and one that ticks it stores 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << (c.clickBox ? ", box clicked" : ""));
        // The flag is set before each open, since the previous case's OK may have changed it.
        ignoreErrors = c.before;
        open();
        EXPECT_EQ(control<QCheckBox>("stopOnErrorsBox")->isChecked(), c.ticked);
        if (c.clickBox) click("stopOnErrorsBox");
        click("okButton");
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(ignoreErrors, c.after);
    }
}

// Ticked twice is as untouched.
TEST_F(SetupDialogTest, BoxChangedAndChangedBackKeepsTheFlag)
{
    ignoreErrors = 2;
    open();
    click("stopOnErrorsBox");
    click("stopOnErrorsBox");
    click("okButton");
    // 2 is kept rather than turned into 1: the flag changes only when the box ends up different
    // from how it opened.
    EXPECT_EQ(ignoreErrors, 2);
}

TEST_F(SetupDialogTest, OkWithTheBoxClearedIgnoresErrors)
{
    ignoreErrors = 0;
    open();
    click("stopOnErrorsBox");
    click("okButton");
    EXPECT_EQ(ignoreErrors, 1);
}

TEST_F(SetupDialogTest, CancelAfterClickingEthernetKeepsTheLinkChoiceOnly)
{
    ignoreErrors = 2;
    open();
    // Ticking Ethernet unticks the serial box; the two link boxes act as a pair.
    click("ethernetBox");
    EXPECT_TRUE(control<QCheckBox>("ethernetBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("serialPortBox")->isChecked());
    type("ipAddressField", "10.9.9.9");
    click("stopOnErrorsBox");
    click("cancelButton");

    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The link choice is written at once, before Cancel; the typed address and the ticked stop box
    // are not.
    EXPECT_TRUE(settings.ethernetActive);
    EXPECT_FALSE(settings.serialActive);
    EXPECT_EQ(settings.ipAddress, "192.168.1.123");  // typed, never read
    EXPECT_EQ(ignoreErrors, 2);
}

TEST_F(SetupDialogTest, EscapeCancels)
{
    open();
    type("udpPortField", "7");
    // Escape from inside a field rejects the dialog, and the typed 7 is never stored.
    QTest::keyClick(field("udpPortField"), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(settings.udpPort, 49152);
    EXPECT_EQ(ignoreErrors, 1);
}

TEST_F(SetupDialogTest, EnterConfirms)
{
    open();
    type("udpPortField", "7");
    // Return inside a field accepts the dialog as OK does, storing the typed port.
    QTest::keyClick(field("udpPortField"), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings.udpPort, 7);

    // Also from the port list's text part, whose name is then read like OK reads it.
    for (const char* typed : {"com9", "ttyUSB0"}) {
        open();
        QComboBox* list = control<QComboBox>("portList");
        list->setFocus();
        list->lineEdit()->setText(typed);
        QTest::keyClick(list, Qt::Key_Return);
        // com9 is stored as COM9 and closes the dialog. ttyUSB0, a bare device name, is refused
        // with one warning and the dialog stays open.
        const bool names = QString::fromLatin1(typed) == "com9";
        EXPECT_EQ(dialog->isVisible(), !names) << typed;
        EXPECT_EQ(warnings().size(), names ? 0u : 1u) << typed;
        if (names) {
            EXPECT_EQ(settings.comPort, "COM9");
        }
    }
}

TEST_F(SetupDialogTest, ClickingALinkBoxPutsTheWorkingValuesBack)
{
    open();
    type("ipAddressField", "10.1.2.3");
    type("udpPortField", "77");
    click("stopOnErrorsBox");
    click("serialPortBox");  // already checked: stays checked

    // The fields go back to the settings' values, dropping what was typed; the stop box goes back
    // to unticked, as flag 1 shows it.
    EXPECT_EQ(field("ipAddressField")->text(), "192.168.1.123");
    EXPECT_EQ(field("udpPortField")->text(), "49152");
    EXPECT_FALSE(control<QCheckBox>("stopOnErrorsBox")->isChecked());  // as the flag 1 showed it
    EXPECT_TRUE(control<QCheckBox>("serialPortBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("ethernetBox")->isChecked());
}

TEST_F(SetupDialogTest, RefusedOkKeepsWhatWasReadBeforeEvenOnCancel)
{
    open();
    click("ethernetBox");
    type("ipAddressField", "10.1.2.3");
    click("stopOnErrorsBox");
    type("udpPortField", "abc");
    type("passcodeField", "77");
    // OK is refused at the UDP port, but the address, link choice and stop box read before that
    // point are kept as working values.
    click("okButton");
    ASSERT_EQ(warnings().size(), 1u);

    // The link boxes show the working values again, including the address
    // and the box read by the refused OK (the flag 1 opened it unticked).
    click("ethernetBox");
    EXPECT_EQ(field("ipAddressField")->text(), "10.1.2.3");
    EXPECT_TRUE(control<QCheckBox>("stopOnErrorsBox")->isChecked());

    click("cancelButton");
    // Cancel leaves in settings what the refused OK had read. The UDP port and passcode, at or
    // after the refused field, keep their starting values.
    EXPECT_EQ(settings.ipAddress, "10.1.2.3");
    EXPECT_TRUE(settings.ethernetActive);
    EXPECT_EQ(settings.udpPort, 49152);
    EXPECT_EQ(settings.passcode, 0);
    EXPECT_EQ(ignoreErrors, 1);  // only OK sets it
}

TEST_F(SetupDialogTest, AddressFieldAcceptsAnything)
{
    open();
    // An empty address is stored as it is, with no warning.
    type("ipAddressField", "");
    click("okButton");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings.ipAddress, "");
}

// The stored name, the entry selected when the dialog opens, and what OK and Cancel each leave
// stored.
struct PortCase {
    const char* stored;
    const char* preselected;
    const char* afterOk;
    const char* afterCancel;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.stored << '"'; }

class PortList : public SetupDialogTest, public testing::WithParamInterface<PortCase> {};

TEST_P(PortList, PreselectsAndStores)
{
    const PortCase& c = GetParam();
    // Each case runs once with OK and once with Cancel, each time from the same stored name.
    for (bool ok : {true, false}) {
        settings.comPort = c.stored;
        open();
        EXPECT_EQ(control<QComboBox>("portList")->currentText(), c.preselected);
        click(ok ? "okButton" : "cancelButton");
        EXPECT_EQ(settings.comPort, ok ? c.afterOk : c.afterCancel);
    }
}

// A name that matches an entry in any case selects it, and OK stores the entry's spelling. Other
// names select COM1, which OK then stores, while Cancel keeps the stored text, even an empty one.
INSTANTIATE_TEST_SUITE_P(Names, PortList,
                         testing::Values(PortCase{"com3", "COM3", "COM3", "com3"},
                                         PortCase{"COM1", "COM1", "COM1", "COM1"},
                                         PortCase{"COM16", "COM1", "COM1", "COM16"},
                                         PortCase{"LPT1", "COM1", "COM1", "LPT1"},
                                         PortCase{"", "COM1", "COM1", ""}));

TEST_F(SetupDialogTest, DevicesPresentAreListedAndTheirPathIsStored)
{
    // A /dev with one adapter node and no sysfs: the node is listed after COM15.
    const orvane::test::TempDir dev;
    orvane::test::writeFile(dev.file("ttyUSB0"), "\n");
    // The sys and proc roots point at missing folders, leaving the temporary /dev as the only
    // place discovery finds a device.
    roots = {dev.file("no-sys"), dev.path(), dev.file("no-proc")};

    settings.comPort = "/dev/orvane-gone";
    open();
    QComboBox* list = control<QComboBox>("portList");
    // 17 entries: the 15 COM names, the adapter's path, and the entry for the stored path that is
    // missing.
    ASSERT_EQ(list->count(), 17);
    EXPECT_EQ(list->itemText(14), "COM15");
    EXPECT_EQ(list->itemText(15), QString::fromStdString(dev.file("ttyUSB0")));
    // A stored path that is not present keeps its entry and stays stored.
    EXPECT_EQ(list->currentText(), "/dev/orvane-gone (not found)");
    click("okButton");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The " (not found)" mark is only shown; OK stores the path without it.
    EXPECT_EQ(settings.comPort, "/dev/orvane-gone");

    open();
    list = control<QComboBox>("portList");
    // Index 15 is the adapter found under the fake /dev, and its full path is stored.
    list->setCurrentIndex(15);
    click("okButton");
    EXPECT_EQ(settings.comPort, dev.file("ttyUSB0"));
}

// The dropped list shows twelve rows, and scrolls to the rest.
TEST_F(SetupDialogTest, DroppedPortListShowsTwelveRows)
{
    open();
    QComboBox* list = control<QComboBox>("portList");
    ASSERT_EQ(list->count(), 15);
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isVisible(); }, 2000));
    QApplication::processEvents();
    const QRect shownRows = view->viewport()->rect();
    // A row counts only when all of it lies inside the viewport, so a half-shown thirteenth row is
    // not counted.
    int whole = 0;
    for (int row = 0; row < list->count(); ++row)
        if (shownRows.contains(view->visualRect(list->model()->index(row, 0)))) ++whole;
    EXPECT_EQ(whole, 12);
    // 15 entries with 12 rows shown needs the scroll bar.
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    list->hidePopup();
}

// The port cases, each with the dialog as the program has it (real warning
// boxes). Paths name a pseudo-terminal the test makes, which discovery does
// not list, links to it and to nothing, and a fake /dev with one adapter:
// {pty}, {link}, {dangling}, {dir} and {dev} stand for them.
struct PortPathCase {
    const char* name;
    const char* stored;
    const char* typed;  // nullptr: the text part is left as the dialog fills it
    // What the list's text part shows when the dialog opens, placeholders expanded.
    const char* shownAtOpening;
    const char* storedOnOk;  // nullptr: OK is refused
};

void PrintTo(const PortPathCase& c, std::ostream* os) { *os << c.name; }

// Typed COM names and existing paths, direct or through a link, are taken. Missing paths, dangling
// links, bare device names, words and an empty text are refused. A missing path that was already
// stored is shown marked and is still kept on OK.
const PortPathCase PortPathCases[] = {
    {"ComEntryTyped", "COM2", "com7", "COM2", "COM7"},
    {"ListedDeviceTyped", "COM2", "{dev}/ttyUSB0", "COM2", "{dev}/ttyUSB0"},
    {"StoredPty", "{pty}", nullptr, "{pty}", "{pty}"},
    {"StoredLinkToPty", "{link}", nullptr, "{link}", "{link}"},
    {"StoredMissingPath", "{dir}/gone", nullptr, "{dir}/gone (not found)", "{dir}/gone"},
    {"StoredDanglingLink", "{dangling}", nullptr, "{dangling} (not found)", "{dangling}"},
    {"PtyTyped", "COM2", "{pty}", "COM2", "{pty}"},
    {"LinkTyped", "COM2", "{link}", "COM2", "{link}"},
    {"MissingPathTyped", "COM2", "{dir}/gone", "COM2", nullptr},
    {"DanglingLinkTyped", "COM2", "{dangling}", "COM2", nullptr},
    {"BareDeviceNameTyped", "COM2", "ttyUSB0", "COM2", nullptr},
    {"WordTyped", "COM2", "foo", "COM2", nullptr},
    {"NothingTyped", "{pty}", "", "{pty}", nullptr},
};

class PortField : public SetupDialogTest, public testing::WithParamInterface<PortPathCase> {
protected:
    void SetUp() override
    {
        // Without a pseudo-terminal the case is skipped rather than failed.
        if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
        // {link} is dir/radio, pointing at the pty. {dangling} points at dir/gone, which is never
        // created.
        std::filesystem::create_symlink(pty.slavePath(), dir.file("radio"));
        std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
        orvane::test::writeFile(dev.file("ttyUSB0"), "\n");
        roots = {dev.file("no-sys"), dev.path(), dev.file("no-proc")};
    }
    std::string expand(std::string text) const
    {
        const std::pair<std::string, std::string> names[] = {
            {"{pty}", pty.slavePath()}, {"{link}", dir.file("radio")}, {"{dangling}", dir.file("dangling")},
            {"{dir}", dir.path()},      {"{dev}", dev.path()},
        };
        for (const auto& [name, path] : names)
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, name.size(), path);
        return text;
    }

    // Built with the fixture, before SetUp runs, so SetUp can read its failure text.
    orvane::testing::PtyPair pty;
    orvane::test::TempDir dir;
    orvane::test::TempDir dev;
};

TEST_P(PortField, IsListedTakenOrRefusedWithOneWarning)
{
    const PortPathCase& c = GetParam();
    settings.comPort = expand(c.stored);
    openShowingBoxes();
    QComboBox* list = control<QComboBox>("portList");
    EXPECT_EQ(list->currentText().toStdString(), expand(c.shownAtOpening));
    // The text part is set directly rather than typed key by key.
    if (c.typed != nullptr) list->lineEdit()->setText(QString::fromStdString(expand(c.typed)));

    // Made just before OK, so only the box that OK raises is counted.
    WarningBoxes boxes;
    click("okButton");
    if (c.storedOnOk != nullptr) {
        EXPECT_EQ(boxes.shown, 0);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(settings.comPort, expand(c.storedOnOk));
        return;
    }
    ASSERT_EQ(boxes.shown, 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // An empty typed text gives nothing to look for in the warning.
    if (!QString::fromLatin1(c.typed).isEmpty()) {
        EXPECT_TRUE(boxes.texts[0].contains(QString::fromStdString(expand(c.typed))))
            << boxes.texts[0].toStdString();
    }
    EXPECT_TRUE(boxes.texts[0].contains("/dev/ttyUSB0")) << "says what a port name looks like";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), list);
    // The refused text stays in the text part, wholly selected, for the operator to type over.
    EXPECT_EQ(list->lineEdit()->selectedText(), list->currentText());
    // The operator leaves: the port stored before stays, and nothing typed went in.
    click("cancelButton");
    EXPECT_EQ(settings.comPort, expand(c.stored));
}

// Cases are named by their name field in test output.
INSTANTIATE_TEST_SUITE_P(Cases, PortField, testing::ValuesIn(PortPathCases),
                         [](const testing::TestParamInfo<PortPathCase>& info) { return info.param.name; });

// Numbers out of range in update.ini, loaded as the program loads them.
struct FileNumberCase {
    const char* name;
    const char* udpPort;  // as the file has them
    const char* passcode;
    const char* udpShown;
    const char* passcodeShown;
    // The field focused after the first refused OK, and the warning text expected for it.
    const char* refusedField;
    const char* warning;
};

void PrintTo(const FileNumberCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* OutOfRange = "Please enter a number from 0 to 65535.";
constexpr const char* NotANumber = "Please enter a whole number from 0 to 65535, without a sign.";

class NumbersFromTheFile : public SetupDialogTest, public testing::WithParamInterface<FileNumberCase> {};

TEST_P(NumbersFromTheFile, AreShownAsReadAndRefusedLikeTypedOnes)
{
    const FileNumberCase& c = GetParam();
    const orvane::test::TempDir dir;
    // The file holds only the Ethernet section's two numbers, with CRLF line ends.
    const std::string ini = dir.write("update.ini", std::string("[ETHERNET INTERFACE]\r\nUDP PORT=") +
                                                        c.udpPort + "\r\nPASSCODE=" + c.passcode + "\r\n");
    (void)orvane::loadSettings(settings, ignoreErrors, ini);
    // Kept so the dialog can be reopened later on the numbers as read.
    const Settings fromFile = settings;
    openShowingBoxes();
    EXPECT_EQ(field("udpPortField")->text(), c.udpShown);
    EXPECT_EQ(field("passcodeField")->text(), c.passcodeShown);

    {
        WarningBoxes boxes;
        click("okButton");
        ASSERT_EQ(boxes.shown, 1);
        ASSERT_EQ(boxes.texts.size(), 1u);
        // Only one warning even when both numbers are wrong: the UDP port is checked first, and OK
        // stops there.
        EXPECT_EQ(boxes.texts[0], c.warning);
    }
    EXPECT_TRUE(dialog->isVisible());
    QLineEdit* refused = field(c.refusedField);
    EXPECT_EQ(dialog->focusWidget(), refused);
    EXPECT_EQ(refused->selectedText(), refused->text());

    // Put right, both fields pass and the link gets numbers it can use.
    type("udpPortField", "49220");
    type("passcodeField", "12345");
    {
        WarningBoxes boxes;
        click("okButton");
        EXPECT_EQ(boxes.shown, 0);
    }
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings.udpPort, 49220);
    EXPECT_EQ(settings.passcode, 12345);

    // Left as they are, they stay as read: the link refuses them at open,
    // saying why, rather than using another number.
    settings = fromFile;
    openShowingBoxes();
    click("cancelButton");
    EXPECT_EQ(settings.udpPort, fromFile.udpPort);
    EXPECT_EQ(settings.passcode, fromFile.passcode);
}

// Negative values get the no-sign text; values above 65535 get the range text. 4295016448 is
// expected to show as 2147483647, the largest 32-bit int, and is still refused as out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumbersFromTheFile,
    testing::Values(
        FileNumberCase{"UdpPortAbove16Bits", "70000", "0", "70000", "0", "udpPortField", OutOfRange},
        FileNumberCase{"NegativeUdpPort", "-1", "0", "-1", "0", "udpPortField", NotANumber},
        // 2^32 + 49152: a 32-bit wrap on the way would make it a valid port.
        FileNumberCase{"UdpPortBeyond32Bits", "4295016448", "0", "2147483647", "0", "udpPortField",
                       OutOfRange},
        FileNumberCase{"PasscodeAbove16Bits", "49152", "70000", "49152", "70000", "passcodeField",
                       OutOfRange},
        FileNumberCase{"NegativePasscode", "49152", "-5", "49152", "-5", "passcodeField", NotANumber},
        FileNumberCase{"BothOutOfRange", "70000", "-5", "70000", "-5", "udpPortField", OutOfRange}),
    [](const testing::TestParamInfo<FileNumberCase>& info) { return info.param.name; });

TEST_F(SetupDialogTest, LongPathAndAddressAreShownFromTheirStart)
{
    const orvane::test::TempDir dir;
    const std::string longName = "usb-Maker_Serial_Converter_Model_1234_SN0123456789ABCDEF-if00-port0";
    orvane::test::writeFile(dir.file(longName), "");
    // A second long file, picked from the list later in the test.
    orvane::test::writeFile(dir.file("b-" + longName), "");
    settings.comPort = dir.file(longName);
    settings.ipAddress = "radio-station-42.maintenance.example-district.internal";
    openShowingBoxes();

    QComboBox* list = control<QComboBox>("portList");
    QLineEdit* address = field("ipAddressField");
    // Both texts must be wider than their fields, or the checks below would prove nothing.
    ASSERT_GT(list->lineEdit()->fontMetrics().horizontalAdvance(list->currentText()),
              list->lineEdit()->width());
    ASSERT_GT(address->fontMetrics().horizontalAdvance(address->text()), address->width());
    const auto showsItsStart = [](QLineEdit* edit) {
        (void)edit->grab();  // lays the text out as a paint does
        // Shows its start: the cursor is at 0 and is drawn within two average character widths of
        // the left edge, so the text is not scrolled.
        return edit->cursorPosition() == 0 && edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() <
                                                  edit->fontMetrics().averageCharWidth() * 2;
    };
    EXPECT_TRUE(showsItsStart(list->lineEdit()));
    EXPECT_TRUE(showsItsStart(address));

    // Another long entry picked from the list is shown from its start too.
    list->addItem(QString::fromStdString(dir.file("b-" + longName)));
    list->setCurrentIndex(list->count() - 1);
    EXPECT_TRUE(showsItsStart(list->lineEdit()));
    // So is the address again after a link box put the working values back.
    address->setCursorPosition(address->text().size());
    click("ethernetBox");
    EXPECT_TRUE(showsItsStart(address));
}

// The look under the desktop fonts and palettes the dialog meets: every
// text whole and readable, no control over another. Run at scale 1 and
// (a ctest entry of its own) at QT_SCALE_FACTOR=2.
struct Look {
    const char* name;
    const char* family;  // nullptr: the application's own font
    bool dark;
};

void PrintTo(const Look& l, std::ostream* os) { *os << l.name; }

// Contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each channel is linearised and weighted 0.2126, 0.7152 and 0.0722.
    // Adding 0.05 keeps the ratio finite for black; black on white gives 1.05 / 0.05 = 21.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    // The lighter value goes over the darker, so the order of a and b does not matter.
    return la > lb ? la / lb : lb / la;
}

class SetupDialogLook : public SetupDialogTest, public testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        // A 10 point font of the named family and a dark palette are set application-wide before
        // the dialog is made.
        if (GetParam().family != nullptr) QApplication::setFont(QFont(GetParam().family, 10));
        if (GetParam().dark) QApplication::setPalette(QPalette(QColor(53, 53, 53), QColor(45, 45, 45)));
    }
    void TearDown() override
    {
        // Restores the font and palette captured when the fixture was built, so later tests see
        // the defaults again.
        QApplication::setFont(font_);
        QApplication::setPalette(palette_);
    }

private:
    // Captured at construction, before SetUp changes them.
    QFont font_ = QApplication::font();
    QPalette palette_ = QApplication::palette();
};

TEST_P(SetupDialogLook, EveryTextIsWholeAndReadable)
{
    openShowingBoxes();
    const QList<QWidget*> controls = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* control : controls) {
        const std::string name =
            control->objectName().isEmpty() ? "label" : control->objectName().toStdString();
        const QRect at = control->geometry();
        EXPECT_TRUE(dialog->rect().contains(at)) << name;
        // No two direct children of the dialog may overlap.
        for (const QWidget* other : controls)
            if (other != control) {
                EXPECT_FALSE(at.intersects(other->geometry()))
                    << name << " over " << other->objectName().toStdString();
            }

        const QPalette& colours = control->palette();
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            const QString text = shown(label->text());
            // Words are not broken: the longest one must fit the width.
            const QRect needed =
                label->fontMetrics().boundingRect(QRect(0, 0, at.width(), 10000), Qt::TextWordWrap, text);
            EXPECT_LE(needed.width(), at.width()) << text.toStdString();
            EXPECT_LE(needed.height(), at.height()) << text.toStdString();
            // 4.5 is the minimum ratio held for body text throughout this test.
            EXPECT_GE(contrast(colours.color(QPalette::WindowText), colours.color(QPalette::Window)), 4.5)
                << name;
        } else if (qobject_cast<const QAbstractButton*>(control) != nullptr) {
            // A button or check box at least as wide as its size hint shows its text uncut.
            EXPECT_LE(control->sizeHint().width(), at.width()) << name;
            EXPECT_LE(control->fontMetrics().height(), at.height()) << name;
            EXPECT_GE(contrast(colours.color(QPalette::ButtonText), colours.color(QPalette::Button)), 4.5)
                << name;
            EXPECT_GE(contrast(colours.color(QPalette::WindowText), colours.color(QPalette::Window)), 4.5)
                << name;
        } else if (qobject_cast<const QLineEdit*>(control) != nullptr) {
            // A line edit must be at least as tall as its minimum size hint.
            EXPECT_LE(control->minimumSizeHint().height(), at.height()) << name;
            EXPECT_GE(contrast(colours.color(QPalette::Text), colours.color(QPalette::Base)), 4.5) << name;
        }
    }
    const QComboBox* list = control<QComboBox>("portList");
    EXPECT_GE(contrast(list->palette().color(QPalette::ButtonText), list->palette().color(QPalette::Button)),
              4.5);
    EXPECT_GE(contrast(list->palette().color(QPalette::Text), list->palette().color(QPalette::Base)), 4.5);
    const QPalette& dropped = list->view()->palette();
    // The dropped list's palette is checked apart from the closed box's.
    EXPECT_GE(contrast(dropped.color(QPalette::Text), dropped.color(QPalette::Base)), 4.5);
    // The selection keeps the style's colour, held to the lower mark for
    // marked items rather than body text.
    EXPECT_GE(contrast(dropped.color(QPalette::HighlightedText), dropped.color(QPalette::Highlight)), 3.0);

    // The warning box looks like the dialog.
    type("udpPortField", "x");
    // "x" is not a number, so OK raises one real box, whose colours WarningBoxes recorded.
    WarningBoxes boxes;
    click("okButton");
    ASSERT_EQ(boxes.shown, 1);
    EXPECT_GE(contrast(boxes.boxText, boxes.boxBackground), 4.5);
}

INSTANTIATE_TEST_SUITE_P(Fonts, SetupDialogLook,
                         testing::Values(Look{"DesktopFont", nullptr, false},
                                         Look{"DarkDesktop", nullptr, true},
                                         Look{"WideMonospacedFont", "DejaVu Sans Mono", false},
                                         Look{"SerifFontOnDarkDesktop", "DejaVu Serif", true}),
                         [](const testing::TestParamInfo<Look>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the tests run without a display unless the environment names
    // another. It must be set before the QApplication is made.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // One QApplication serves the whole run and exists before any test creates a widget.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
