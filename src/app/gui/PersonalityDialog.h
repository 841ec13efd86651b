#pragma once
// The slot question for radios with extended memory: six buttons, one per
// memory location, and Cancel. Every button closes the dialog at once.

#include <QDialog>

#include <array>

class QPushButton;

namespace orvane::gui {

class PersonalityDialog final : public QDialog {
    Q_OBJECT
public:
    static constexpr int Cancelled = -1;

    explicit PersonalityDialog(QWidget* parent);

    // Runs the dialog modally: 1 to 6, or Cancelled.
    [[nodiscard]] int ask();

    [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }
    // slot 1 to 6
    [[nodiscard]] QPushButton* slotButton(int slot) const
    {
        return slots_.at(static_cast<std::size_t>(slot - 1));
    }

    // Esc and the close box answer as Cancel.
    void reject() override;

private:
    QPushButton* cancel_ = nullptr;
    std::array<QPushButton*, 6> slots_{};
};

}  // namespace orvane::gui
