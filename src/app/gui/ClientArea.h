#pragma once
// The main window's client area: its background shows the start-up picture,
// centred, until the first run begins; the log pane covers it afterwards.

#include <QImage>
#include <QWidget>

namespace orvane::gui {

class ClientArea final : public QWidget {
    Q_OBJECT
public:
    ClientArea(const QImage& picture, QWidget* parent);

    void setShowPicture(bool show);
    // The child placed over the whole client area on every size change.
    void setLogPane(QWidget* pane) { logPane_ = pane; }
    [[nodiscard]] QPoint pictureTopLeft() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage& picture_;
    bool showPicture_ = true;
    QWidget* logPane_ = nullptr;
};

}  // namespace orvane::gui
