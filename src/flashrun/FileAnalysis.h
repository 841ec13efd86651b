#pragma once
// The whole-file analysis of an update file: every line whose data would not
// reach the radio exactly where the file puts it, found before the radio is
// touched. The run asks the operator before it starts such a file and never
// sends those lines; `orvane-flash-cli check` prints the same verdict.
//
// The cost is bounded whatever the file holds: every finding is counted, but
// only the first KeptFindings are kept with their lines and reasons (the same
// for the lists of addresses, directives and notes). A run does not need the
// rest: it checks each line again as it reads it (LineAnalyser), so a line the
// analysis found is never sent, kept or not.

#include "flashrun/UpdateFile.h"

#include <cstddef>
#include <functional>
#include <memory>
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

// A personality slot (model 720, slots 1 to 6) holds 64 KiB: with a slot
// chosen the radio is sent no type 02 record, and each record's data lands
// at the record's own 16-bit address, offsets 0000 to FFFF of the slot.
inline constexpr unsigned long PersonalitySlotBytes = 0x10000;
inline constexpr int FirstPersonalitySlot = 1;
inline constexpr int LastPersonalitySlot = 6;

struct AnalysisOptions {
    bool forUpdate = true;  // the file is to program the radio (a verify compares, and needs no erase)
    int slot = 0;           // 1..6: the records as that personality slot takes them; 0: no slot
    // Asked every StopCheckLines lines and every mebibyte of the digest:
    // true ends the analysis there, unfinished (FileAnalysis::stopped).
    std::function<bool()> stopRequested;
};

struct FileAnalysis {
    // How many findings are kept with their lines and reasons; the rest are counted.
    static constexpr std::size_t KeptFindings = 256;
    // How many items of each list (extended addresses, directives, notes) are kept.
    static constexpr std::size_t KeptListItems = 256;
    // How many separate address ranges are kept.
    static constexpr std::size_t KeptRanges = 4096;
    // Lines between two questions to AnalysisOptions::stopRequested.
    static constexpr int StopCheckLines = 4096;

    int nameModel = 0;       // from the first three characters of the file's name (0: none)
    int directiveModel = 0;  // from '#M' (0: none)
    int directiveModelLine = 0;
    bool textModel = false;  // the name's model takes ':' records as text lines
    int slot = 0;            // the personality slot the records were read for (0: none)
    int dataLines = 0;       // as run start counts them
    std::string sha256;      // of the file's bytes as read

    std::size_t findingCount = 0;  // every finding, kept or not: lines, and the file as a whole
    // Of them, the records that a chosen personality slot makes land on each
    // other or outside it (only with a slot).
    std::size_t slotFindingCount = 0;
    // The first KeptFindings line findings in line order, then those of the
    // file as a whole (always kept).
    std::vector<LineFinding> findings;

    std::vector<std::string> extendedAddresses;  // in the order met, each once ("02:1000", "04:0001")
    std::size_t extendedAddressCount = 0;        // distinct ones, kept or not
    std::vector<AddressRange> ranges;            // where the data records that are sent land, merged
    bool rangesComplete = true;                  // false: more separate ranges than KeptRanges
    std::vector<std::string> directives;         // "line 4: #M720"
    std::size_t directiveCount = 0;
    std::vector<std::string> notes;  // worth knowing, harmless
    std::size_t noteCount = 0;

    // The analysis was stopped before the file's end (stopRequested): it is
    // no verdict, and nothing may be started on it.
    bool stopped = false;

    [[nodiscard]] bool flashable() const { return findingCount == 0 && !stopped; }
    // The finding for a line of the file when it was kept, or nullptr. Beyond
    // KeptFindings findings a line with one gets nullptr too: a run asks its
    // LineAnalyser, which sees every line.
    [[nodiscard]] const LineFinding* findingFor(int lineNumber) const;
    // The findings that were counted but not kept.
    [[nodiscard]] std::size_t unkeptFindings() const { return findingCount - findings.size(); }
};

// The model a file is for: the number its name's first three characters
// begin with (leading blanks and a sign allowed), 0 when they do not.
[[nodiscard]] int modelFromFileName(std::string_view name);

// Reads the file from its first line; leaves it at its end.
[[nodiscard]] FileAnalysis analyseUpdateFile(UpdateFile& file, int nameModel, const AnalysisOptions& options);
// forUpdate: the file is to program the radio (a verify compares, and needs no erase).
[[nodiscard]] FileAnalysis analyseUpdateFile(UpdateFile& file, int nameModel, bool forUpdate = true);

// The analysis one line at a time, in the file's order, as analyseUpdateFile
// makes it: the verdict on each line comes from the lines before it only.
// A run feeds it every line it reads, and never sends a line it finds. Its
// memory does not grow with the file.
class LineAnalyser {
public:
    LineAnalyser(int nameModel, bool forUpdate, int slot);
    ~LineAnalyser();
    LineAnalyser(LineAnalyser&&) noexcept;
    LineAnalyser& operator=(LineAnalyser&&) noexcept;

    // The file's next line (numbered from 1 in the order given), too long
    // when UpdateFile said so: its finding, or nullptr. The finding stays
    // valid until the next call.
    [[nodiscard]] const LineFinding* take(std::string_view line, bool tooLong = false);
    [[nodiscard]] int slot() const { return slot_; }
    // Lines taken so far.
    [[nodiscard]] int lines() const { return lines_; }

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
    int slot_ = 0;
    int lines_ = 0;
};

// The operator's question before such a file is started: first what is wrong
// (how many lines, the first few with their numbers and reasons) and what the
// operator does about it, then, in a paragraph of its own that begins with
// FindingsAdviceHeading, how the file's maker makes a file the radio takes.
//
// Plain text with LF line ends, laid out so that a window can flow it again:
// a blank line ends a paragraph and the lines of a paragraph are one text;
// a line indented by two blanks is an item of a list (a finding); one
// indented by four is shown exactly as it is and never broken (a record, a
// command), since a record split after its ':' or a command split at a '-'
// no longer reads as one.
[[nodiscard]] std::string describeFindings(const FileAnalysis& analysis, std::size_t shownFindings = 5);
inline constexpr const char* FindingsAdviceHeading = "For the engineer who makes the file:";

// One finding as a line of text: "line 12: reason: shown".
[[nodiscard]] std::string findingLine(const LineFinding& finding);

}  // namespace orvane
