#include "app/gui/ReasonBox.h"

namespace orvane::gui {

namespace {

// Words up to this length wrap at blanks as words do; longer ones (no box
// line holds them) are given a break chance after every character.
constexpr int LongestWholeWord = 24;
constexpr QChar ZeroWidthSpace(0x200B);

}  // namespace

QString breakableReason(std::string_view reason)
{
    const QString text = QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    QString out;
    out.reserve(text.size() * 2);
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace()) continue;
        const QString word = text.mid(wordStart, i - wordStart);
        if (word.size() > LongestWholeWord) {
            for (qsizetype c = 0; c < word.size(); ++c) {
                out.append(word.at(c));
                // Not inside a surrogate pair, and not after the word's last character.
                if (c + 1 < word.size() && !word.at(c).isHighSurrogate()) out.append(ZeroWidthSpace);
            }
        } else {
            out.append(word);
        }
        if (i < text.size()) out.append(text.at(i));
        wordStart = i + 1;
    }
    return out;
}

std::unique_ptr<QMessageBox> makeReasonBox(QMessageBox::Icon icon, const QString& caption,
                                           std::string_view text, std::string_view reason, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(
        icon, caption, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
        parent);
    box->setTextFormat(Qt::PlainText);
    if (!reason.empty()) box->setInformativeText(breakableReason(reason));
    return box;
}

}  // namespace orvane::gui
