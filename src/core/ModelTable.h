#pragma once
// The one list of the radios this utility supports, in the order the
// identification tests them. The Astor (710) sends no model number.

#include <span>

namespace orvane {

// How a model takes the ':' records of its update files.
enum class RecordLines {
    Binary,               // decoded and sent as binary packets
    Text,                 // sent as the text line itself, CR LF at its end
    TextWithoutLineFeed,  // the text line with its LF left out
};

struct ModelRow {
    int model;                 // the number in the version reply and in the file's name
    const char* statusText;    // shown in status pane 1
    const char* startCommand;  // sent when the file matches
    int replyTimeoutMs;        // set before the start command; 0 leaves it as it is
    bool setsZzPending;        // a repeat after a time-out sends the start command again
    const char* refusal;       // shown when the file is for another model
    RecordLines recordLines = RecordLines::Binary;
    // Shown when the radio is identified, and the serial line then switched
    // to software handshaking (XON/XOFF); nullptr for the hardware handshake.
    const char* softwareHandshakeNotice = nullptr;
    // A '-' at the version reply's slot mark asks the operator for a
    // personality slot (1-6), sent with the erase.
    bool mayAskSlot = false;
};

inline constexpr int AstorModel = 710;

[[nodiscard]] std::span<const ModelRow> modelTable();
// The row for a model number other than the Astor's; nullptr when unlisted.
[[nodiscard]] const ModelRow* findListedModel(int model);
[[nodiscard]] const ModelRow& astorRow();

// The facts of a model the run needs before (or without) identifying the
// radio, from the file's model number; an unlisted number has the defaults.
[[nodiscard]] RecordLines recordLinesOf(int model);
[[nodiscard]] bool usesSoftwareHandshake(int model);

}  // namespace orvane
