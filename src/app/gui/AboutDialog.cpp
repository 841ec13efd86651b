/*
 * Builds the About box at a fixed size, with every position given in dialog units taken from the
 * dialog font, so the layout scales with that font. Each line of text is a label centred in a
 * rectangle that spans the box. The version label, the build-stamp label and the three buttons are
 * kept in members for the accessors. The e-mail and web-site buttons hand their URL to openUrl_,
 * and Close accepts the dialog.
 */
#include "app/gui/AboutDialog.h"

#include "app/gui/DialogUnits.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/StartupPicture.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>

namespace orvane::gui {

QString formatBuildStamp(const char* date, const char* time)
{
    return QString::fromLatin1(orvane::formatBuildStamp(date, time));
}

QString buildStamp() { return QString::fromLatin1(programBuildStamp()); }

// The subject text follows the address directly, with nothing put between them.
QUrl AboutDialog::supportMailUrl()
{
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(SupportEmail) +
                QString::fromLatin1(SupportSubject));
}

QUrl AboutDialog::webSiteUrl() { return QUrl(QString::fromLatin1(WebSiteUrl)); }

namespace {

QLabel* centredText(const QString& text, QRect geometry, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

}  // namespace

// The click lambdas call openUrl_ when they run, not when they are made, so an opener set later
// through setUrlOpener takes effect.
AboutDialog::AboutDialog(const QString& versionText, const QString& stamp, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setWindowTitle(QString::fromLatin1(AboutCaption));
    setFont(dialogFont());
    const DialogUnits units(font());
    // The dialog font is set before DialogUnits reads font(), so the units follow that font and
    // not the parent's.
    setFixedSize(units.size(173, 153));

    const QPixmap icon = drawMakerIcon(32);
    // The same 32-pixel icon is placed twice in the top row, near the left and near the right;
    // each label takes the pixmap's own size.
    for (const QPoint at : {units.point(5, 6), units.point(147, 5)}) {
        auto* label = new QLabel(this);
        label->setPixmap(icon);
        label->setGeometry(QRect(at, icon.size()));
    }

    QFont makerFont = font();
    makerFont.setBold(true);
    centredText(QString::fromLatin1(MakerName), units.rect(0, 7, 173, 8), this)->setFont(makerFont);
    centredText(QString::fromLatin1(ProductName), units.rect(0, 24, 173, 8), this);
    version_ = centredText(versionText, units.rect(0, 36, 173, 11), this);
    buildStamp_ = centredText(stamp, units.rect(0, 49, 173, 8), this);
    centredText(QString::fromLatin1(LegalNotice), units.rect(0, 68, 173, 8), this);
    centredText(QString::fromLatin1(CompanyName), units.rect(0, 78, 172, 8), this);

    email_ =
        new QPushButton(QString::fromLatin1(EmailButtonPrefix) + QString::fromLatin1(SupportEmail), this);
    email_->setGeometry(units.rect(24, 92, 124, 13));
    // With auto-default off, a focused e-mail or web-site button does not take over Enter, which
    // stays with Close as the default button.
    email_->setAutoDefault(false);
    connect(email_, &QPushButton::clicked, this, [this] { openUrl_(supportMailUrl()); });

    updates_ = new QPushButton(QString::fromLatin1(UpdatesButtonPrefix) + QString::fromLatin1(WebSite), this);
    updates_->setGeometry(units.rect(24, 114, 125, 12));
    updates_->setAutoDefault(false);
    connect(updates_, &QPushButton::clicked, this, [this] { openUrl_(webSiteUrl()); });

    close_ = new QPushButton(QString::fromLatin1(CloseButtonText), this);
    close_->setGeometry(units.rect(139, 134, 32, 14));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // Close starts with the focus, so Enter or Space closes the box at once.
    close_->setFocus();
}

}  // namespace orvane::gui
