#pragma once
// The question asked before a run starts a file the radio cannot take whole,
// as the box shows it: what is wrong and what to do first, with the question
// itself, and the advice for the file's maker after it. The findings text
// (describeFindings) is flowed again to the box's width: paragraphs wrap,
// findings are indented, and records and commands keep a line of their own
// that is never broken.

#include <QString>

#include <string_view>

namespace orvane::gui {

struct FindingsQuestion {
    QString text;    // rich text: what is wrong, what to do, the question
    QString advice;  // rich text: the advice for the file's maker; empty when there is none
};

[[nodiscard]] FindingsQuestion findingsQuestion(std::string_view findings, const char* question);

}  // namespace orvane::gui
