#pragma once
// The pre-flight check of an update file, without a radio: reads the file
// line by line as a run does and reports what a run would meet, so a bad
// file is found at the desk and not half-way through an update.

#include <ostream>
#include <string>
#include <vector>

namespace orvane::cli {

struct AddressRange {
    unsigned long first = 0;
    unsigned long last = 0;  // inclusive
};

struct FileProblem {
    int lineNumber = 0;
    std::string text;  // what is wrong, and the line as far as it is shown
};

struct FileCheckReport {
    bool opened = false;
    bool readFailed = false;
    int nameModel = 0;                 // from the first three characters of the name (0: none)
    int directiveModel = 0;            // from '#M' (0: none)
    int directiveModelLine = 0;
    int dataLines = 0;                 // as run start counts them
    int terminationLine = 0;           // the first S5/S8/S9-like record, which ends a run once sent
    int dataLinesAfterTermination = 0; // never sent
    std::vector<FileProblem> badChecksums;
    std::vector<FileProblem> malformed;
    std::vector<std::string> extendedAddresses;  // in the order met, each once ("0001")
    std::vector<AddressRange> ranges;            // of the data records, merged where they touch
    std::vector<std::string> directives;         // "line 4: #M720"
    std::vector<std::string> warnings;           // worth knowing, not an error

    [[nodiscard]] bool clean() const;
};

[[nodiscard]] FileCheckReport checkUpdateFile(const std::string& path);

// The report as the program prints it; ends with "result: ..." and a line end.
void printFileCheck(const std::string& path, const FileCheckReport& report, std::ostream& out);

}  // namespace orvane::cli
