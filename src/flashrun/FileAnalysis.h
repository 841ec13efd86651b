#pragma once
// The whole-file analysis of an update file: every line whose data would not
// reach the radio exactly where the file puts it, found before the radio is
// touched. The run asks the operator before it starts such a file and never
// sends those lines; `orvane-flash-cli check` prints the same verdict.

#include "flashrun/UpdateFile.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct LineFinding {
    int lineNumber = 0;  // 0: the file as a whole
    std::string reason;
    std::string shown;  // the line without its line end, cut when long
};

struct AddressRange {
    unsigned long first = 0;
    unsigned long last = 0;  // inclusive
};

struct FileAnalysis {
    int nameModel = 0;       // from the first three characters of the file's name (0: none)
    int directiveModel = 0;  // from '#M' (0: none)
    int directiveModelLine = 0;
    bool textModel = false;                      // the name's model takes ':' records as text lines
    int dataLines = 0;                           // as run start counts them
    std::string sha256;                          // of the file's bytes as read
    std::vector<LineFinding> findings;           // in line order, the file as a whole last
    std::vector<std::string> extendedAddresses;  // in the order met, each once ("02:1000", "04:0001")
    std::vector<AddressRange> ranges;            // where the data records that are sent land, merged
    std::vector<std::string> directives;         // "line 4: #M720"
    std::vector<std::string> notes;              // worth knowing, harmless

    [[nodiscard]] bool flashable() const { return findings.empty(); }
    // The finding for a line of the file, or nullptr.
    [[nodiscard]] const LineFinding* findingFor(int lineNumber) const;
};

// The model a file is for: the number its name's first three characters
// begin with (leading blanks and a sign allowed), 0 when they do not.
[[nodiscard]] int modelFromFileName(std::string_view name);

// Reads the file from its first line; leaves it at its end. forUpdate: the
// file is to program the radio (a verify compares, and needs no erase).
[[nodiscard]] FileAnalysis analyseUpdateFile(UpdateFile& file, int nameModel, bool forUpdate = true);

// The operator's question before such a file is started: how many lines, the
// first few with their numbers and reasons, and how to make a file the radio
// takes. Plain text with LF line ends.
[[nodiscard]] std::string describeFindings(const FileAnalysis& analysis, std::size_t shownFindings = 5);

// One finding as a line of text: "line 12: reason: shown".
[[nodiscard]] std::string findingLine(const LineFinding& finding);

}  // namespace orvane
