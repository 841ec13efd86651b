#pragma once
// The one list of the radios this utility supports, in the order the
// identification tests them. The Astor (710) sends no model number.

#include <span>

namespace orvane {

struct ModelRow {
    int model;                 // the number in the version reply and in the file's name
    const char* statusText;    // shown in status pane 1
    const char* startCommand;  // sent when the file matches
    int replyTimeoutMs;        // set before the start command; 0 leaves it as it is
    bool setsZzPending;        // a repeat after a time-out sends the start command again
    const char* refusal;       // shown when the file is for another model
};

inline constexpr int AstorModel = 710;

[[nodiscard]] std::span<const ModelRow> modelTable();
// The row for a model number other than the Astor's; nullptr when unlisted.
[[nodiscard]] const ModelRow* findListedModel(int model);
[[nodiscard]] const ModelRow& astorRow();

}  // namespace orvane
