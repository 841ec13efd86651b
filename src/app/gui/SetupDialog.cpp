#include "app/gui/SetupDialog.h"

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
#include <limits>
#include <utility>

namespace orvane {

namespace {

// The dialog's texts. An '&' marks the letter that with Alt reaches the
// control (underlined, not shown); the letters are unique in the dialog.
constexpr const char* Caption = "Setup Communications";
constexpr const char* OkText = "&OK";
constexpr const char* CancelText = "&Cancel";
constexpr const char* StopOnErrorsText = "S&top On Errors";
constexpr const char* SerialPortText = "&Serial Port";
constexpr const char* EthernetText = "&Ethernet";
constexpr const char* WarningNotANumber = "Please enter a whole number from 0 to 65535, without a sign.";
constexpr const char* WarningOutOfRange = "Please enter a number from 0 to 65535.";
constexpr const char* WarningNoPortName =
    "Please choose a serial port from the list, or type the path of one, such as /dev/ttyUSB0.";
// %1: the text typed into the port list.
constexpr const char* WarningUnknownPort =
    "There is no serial port \"%1\". Please choose one from the list, or type the path of one that exists, "
    "such as /dev/ttyUSB0.";

// Layout in dialog units: the dialog and its static texts.
constexpr int DialogWidthDu = 246;
constexpr int DialogHeightDu = 180;
constexpr int PointSize = 8;

// The control a static text names: its key letter moves the focus there.
enum class Buddy { None, PortList, IpAddress, UdpPort, Passcode };

struct StaticText {
    const char* text;
    int x, y, width, height;
    Buddy buddy;
};

constexpr StaticText StaticTexts[] = {
    {"Select the serial communications &port that you want to use.", 83, 18, 68, 35, Buddy::PortList},
    {"&IP Address of radio", 77, 71, 70, 12, Buddy::IpAddress},
    {"&UDP port of radio", 78, 100, 70, 12, Buddy::UdpPort},
    {"P&asscode of radio", 76, 134, 70, 12, Buddy::Passcode},
    {"Example: 192.168.1.10", 159, 84, 80, 12, Buddy::None},
    {"Example: 49220", 159, 116, 80, 12, Buddy::None},
    {"Example: 12345", 159, 145, 80, 12, Buddy::None},
};

// Rows the dropped port list shows before it scrolls: the fifteen COM
// entries and the devices present are seen nearly all at once, where a
// list a few rows high would have the operator scroll for every choice.
constexpr int PortListRows = 12;

const QColor DialogBackground(192, 192, 192);

QString fromBytes(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toBytes(const QString& text) { return text.toLatin1().toStdString(); }

void setDialogColours(QWidget* widget)
{
    // A whole palette made from the grey, not the desktop's with a few
    // colours changed: under a dark desktop theme that would leave dark
    // buttons and fields (and the port list's dropped list) under black text.
    // From a light window colour Qt derives black text on white fields.
    widget->setPalette(QPalette(DialogBackground, DialogBackground));
    widget->setAutoFillBackground(true);
}

// True when `other` shares some of the rows `control` spans.
bool sharesRows(const QRect& control, const QRect& other)
{
    return other.top() <= control.bottom() && other.bottom() >= control.top();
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
    showPortFromItsStart();
    // Device entries are long; the dropped list shows them whole.
    portList_->view()->setMinimumWidth(portList_->view()->sizeHintForColumn(0) + 24);

    // The box shows the flag as it is: ticked while the answers are checked.
    // A value other than 0 or 1 from update.ini shows unticked, as it greys Verify.
    working_.stopOnErrors = ignoreErrors_ == 0;
    openedStopOnErrors_ = working_.stopOnErrors;
    showWorkingValues();

    fitContents();
}

QRect SetupDialog::dialogUnitsToPixels(int x, int y, int width, int height) const
{
    const auto toX = [this](int units) { return (units * baseUnitX_ + 2) / 4; };
    const auto toY = [this](int units) { return (units * baseUnitY_ + 4) / 8; };
    return QRect(toX(x), toY(y), toX(width), toY(height));
}

void SetupDialog::buildControls()
{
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
    const QRect portRect = dialogUnitsToPixels(157, 23, 71, 14);
    portList_->setGeometry(portRect.x(), portRect.y(), portRect.width(), portList_->sizeHint().height());
    portList_->setMaxVisibleItems(PortListRows);
    // A chosen entry is shown from its start, like the stored one at opening.
    connect(portList_, &QComboBox::currentIndexChanged, this, &SetupDialog::showPortFromItsStart);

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
        switch (item.buddy) {
        case Buddy::None: break;
        case Buddy::PortList: label->setBuddy(portList_); break;
        case Buddy::IpAddress: label->setBuddy(ipAddressField_); break;
        case Buddy::UdpPort: label->setBuddy(udpPortField_); break;
        case Buddy::Passcode: label->setBuddy(passcodeField_); break;
        }
    }

    // Tab goes the way the dialog reads: the serial line, the Ethernet
    // lines, then the buttons at the bottom.
    QWidget* const tabOrder[] = {serialBox_,     portList_,       stopOnErrorsBox_,
                                 ethernetBox_,   ipAddressField_, udpPortField_,
                                 passcodeField_, okButton_,       cancelButton_};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(okButton_, &QPushButton::clicked, this, &SetupDialog::onOk);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(serialBox_, &QCheckBox::clicked, this, &SetupDialog::onSerialClicked);
    connect(ethernetBox_, &QCheckBox::clicked, this, &SetupDialog::onEthernetClicked);
}

void SetupDialog::fitContents()
{
    // The layout was drawn for a narrow font; another desktop font can need
    // more room than the dialog units give a text. Such a control grows to
    // the right as far as the next control on its rows allows, a wrapping
    // text then downwards, and the dialog grows around them all. With a font
    // as wide as the drawn one nothing moves.
    const QRect margins = dialogUnitsToPixels(0, 0, 7, 7);
    const QList<QWidget*> controls = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const auto roomToTheRight = [&controls, gap = margins.width() / 2](const QWidget* control,
                                                                       const QRect& at) {
        int right = std::numeric_limits<int>::max();
        for (const QWidget* other : controls) {
            const QRect there = other->geometry();
            if (other != control && there.left() > at.left() && sharesRows(at, there))
                right = std::min(right, there.left() - gap);
        }
        return right - at.left();
    };

    for (QWidget* control : controls) {
        QRect at = control->geometry();
        const int room = roomToTheRight(control, at);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            const QFontMetrics metrics = label->fontMetrics();
            const auto needed = [&metrics, label](int width) {
                return metrics.boundingRect(QRect(0, 0, width, std::numeric_limits<int>::max() / 2),
                                            Qt::TextWordWrap | Qt::TextShowMnemonic, label->text());
            };
            if (const QRect wrapped = needed(at.width());
                wrapped.width() > at.width() || wrapped.height() > at.height()) {
                const int oneLine =
                    metrics.boundingRect(QRect(), Qt::TextShowMnemonic, label->text()).width();
                at.setWidth(std::max(at.width(), std::min(oneLine, room)));
                at.setHeight(std::max(at.height(), needed(at.width()).height()));
            }
        } else if (qobject_cast<QAbstractButton*>(control) != nullptr) {
            if (at.width() < control->sizeHint().width())
                at.setWidth(std::max(at.width(), std::min(control->sizeHint().width(), room)));
            at.setHeight(std::max(at.height(), control->fontMetrics().height()));
        } else if (qobject_cast<QLineEdit*>(control) != nullptr) {
            at.setHeight(std::max(at.height(), control->minimumSizeHint().height()));
        }
        control->setGeometry(at);
    }

    QRect content = dialogUnitsToPixels(0, 0, DialogWidthDu, DialogHeightDu);
    for (const QWidget* control : controls)
        content = content.united(control->geometry().adjusted(0, 0, margins.width(), margins.height()));
    setFixedSize(content.size());
}

void SetupDialog::showPortFromItsStart()
{
    // A long device path is shown from its start, which says what kind of
    // port it is; the dropped list shows it whole.
    portList_->lineEdit()->setCursorPosition(0);
}

void SetupDialog::showWorkingValues()
{
    stopOnErrorsBox_->setChecked(working_.stopOnErrors);
    serialBox_->setChecked(working_.serialCheck);
    ethernetBox_->setChecked(working_.ethernetCheck);
    // Numbers are shown as read, sign and all: a value from the file that
    // is out of range is seen as the file has it, and refused on OK like a
    // typed one.
    const std::pair<QLineEdit*, QString> fields[] = {
        {ipAddressField_, fromBytes(working_.ipAddress)},
        {udpPortField_, QString::number(working_.udpPort)},
        {passcodeField_, QString::number(working_.passcode)},
    };
    for (const auto& [field, text] : fields) {
        field->setText(text);
        field->setCursorPosition(0);  // a long address shows its start
    }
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

bool SetupDialog::readPortName()
{
    // The port is taken from the entry the text part names (the selected
    // one unless the operator typed over it), or from a device path typed in
    // full; a name no port could be opened by is refused like a bad number,
    // never dropped for the port stored before.
    const QString typed = portList_->currentText();
    const TypedPort port = typedPort(toBytes(typed), portEntries_);
    if (port.accepted) {
        working_.comPort = port.name;
        return true;
    }
    const QString shown = typed.trimmed();
    showWarning(shown.isEmpty() ? QString::fromLatin1(WarningNoPortName)
                                : QString::fromLatin1(WarningUnknownPort).arg(shown));
    portList_->setFocus(Qt::OtherFocusReason);
    portList_->lineEdit()->selectAll();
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
    if (!readPortName()) return;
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
    // OK keeps what the box showed: only a box the operator changed sets the
    // flag, so an untouched box leaves a value from update.ini (or the
    // command line's) as it was.
    if (result == QDialog::Accepted && working_.stopOnErrors != openedStopOnErrors_)
        ignoreErrors_ = working_.stopOnErrors ? 0 : 1;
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
