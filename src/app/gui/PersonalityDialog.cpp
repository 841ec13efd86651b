#include "app/gui/PersonalityDialog.h"

#include "app/gui/DialogUnits.h"
#include "app/gui/GuiTexts.h"

#include <QLabel>
#include <QPushButton>

namespace orvane::gui {

namespace {

struct SlotButton {
    int slot;
    int y;
};

// Button positions in dialog units; all are 173 wide and 20 high, at x 63.
constexpr SlotButton SlotButtons[] = {{1, 84}, {2, 114}, {3, 145}, {4, 175}, {5, 204}, {6, 234}};

// A lone carriage return is a line break in the dialog's text.
QString personalityText()
{
    QString text = QString::fromLatin1(PersonalityText);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

PersonalityDialog::PersonalityDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QString::fromLatin1(PersonalityCaption));
    setFont(dialogFont());
    const DialogUnits units(font());
    setFixedSize(units.size(301, 327));

    // Created in tab order: Cancel first, then the six slots.
    cancel_ = new QPushButton(QString::fromLatin1(CancelButtonText), this);
    cancel_->setGeometry(units.rect(63, 276, 173, 22));
    connect(cancel_, &QPushButton::clicked, this, [this] { done(Cancelled); });

    for (const SlotButton& entry : SlotButtons) {
        auto* button = new QPushButton(QStringLiteral("Radio Personality %1").arg(entry.slot), this);
        button->setGeometry(units.rect(63, entry.y, 173, 20));
        const int slot = entry.slot;
        connect(button, &QPushButton::clicked, this, [this, slot] { done(slot); });
        slots_.at(static_cast<std::size_t>(slot - 1)) = button;
    }

    auto* text = new QLabel(personalityText(), this);
    text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setGeometry(units.rect(55, 14, 190, 61));

    // No default button: Enter presses whichever button has the focus.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setDefault(false);
    }
    cancel_->setFocus();
}

int PersonalityDialog::ask()
{
    cancel_->setFocus();
    return exec();
}

void PersonalityDialog::reject() { done(Cancelled); }

}  // namespace orvane::gui
