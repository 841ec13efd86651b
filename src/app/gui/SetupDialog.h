#pragma once
// The Setup Communications dialog: the operator's choice of link (serial port
// or Ethernet), its parameters and the "Stop On Errors" box.
//
// Use (modal over the main window, centred on it):
//
//     SetupDialog dialog(settings, run.ignoreErrors, mainWindow);
//     dialog.exec();
//
// The dialog works on its own copy of the values. When it closes, whatever
// the result, settings takes the port name, address, UDP port, passcode and
// the two link flags from that copy. "Stop On Errors" opens ticked when
// ignoreErrors is 0 (the answers are checked), else unticked; only an OK with
// the box changed from that sets ignoreErrors (0 when ticked, else 1), so
// confirming keeps what the dialog showed. A Cancel therefore still keeps a click on
// "Serial Port" or "Ethernet", and the values read by a refused OK before the
// refused field. The dialog writes no file and touches no link.
//
// Out-of-range numbers from the file are shown as they were read and refused
// on OK like typed ones; so is a port name that is neither an entry of the
// list nor the path of something that exists.
//
// Texts move between the fields and the values as single-byte (Latin-1)
// text, the form every other text of the program has.

#include "core/Settings.h"
#include "app/settings/SetupRules.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace orvane {

class SetupDialog : public QDialog {
    Q_OBJECT

public:
    // roots: where the serial devices present are looked for (tests give a fake tree).
    SetupDialog(Settings& settings, int& ignoreErrors, QWidget* parent = nullptr,
                const SystemRoots& roots = {});

    // Hands the working values over to settings (and ignoreErrors on OK),
    // then closes as QDialog does.
    void done(int result) override;

    // A rectangle in dialog units, in pixels of this dialog's font: x units
    // are a quarter of the average character width, y units an eighth of the
    // font's height.
    [[nodiscard]] QRect dialogUnitsToPixels(int x, int y, int width, int height) const;

protected:
    // Shows the warning for a refused field as a modal box. Tests replace
    // it to see the text without a box.
    virtual void showWarning(const QString& text);

private:
    struct WorkingValues {
        std::string comPort;
        bool stopOnErrors = true;
        std::string ipAddress;
        int udpPort = 0;
        int passcode = 0;
        bool serialCheck = false;
        bool ethernetCheck = false;
    };

    void buildControls();
    void fitContents();
    void showPortFromItsStart();
    void showWorkingValues();
    void onSerialClicked();
    void onEthernetClicked();
    void onOk();
    // Reads a number field into target; false (after the warning, with the
    // field focused and its text selected) when the field is refused.
    bool readNumberField(QLineEdit* field, int& target);
    // Reads the port list's text into the working port name; false (after
    // the warning, with the list focused and its text selected) when it
    // names no port.
    bool readPortName();

    Settings& settings_;
    int& ignoreErrors_;
    WorkingValues working_;
    bool openedStopOnErrors_ = true;  // the box as the dialog opened
    std::vector<PortListEntry> portEntries_;
    int baseUnitX_ = 0;
    int baseUnitY_ = 0;

    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QComboBox* portList_ = nullptr;
    QCheckBox* stopOnErrorsBox_ = nullptr;
    QCheckBox* serialBox_ = nullptr;
    QCheckBox* ethernetBox_ = nullptr;
    QLineEdit* ipAddressField_ = nullptr;
    QLineEdit* udpPortField_ = nullptr;
    QLineEdit* passcodeField_ = nullptr;
};

}  // namespace orvane
