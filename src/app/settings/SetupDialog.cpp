#include "app/settings/SetupDialog.h"

#include "app/settings/SetupRules.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <iterator>

namespace orvane {

namespace {

// The dialog's texts.
constexpr const char* Caption = "Setup Communications";
constexpr const char* OkText = "OK";
constexpr const char* CancelText = "Cancel";
constexpr const char* StopOnErrorsText = "Stop On Errors";
constexpr const char* SerialPortText = "Serial Port";
constexpr const char* EthernetText = "Ethernet";
constexpr const char* WarningNotANumber = "Please enter a whole number from 0 to 65535, without a sign.";
constexpr const char* WarningOutOfRange = "Please enter a number from 0 to 65535.";

// Layout in dialog units: the dialog and its static texts.
constexpr int DialogWidthDu = 246;
constexpr int DialogHeightDu = 180;
constexpr int PointSize = 8;

struct StaticText {
    const char* text;
    int x, y, width, height;
};

constexpr StaticText StaticTexts[] = {
    {"Select the serial communications port that you want to use.", 83, 18, 68, 35},
    {"IP Address of radio", 77, 71, 70, 12},
    {"UDP port of radio", 78, 100, 70, 12},
    {"Passcode of radio", 76, 134, 70, 12},
    {"Example: 192.168.1.10", 159, 84, 80, 12},
    {"Example: 49220", 159, 116, 80, 12},
    {"Example: 12345", 159, 145, 80, 12},
};

// Height of the port list with its list dropped, in dialog units.
constexpr int PortListDroppedHeightDu = 42;

const QColor DialogBackground(192, 192, 192);

QString fromBytes(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toBytes(const QString& text) { return text.toLatin1().toStdString(); }

void setDialogColours(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, DialogBackground);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

SetupDialog::SetupDialog(Settings& settings, int& ignoreErrors, QWidget* parent, const SystemRoots& roots)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), settings_(settings),
      ignoreErrors_(ignoreErrors)
{
    setWindowTitle(QString::fromLatin1(Caption));
    setModal(true);
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSize(PointSize);
    setFont(dialogFont);
    setDialogColours(this);

    // Dialog base units as the original layout was drawn with: the average
    // width of the 52 letters, rounded, and the font's height.
    const QFontMetrics metrics(font());
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseUnitX_ = (letters / 26 + 1) / 2;
    baseUnitY_ = metrics.height();

    buildControls();
    setFixedSize(dialogUnitsToPixels(0, 0, DialogWidthDu, DialogHeightDu).size());

    working_.comPort = settings_.comPort;
    working_.ipAddress = settings_.ipAddress;
    working_.udpPort = settings_.udpPort;
    working_.passcode = settings_.passcode;
    working_.serialCheck = settings_.serialActive;
    working_.ethernetCheck = settings_.ethernetActive;

    portList_->clear();
    portEntries_ = portListEntries(working_.comPort, listSerialPorts(roots));
    for (std::size_t i = 0; i < portEntries_.size(); ++i)
        portList_->addItem(fromBytes(portEntries_[i].text), static_cast<int>(i));
    portList_->setCurrentIndex(preselectedEntryIndex(working_.comPort, portEntries_));
    // Device entries are long; the dropped list shows them whole.
    portList_->view()->setMinimumWidth(portList_->view()->sizeHintForColumn(0) + 24);

    // The box opens checked whatever the flag is: OK then means "stop on errors".
    working_.stopOnErrors = true;
    showWorkingValues();
}

QRect SetupDialog::dialogUnitsToPixels(int x, int y, int width, int height) const
{
    const auto toX = [this](int units) { return (units * baseUnitX_ + 2) / 4; };
    const auto toY = [this](int units) { return (units * baseUnitY_ + 4) / 8; };
    return QRect(toX(x), toY(y), toX(width), toY(height));
}

void SetupDialog::buildControls()
{
    // Created in keyboard order, so the focus chain follows it.
    okButton_ = new QPushButton(QString::fromLatin1(OkText), this);
    okButton_->setObjectName("okButton");
    okButton_->setDefault(true);
    okButton_->setGeometry(dialogUnitsToPixels(42, 159, 50, 14));

    cancelButton_ = new QPushButton(QString::fromLatin1(CancelText), this);
    cancelButton_->setObjectName("cancelButton");
    cancelButton_->setGeometry(dialogUnitsToPixels(127, 159, 50, 14));

    portList_ = new QComboBox(this);
    portList_->setObjectName("portList");
    portList_->setEditable(true);
    portList_->setInsertPolicy(QComboBox::NoInsert);
    const QRect portRect = dialogUnitsToPixels(157, 23, 71, PortListDroppedHeightDu);
    const int closedHeight = portList_->sizeHint().height();
    portList_->setGeometry(portRect.x(), portRect.y(), portRect.width(), closedHeight);
    const int itemHeight = std::max(1, QFontMetrics(font()).height());
    portList_->setMaxVisibleItems(std::max(1, (portRect.height() - closedHeight) / itemHeight));

    stopOnErrorsBox_ = new QCheckBox(QString::fromLatin1(StopOnErrorsText), this);
    stopOnErrorsBox_->setObjectName("stopOnErrorsBox");
    stopOnErrorsBox_->setGeometry(dialogUnitsToPixels(159, 41, 67, 10));

    serialBox_ = new QCheckBox(QString::fromLatin1(SerialPortText), this);
    serialBox_->setObjectName("serialPortBox");
    serialBox_->setGeometry(dialogUnitsToPixels(16, 18, 61, 10));

    ethernetBox_ = new QCheckBox(QString::fromLatin1(EthernetText), this);
    ethernetBox_->setObjectName("ethernetBox");
    ethernetBox_->setGeometry(dialogUnitsToPixels(13, 71, 61, 10));

    const auto makeField = [this](const char* name, int x, int y) {
        auto* field = new QLineEdit(this);
        field->setObjectName(name);
        field->setGeometry(dialogUnitsToPixels(x, y, 70, 13));
        return field;
    };
    ipAddressField_ = makeField("ipAddressField", 159, 70);
    udpPortField_ = makeField("udpPortField", 159, 100);
    passcodeField_ = makeField("passcodeField", 158, 131);

    for (const StaticText& item : StaticTexts) {
        auto* label = new QLabel(QString::fromLatin1(item.text), this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setGeometry(dialogUnitsToPixels(item.x, item.y, item.width, item.height));
    }

    QWidget* const tabOrder[] = {okButton_,    cancelButton_,   portList_,     stopOnErrorsBox_, serialBox_,
                                 ethernetBox_, ipAddressField_, udpPortField_, passcodeField_};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(okButton_, &QPushButton::clicked, this, &SetupDialog::onOk);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(serialBox_, &QCheckBox::clicked, this, &SetupDialog::onSerialClicked);
    connect(ethernetBox_, &QCheckBox::clicked, this, &SetupDialog::onEthernetClicked);
}

void SetupDialog::showWorkingValues()
{
    stopOnErrorsBox_->setChecked(working_.stopOnErrors);
    serialBox_->setChecked(working_.serialCheck);
    ethernetBox_->setChecked(working_.ethernetCheck);
    ipAddressField_->setText(fromBytes(working_.ipAddress));
    // Shown unsigned: a negative value from the file appears as a large number.
    udpPortField_->setText(QString::number(static_cast<unsigned>(working_.udpPort)));
    passcodeField_->setText(QString::number(static_cast<unsigned>(working_.passcode)));
}

// The two boxes act as a pair of radio buttons. Showing the working values
// again also throws away whatever was typed since the fields were last read.
void SetupDialog::onSerialClicked()
{
    working_.serialCheck = true;
    working_.ethernetCheck = false;
    showWorkingValues();
}

void SetupDialog::onEthernetClicked()
{
    working_.ethernetCheck = true;
    working_.serialCheck = false;
    showWorkingValues();
}

bool SetupDialog::readNumberField(QLineEdit* field, int& target)
{
    const NumberFieldResult result = checkNumberField(toBytes(field->text()));
    if (result.check == FieldCheck::Accepted) {
        target = result.value;
        return true;
    }
    showWarning(
        QString::fromLatin1(result.check == FieldCheck::OutOfRange ? WarningOutOfRange : WarningNotANumber));
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

void SetupDialog::onOk()
{
    // Read in this order; a refused field stops the reading, and what was
    // read before it stays in the working values.
    working_.stopOnErrors = stopOnErrorsBox_->isChecked();
    working_.ipAddress = toBytes(ipAddressField_->text());
    working_.ethernetCheck = ethernetBox_->isChecked();
    if (!readNumberField(udpPortField_, working_.udpPort)) return;
    if (!readNumberField(passcodeField_, working_.passcode)) return;
    working_.serialCheck = serialBox_->isChecked();

    // The name is built from an entry ("COM%d" from its number, or a
    // device's path), never from typed text, with one exception: a typed
    // device path is taken as it is. The entry is the one the text part names
    // (the selected one unless the operator typed over it; case does not
    // matter); other typed text leaves the port as it was.
    const QString typed = portList_->currentText().trimmed();
    const int entry = portList_->findText(typed, Qt::MatchFixedString);
    if (entry >= 0)
        working_.comPort =
            portNameOf(portEntries_[static_cast<std::size_t>(portList_->itemData(entry).toInt())]);
    else if (typed.startsWith(QLatin1Char('/')))
        working_.comPort = toBytes(typed);
    accept();
}

void SetupDialog::done(int result)
{
    settings_.comPort = working_.comPort;
    settings_.passcode = working_.passcode;
    settings_.ipAddress = working_.ipAddress;
    settings_.udpPort = working_.udpPort;
    settings_.serialActive = working_.serialCheck;
    settings_.ethernetActive = working_.ethernetCheck;
    if (result == QDialog::Accepted) ignoreErrors_ = working_.stopOnErrors ? 0 : 1;
    QDialog::done(result);
}

void SetupDialog::showWarning(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    this);
    setDialogColours(&box);
    box.exec();
}

}  // namespace orvane
