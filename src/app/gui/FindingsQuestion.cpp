/*
 * Turns plain findings text into two rich-text parts for the question box. A Flow joins plain
 * lines into one wrapped paragraph and ends it at a blank line. A line with two leading spaces
 * becomes an indented item, and one with four becomes an exact, unbroken line. All text is
 * HTML-escaped. Lines before the advice heading go to the operator part; the heading and every
 * line after it go to the advice part.
 */
#include "app/gui/FindingsQuestion.h"

#include "flashrun/FileAnalysis.h"

#include <QStringList>

namespace orvane::gui {

namespace {

// Paragraphs are set apart; the lines of a list or of commands are not.
const QString ParagraphStart = QStringLiteral("<p style=\"margin-top:6px; margin-bottom:0px\">");
const QString ItemStart = QStringLiteral("<p style=\"margin-top:0px; margin-bottom:0px; margin-left:12px\">");
// Shown exactly as written and never broken: a record or a command.
const QString ExactStart =
    QStringLiteral("<p style=\"margin-top:0px; margin-bottom:0px; margin-left:24px; white-space:pre\">");

class Flow {
public:
    void line(const QString& text)
    {
        if (text.trimmed().isEmpty()) {
            endParagraph();
        } else if (text.startsWith(QStringLiteral("    "))) {
            endParagraph();
            html_ += ExactStart + text.mid(4).toHtmlEscaped() + QStringLiteral("</p>");
        } else if (text.startsWith(QStringLiteral("  "))) {
            endParagraph();
            html_ += ItemStart + text.trimmed().toHtmlEscaped() + QStringLiteral("</p>");
        } else {
            paragraph_ += (paragraph_.isEmpty() ? QString() : QStringLiteral(" ")) + text.trimmed();
        }
    }

    QString finish()
    {
        endParagraph();
        return html_;
    }

private:
    void endParagraph()
    {
        if (paragraph_.isEmpty()) return;
        html_ += ParagraphStart + paragraph_.toHtmlEscaped() + QStringLiteral("</p>");
        paragraph_.clear();
    }

    QString html_;
    QString paragraph_;
};

}  // namespace

FindingsQuestion findingsQuestion(std::string_view findings, const char* question)
{
    const QString all = QString::fromLocal8Bit(findings.data(), static_cast<qsizetype>(findings.size()));
    const QString heading = QString::fromLatin1(FindingsAdviceHeading);
    Flow operatorPart;
    Flow advicePart;
    bool inAdvice = false;
    for (const QString& line : all.split(QLatin1Char('\n'))) {
        inAdvice = inAdvice || line.startsWith(heading);
        (inAdvice ? advicePart : operatorPart).line(line);
    }
    // The blank line closes any open paragraph, so the question becomes a paragraph of its own.
    operatorPart.line(QString());
    operatorPart.line(QString::fromLatin1(question));
    return {operatorPart.finish(), advicePart.finish()};
}

}  // namespace orvane::gui
