/*
 * Builds an end-of-run notice dialog from the layout that noticeLayout gives for the notice. That
 * layout sets the title-bar buttons, caption, fixed size, optional warning icon, wrapped text and
 * OK button, with positions in dialog units of the dialog font. OK is the default button and
 * accepts. showNoticeDialog builds one on the stack, runs it modally and returns once it is
 * closed.
 */
#include "app/gui/NoticeDialog.h"

#include "app/gui/DialogUnits.h"
#include "app/gui/GuiTexts.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace orvane::gui {

namespace {

// "\r\n" in a notice text is a line break.
QString noticeText(const char* text)
{
    QString result = QString::fromLatin1(text);
    // Only CR LF pairs become line breaks; a lone carriage return is left in the text.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

Qt::WindowFlags noticeFlags(bool hasCloseBox)
{
    // CustomizeWindowHint with only the title hint leaves the title bar without minimise and
    // maximise buttons; the close box comes only when the layout asks for it.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (hasCloseBox) {
        flags |= Qt::WindowCloseButtonHint;
    }
    return flags;
}

}  // namespace

NoticeDialog::NoticeDialog(Notice notice, QWidget* parent) : QDialog(parent), notice_(notice)
{
    const NoticeLayout& layout = noticeLayout(notice);
    setWindowFlags(noticeFlags(layout.hasCloseBox));
    setWindowTitle(QString::fromLatin1(layout.caption));
    setFont(dialogFont());
    const DialogUnits units(font());
    setFixedSize(units.size(layout.width, layout.height));

    if (layout.hasIcon) {
        auto* icon = new QLabel(this);
        // The icon's side is the style's message-box icon size in pixels, not a dialog-unit size;
        // only its top left corner is placed in dialog units.
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(
            style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
        icon->setGeometry(QRect(units.point(NoticeIconX, NoticeIconY), QSize(side, side)));
    }

    text_ = new QLabel(noticeText(layout.text), this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignTop | (layout.textCentred ? Qt::AlignHCenter : Qt::AlignLeft));
    text_->setGeometry(units.rect(layout.textX, layout.textY, layout.textWidth, layout.textHeight));

    ok_ = new QPushButton(QString::fromLatin1(OkButtonText), this);
    ok_->setDefault(true);
    ok_->setGeometry(units.rect(layout.okX, layout.okY, NoticeOkWidth, NoticeOkHeight));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    // The focus starts on OK, so Enter or Space closes the notice at once.
    ok_->setFocus();
}

void showNoticeDialog(Notice notice, QWidget* parent)
{
    NoticeDialog dialog(notice, parent);
    dialog.exec();
}

}  // namespace orvane::gui
