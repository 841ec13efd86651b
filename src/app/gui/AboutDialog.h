#pragma once
// The About box: maker, product, version and build time, and two buttons that
// hand the support e-mail and the maker's web site to the desktop.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

namespace orvane::gui {

// "May 19 2011, 11:54:43" from the compiler's __DATE__ ("May 19 2011" or
// "May  9 2011") and __TIME__ ("11:54:43"); the day loses its padding.
[[nodiscard]] QString formatBuildStamp(const char* date, const char* time);
// The moment this program was built, as both programs' --version says it.
[[nodiscard]] QString buildStamp();

class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    AboutDialog(const QString& versionText, const QString& buildStamp, QWidget* parent);

    // The desktop hand-off; the default asks QDesktopServices. The result is
    // never checked and the dialog stays open.
    void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }

    [[nodiscard]] static QUrl supportMailUrl();
    [[nodiscard]] static QUrl webSiteUrl();

    [[nodiscard]] QLabel* versionLabel() const { return version_; }
    [[nodiscard]] QLabel* buildStampLabel() const { return buildStamp_; }
    [[nodiscard]] QPushButton* emailButton() const { return email_; }
    [[nodiscard]] QPushButton* updatesButton() const { return updates_; }
    [[nodiscard]] QPushButton* closeButton() const { return close_; }

private:
    UrlOpener openUrl_;
    QLabel* version_ = nullptr;
    QLabel* buildStamp_ = nullptr;
    QPushButton* email_ = nullptr;
    QPushButton* updates_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace orvane::gui
