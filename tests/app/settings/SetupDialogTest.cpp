/*
 * Drives SetupDialog with Qt's test helpers on an offscreen display. A fixture opens a TestDialog
 * over its own Settings and ignoreErrors; tests then click and type into controls found by object
 * name and check what the dialog wrote back. OK checks the UDP port first and then the passcode,
 * raises one warning and focuses the first refused field. Cancel and Escape keep earlier values,
 * apart from link choices and fields a refused OK already read. Other tests pin the layout in
 * dialog units, the tab order, the port list built from device roots, and how a typed port is
 * stored.
 */
#include "app/settings/SetupDialog.h"
#include "app/gui/DialogUnits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using orvane::Settings;
using orvane::SetupDialog;

namespace {

// Records the warnings instead of showing modal boxes.
class TestDialog : public SetupDialog {
public:
    using SetupDialog::SetupDialog;
    // Each showWarning call appends here, so a test can count the warnings a refused OK raised
    // without a modal box blocking it.
    std::vector<QString> warnings;

protected:
    void showWarning(const QString& text) override { warnings.push_back(text); }
};

class SetupDialogTest : public testing::Test {
protected:
    void open()
    {
        // The tests read settings and ignoreErrors after clicking, so the dialog writes its
        // results into these fixture members. noDevices limits the port list to the fixed entries,
        // and reassigning dialog destroys any previous one.
        dialog = std::make_unique<TestDialog>(settings, ignoreErrors, nullptr, noDevices);
        dialog->show();
        // Mouse and key events need an exposed window; activation is requested and waited for, but
        // its result is not asserted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog.get());
    }
    template <typename T>
    T* control(const char* name)
    {
        // A missing control records a failure that names it and returns nullptr, so the test
        // carries on.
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
        // For a check box the click lands 4 pixels from its left edge at half height, over the box
        // itself; other buttons are clicked at their centre.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
    }
    void type(const char* name, const QString& text)
    {
        QLineEdit* edit = field(name);
        // Selecting all and pressing Delete clears the field as a user would, so the field's own
        // key handling applies; the assertion stops the test if the typed characters did not all
        // arrive.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        ASSERT_EQ(edit->text(), text);
    }

    // These values match the default file. The stop-on-errors box opens checked whatever
    // ignoreErrors holds: 0, 1 and 2 are all shown below.
    Settings settings{"COM1", "192.168.1.123", 49152, 0, true, false};
    int ignoreErrors = 1;
    // A machine without serial devices, so the list is COM1..COM15 alone.
    orvane::SystemRoots noDevices{"/nonexistent/sys", "/nonexistent/dev", "/nonexistent/proc"};
    std::unique_ptr<TestDialog> dialog;
};

TEST_F(SetupDialogTest, OpensWithTheSettingsAndStopOnErrorsChecked)
{
    // com3 must preselect the list entry COM3. Passcode -5 is shown as 4294967291, its 32-bit
    // unsigned reading (2^32 - 5).
    settings = {"com3", "10.0.0.2", 1234, -5, false, true};
    ignoreErrors = 1;
    open();
    EXPECT_EQ(dialog->windowTitle(), "Setup Communications");
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(dialog->palette().color(QPalette::WindowText), QColor(Qt::black));
    // 15 entries, COM1 to COM15, because noDevices adds no device nodes.
    EXPECT_EQ(control<QComboBox>("portList")->count(), 15);
    EXPECT_EQ(control<QComboBox>("portList")->itemText(14), "COM15");
    EXPECT_EQ(control<QComboBox>("portList")->currentText(), "COM3");
    EXPECT_TRUE(control<QCheckBox>("stopOnErrorsBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("serialPortBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("ethernetBox")->isChecked());
    EXPECT_EQ(field("ipAddressField")->text(), "10.0.0.2");
    EXPECT_EQ(field("udpPortField")->text(), "1234");
    EXPECT_EQ(field("passcodeField")->text(), "4294967291");  // shown unsigned
}

// Only direct children are checked. The seven labels are the serial hint, three field names and
// three examples.
TEST_F(SetupDialogTest, EveryControlLiesInsideTheDialog)
{
    open();
    const QRect inside = dialog->rect();
    int labels = 0;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(inside.contains(child->geometry())) << child->objectName().toStdString();
        if (qobject_cast<QLabel*>(child)) ++labels;
    }
    EXPECT_EQ(labels, 7);
    EXPECT_GT(dialog->width(), dialog->height());
}

TEST_F(SetupDialogTest, EveryControlSitsWhereItsDialogUnitsPutIt)
{
    open();
    // Positions are in dialog units, converted by DialogUnits from the dialog's 8-point font; the
    // dialog measures 246 by 180 units.
    EXPECT_EQ(dialog->font().pointSize(), 8);
    const orvane::gui::DialogUnits units(dialog->font());
    EXPECT_EQ(dialog->size(), units.size(246, 180));

    struct Placed {
        const char* name;
        int x, y, width, height;
    };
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
        // Labels have no object names, so each is found by its text, and the last match wins.
        for (const QLabel* candidate : dialog->findChildren<QLabel*>())
            if (candidate->text() == QString::fromLatin1(t.name)) label = candidate;
        ASSERT_NE(label, nullptr) << t.name;
        EXPECT_EQ(label->geometry(), units.rect(t.x, t.y, t.width, t.height)) << t.name;
    }
}

TEST_F(SetupDialogTest, TabOrderFollowsTheLayout)
{
    open();
    const std::vector<QString> expected = {"okButton",        "cancelButton",  "portList",
                                           "stopOnErrorsBox", "serialPortBox", "ethernetBox",
                                           "ipAddressField",  "udpPortField",  "passcodeField"};
    std::vector<QString> chain;
    QWidget* widget = control<QWidget>("okButton");
    // Walks nextInFocusChain from OK, keeping only the named controls and dropping a name repeated
    // in a row. The guard ends the walk after 50 steps if the chain never yields all nine.
    for (int guard = 0; guard < 50 && chain.size() < expected.size(); ++guard) {
        if (std::find(expected.begin(), expected.end(), widget->objectName()) != expected.end() &&
            (chain.empty() || chain.back() != widget->objectName())) {
            chain.push_back(widget->objectName());
        }
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(chain, expected);
}

struct UdpCase {
    const char* text;
    bool accepted;
    int value;
};

// gtest calls this to print a case as its quoted text in failure messages.
void PrintTo(const UdpCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UdpPortField : public SetupDialogTest, public testing::WithParamInterface<UdpCase> {};

TEST_P(UdpPortField, AcceptsOrRefuses)
{
    const UdpCase& c = GetParam();
    // The passcode starts at 99, so a refused OK can be seen to have left it unread.
    settings.passcode = 99;
    open();
    type("udpPortField", c.text);
    // A valid passcode is typed, so an accepted case can fail only on the UDP port.
    type("passcodeField", "4321");
    click("okButton");

    if (c.accepted) {
        EXPECT_TRUE(dialog->warnings.empty());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(settings.udpPort, c.value);
        EXPECT_EQ(settings.passcode, 4321);
        return;
    }
    EXPECT_EQ(dialog->warnings.size(), 1u);
    EXPECT_TRUE(dialog->isVisible());
    QLineEdit* udp = field("udpPortField");
    EXPECT_EQ(dialog->focusWidget(), udp);
    // The refused field holds the focus, with its whole text selected and the cursor at the end,
    // ready to be typed over.
    EXPECT_EQ(udp->selectedText(), udp->text());
    EXPECT_EQ(udp->cursorPosition(), udp->text().size());
    // The passcode after the refused field was not read.
    dialog->reject();
    // reject keeps the UDP port that was refused and the passcode that was never read.
    EXPECT_EQ(settings.udpPort, 49152);
    EXPECT_EQ(settings.passcode, 99);
}

// Accepted: 0 to 65535, surrounding blanks and a plus sign. Refused: 65536, negative numbers,
// trailing letters, 2^32 and empty text.
INSTANTIATE_TEST_SUITE_P(Texts, UdpPortField,
                         testing::Values(UdpCase{"65535", true, 65535}, UdpCase{"0", true, 0},
                                         UdpCase{" 49152 ", true, 49152}, UdpCase{"+5", true, 5},
                                         UdpCase{"65536", false, 0}, UdpCase{"-1", false, 0},
                                         UdpCase{"12a", false, 0}, UdpCase{"4294967296", false, 0},
                                         UdpCase{"", false, 0}));

TEST_F(SetupDialogTest, PasscodeIsCheckedAfterTheUdpPort)
{
    // With the UDP port left valid, the one refusal comes from the passcode, whose full text
    // 4294967291 is selected.
    settings.passcode = -5;  // out of range from the file
    open();
    click("okButton");
    ASSERT_EQ(dialog->warnings.size(), 1u);
    EXPECT_EQ(dialog->focusWidget(), field("passcodeField"));
    EXPECT_EQ(field("passcodeField")->selectedText(), "4294967291");
}

TEST_F(SetupDialogTest, OkWithoutTouchingTheBoxStopsOnErrors)
{
    // Each pass reopens the dialog. The box opens checked for both 1 and 2, so OK alone writes 0.
    for (int before : {1, 2}) {
        ignoreErrors = before;
        open();
        click("okButton");
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(ignoreErrors, 0) << before;
    }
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
    // Checking Ethernet clears the serial box at once, and that choice survives Cancel, unlike the
    // typed address and the cleared stop box.
    click("ethernetBox");
    EXPECT_TRUE(control<QCheckBox>("ethernetBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("serialPortBox")->isChecked());
    type("ipAddressField", "10.9.9.9");
    click("stopOnErrorsBox");
    click("cancelButton");

    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(settings.ethernetActive);
    EXPECT_FALSE(settings.serialActive);
    EXPECT_EQ(settings.ipAddress, "192.168.1.123");  // typed, never read
    EXPECT_EQ(ignoreErrors, 2);
}

TEST_F(SetupDialogTest, EscapeCancels)
{
    open();
    type("udpPortField", "7");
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
    QTest::keyClick(field("udpPortField"), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings.udpPort, 7);
}

TEST_F(SetupDialogTest, ClickingALinkBoxPutsTheWorkingValuesBack)
{
    open();
    type("ipAddressField", "10.1.2.3");
    type("udpPortField", "77");
    click("stopOnErrorsBox");
    // Clicking a link box, even the one already checked, refills the fields and the stop box from
    // the working values and drops any unread edits.
    click("serialPortBox");  // already checked: stays checked

    EXPECT_EQ(field("ipAddressField")->text(), "192.168.1.123");
    EXPECT_EQ(field("udpPortField")->text(), "49152");
    EXPECT_TRUE(control<QCheckBox>("stopOnErrorsBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("serialPortBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("ethernetBox")->isChecked());
}

TEST_F(SetupDialogTest, RefusedOkKeepsWhatWasReadBeforeEvenOnCancel)
{
    open();
    // The refused OK reads the address and the stop box before it refuses the UDP port. The
    // passcode, which comes after, is left unread.
    click("ethernetBox");
    type("ipAddressField", "10.1.2.3");
    click("stopOnErrorsBox");
    type("udpPortField", "abc");
    type("passcodeField", "77");
    click("okButton");
    ASSERT_EQ(dialog->warnings.size(), 1u);

    // The link boxes show the working values again, including the address read by the refused OK.
    click("ethernetBox");
    EXPECT_EQ(field("ipAddressField")->text(), "10.1.2.3");
    EXPECT_FALSE(control<QCheckBox>("stopOnErrorsBox")->isChecked());

    click("cancelButton");
    EXPECT_EQ(settings.ipAddress, "10.1.2.3");
    EXPECT_TRUE(settings.ethernetActive);
    EXPECT_EQ(settings.udpPort, 49152);
    EXPECT_EQ(settings.passcode, 0);
    EXPECT_EQ(ignoreErrors, 1);  // only OK sets it
}

// No check applies to the address: even empty text is accepted and stored.
TEST_F(SetupDialogTest, AddressFieldAcceptsAnything)
{
    open();
    type("ipAddressField", "");
    click("okButton");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings.ipAddress, "");
}

// stored is comPort before opening, preselected is the entry shown, and afterOk and afterCancel
// are comPort after each button. A name not in the list, including empty text, preselects COM1 and
// OK stores COM1, while Cancel leaves the stored text untouched.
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
    // Each pass reopens from the same stored name, once for OK and once for Cancel.
    for (bool ok : {true, false}) {
        settings.comPort = c.stored;
        open();
        EXPECT_EQ(control<QComboBox>("portList")->currentText(), c.preselected);
        click(ok ? "okButton" : "cancelButton");
        EXPECT_EQ(settings.comPort, ok ? c.afterOk : c.afterCancel);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PortList,
                         testing::Values(PortCase{"com3", "COM3", "COM3", "com3"},
                                         PortCase{"COM1", "COM1", "COM1", "COM1"},
                                         PortCase{"COM16", "COM1", "COM1", "COM16"},
                                         PortCase{"LPT1", "COM1", "COM1", "LPT1"},
                                         PortCase{"", "COM1", "COM1", ""}));

// Typed text is trimmed and matched to a list entry without regard to case, and the entry's
// spelling is stored. Text matching no entry, such as ttyUSB0 here, leaves the preselected COM2.
TEST_F(SetupDialogTest, PortIsTakenFromTheEntryTheTextNames)
{
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {{"com7", "COM7"}, {" COM12 ", "COM12"}, {"ttyUSB0", "COM2"}};
    for (const auto& c : cases) {
        settings.comPort = "COM2";
        open();
        QComboBox* list = control<QComboBox>("portList");
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), c.typed);
        list->lineEdit()->setText(c.typed);  // undo any completion
        click("okButton");
        EXPECT_EQ(settings.comPort, c.stored) << c.typed;
    }
}

TEST_F(SetupDialogTest, DevicesPresentAreListedAndTheirPathIsStored)
{
    // A /dev with one adapter node and no sysfs: the node is listed after COM15.
    const QByteArray devRoot = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    const std::string dev =
        devRoot.toStdString() + "/orvane-setup-dev-" + std::to_string(QCoreApplication::applicationPid());
    std::filesystem::create_directories(dev);
    // An ordinary file named ttyUSB0 under the dev root is enough for it to be listed when no
    // sysfs is present.
    std::ofstream(dev + "/ttyUSB0").put('\n');
    const orvane::SystemRoots roots{dev + "/no-sys", dev, dev + "/no-proc"};

    settings.comPort = "/dev/orvane-gone";
    dialog = std::make_unique<TestDialog>(settings, ignoreErrors, nullptr, roots);
    QComboBox* list = control<QComboBox>("portList");
    // 17 entries: COM1 to COM15, the one node found, and the stored path that is absent, shown
    // with a (not found) suffix.
    ASSERT_EQ(list->count(), 17);
    EXPECT_EQ(list->itemText(14), "COM15");
    EXPECT_EQ(list->itemText(15), QString::fromStdString(dev + "/ttyUSB0"));
    // A stored path that is not present keeps its entry and stays stored.
    EXPECT_EQ(list->currentText(), "/dev/orvane-gone (not found)");
    dialog->accept();
    dialog->done(QDialog::Accepted);
    // The absent path is stored as it was, without the suffix and without falling back to COM1.
    EXPECT_EQ(settings.comPort, "/dev/orvane-gone");

    dialog = std::make_unique<TestDialog>(settings, ignoreErrors, nullptr, roots);
    dialog->show();
    list = control<QComboBox>("portList");
    // Index 15 is the device node's entry, and its full path is what OK stores.
    list->setCurrentIndex(15);
    click("okButton");
    EXPECT_EQ(settings.comPort, dev + "/ttyUSB0");

    // A device path typed into the text part is taken as it is.
    dialog = std::make_unique<TestDialog>(settings, ignoreErrors, nullptr, roots);
    dialog->show();
    list = control<QComboBox>("portList");
    list->lineEdit()->setText("/dev/ttyACM3");
    click("okButton");
    EXPECT_EQ(settings.comPort, "/dev/ttyACM3");
    std::filesystem::remove_all(dev);
}

}  // namespace

int main(int argc, char** argv)
{
    // Tests run offscreen unless the caller chose a platform, and QApplication must exist before
    // any test creates a widget.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
