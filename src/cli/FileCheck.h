#pragma once
// The pre-flight check of an update file, without a radio: the same analysis
// a run makes before it touches the radio, printed with line numbers and
// reasons, so a bad file is found at the desk and not half-way through an
// update.

#include "files/SafeFile.h"
#include "flashrun/FileAnalysis.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace orvane::cli {

struct FileCheckReport {
    bool opened = false;
    files::FileFault openFault;  // why the file was not opened
    FileAnalysis analysis;

    // Every line reaches the radio as the file means it, and the name says
    // which supported radio the file is for.
    [[nodiscard]] bool clean() const;
};

struct FileCheckOptions {
    int slot = 0;  // 1..6: the verdict for a model 720 with that personality slot chosen
    // Asked now and then during the analysis: true stops it (a signal came).
    std::function<bool()> stopRequested;
    std::size_t maxBytes = UpdateFile::MaxFileBytes;  // a lower limit, for tests
};

[[nodiscard]] FileCheckReport checkUpdateFile(const std::string& path, const FileCheckOptions& options = {});
// The same for the text of the file at path, already read; forUpdate as
// analyseUpdateFile has it.
[[nodiscard]] FileCheckReport checkUpdateText(const std::string& path,
                                              std::shared_ptr<const std::string> text, bool forUpdate);

// The report as the program prints it; ends with "result: ..." and a line end.
void printFileCheck(const std::string& path, const FileCheckReport& report, std::ostream& out);

}  // namespace orvane::cli
