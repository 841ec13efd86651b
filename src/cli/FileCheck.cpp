/*
 * Checks an update file at the desk, with no radio involved. checkUpdateFile opens the file within
 * a byte limit and, if it opens, runs the same analysis a run makes, with the model number taken
 * from the file's name; checkUpdateText does the same for text already read. The report holds
 * either the open fault or the analysis. printFileCheck turns that report into labelled lines
 * ending in one "result: ..." line, and both that verdict and clean() judge the name through
 * knownModel.
 */
#include "cli/FileCheck.h"

#include "flashrun/UpdateFile.h"
#include "core/ModelTable.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

namespace orvane::cli {

namespace {

// Uppercase hex, zero-padded to digits: hex(0x1F, 8) gives "0000001F".
std::string hex(unsigned long value, int digits) { return fmt::format("{:0{}X}", value, digits); }

bool knownModel(int model) { return model == AstorModel || findListedModel(model) != nullptr; }

// Only the last path component is passed on, so a model number must begin the file's own name, not
// a folder's.
std::string fileNameOf(const std::string& path)
{
    // Never throws: a path the system cannot take is still a name.
    return std::filesystem::path(path).filename().string();
}

}  // namespace

bool FileCheckReport::clean() const
{
    return opened && analysis.flashable() && knownModel(analysis.nameModel);
}

FileCheckReport checkUpdateFile(const std::string& path, const FileCheckOptions& options)
{
    FileCheckReport report;
    UpdateFile file;
    // Read before the open, so a file that fails to open still reports the model its name claims.
    const int nameModel = modelFromFileName(fileNameOf(path));
    if (!file.open(path, options.maxBytes)) {
        report.openFault = file.openFault();
        report.analysis.nameModel = nameModel;
        return report;
    }
    report.opened = true;
    // The slot and the stop hook pass straight through; a stop hook that returns true leaves the
    // analysis marked stopped.
    AnalysisOptions analysis;
    analysis.slot = options.slot;
    analysis.stopRequested = options.stopRequested;
    report.analysis = analyseUpdateFile(file, nameModel, analysis);
    return report;
}

FileCheckReport checkUpdateText(const std::string& path, std::shared_ptr<const std::string> text,
                                bool forUpdate)
{
    FileCheckReport report;
    UpdateFile file;
    // The text is already in memory, so there is no open that can fail; opened is set without any
    // fault to report.
    file.openShared(std::move(text));
    report.opened = true;
    report.analysis = analyseUpdateFile(file, modelFromFileName(fileNameOf(path)), forUpdate);
    return report;
}

void printFileCheck(const std::string& path, const FileCheckReport& report, std::ostream& out)
{
    out << "file: " << path << "\n";
    if (!report.opened) {
        // A file over the byte limit gets its own wording, separate from any other open failure.
        if (report.openFault.error == files::FileFault::TooLarge)
            out << "result: the file is too large: " << report.openFault.words()
                << ", more than an update file may hold\n";
        else
            out << "result: the file cannot be opened (" << report.openFault.words() << ")\n";
        return;
    }
    const FileAnalysis& a = report.analysis;
    // The counts of a stopped analysis cover only part of the file, so nothing past this point is
    // printed.
    if (a.stopped) {
        out << "result: the check was stopped before the end of the file\n";
        return;
    }
    // Each reason the file is not clean is collected here; an empty list at the end prints
    // "result: clean".
    std::vector<std::string> problems;

    out << "sha-256: " << a.sha256 << "\n";
    out << "model (name): ";
    if (a.nameModel == 0) {
        out << "none: the name does not begin with a model number\n";
        problems.push_back("the name carries no model number");
    } else {
        out << a.nameModel << (knownModel(a.nameModel) ? "" : " (not a supported radio)") << "\n";
        if (!knownModel(a.nameModel))
            problems.push_back("no supported radio is model " + std::to_string(a.nameModel));
    }
    out << "model (#M): ";
    if (a.directiveModelLine == 0)
        out << "none\n";
    else
        out << a.directiveModel << " (line " << a.directiveModelLine << ")\n";
    out << "records: "
        << (a.textModel ? "':' records go to the radio as text lines, not decoded" : "binary packets")
        << "\n";
    out << "data lines: " << a.dataLines << "\n";
    if (a.slot != 0)
        out << "personality slot: " << a.slot
            << " (type 02 records skipped, each record at its own 16-bit address in the slot's 64 KiB)\n";

    out << "lines the radio would not get as the file means them: " << a.findingCount << "\n";
    for (const LineFinding& f : a.findings) out << "  " << findingLine(f) << "\n";
    // Only the first KeptFindings findings are stored, while findingCount counts all of them, so
    // the gap is reported as a number.
    if (a.unkeptFindings() > 0)
        out << "  ... and " << a.unkeptFindings() << " more, not listed (the first "
            << FileAnalysis::KeptFindings << " are)\n";
    if (a.findingCount > 0)
        problems.push_back(std::to_string(a.findingCount) +
                           " line(s) the radio would not get as the file means them");

    out << "extended addresses: ";
    if (a.extendedAddresses.empty()) out << "none";
    for (std::size_t i = 0; i < a.extendedAddresses.size(); ++i)
        out << (i > 0 ? ", " : "") << a.extendedAddresses[i];
    // The list of extended addresses is capped in the same way; extendedAddressCount includes the
    // ones that were not kept.
    if (a.extendedAddressCount > a.extendedAddresses.size())
        out << ", ... and " << a.extendedAddressCount - a.extendedAddresses.size() << " more";
    out << "\n";
    out << (a.slot != 0 ? "offsets in the slot:" : "address ranges:") << (a.ranges.empty() ? " none" : "")
        << "\n";
    for (const AddressRange& r : a.ranges)
        out << "  " << hex(r.first, 8) << "-" << hex(r.last, 8) << " (" << (r.last - r.first + 1)
            << " bytes)\n";
    if (!a.rangesComplete)
        out << "  ... and more, not listed (the first " << FileAnalysis::KeptRanges
            << " separate ranges are)\n";
    out << "directives:" << (a.directives.empty() ? " none" : "") << "\n";
    for (const std::string& d : a.directives) out << "  " << d << "\n";
    if (a.directiveCount > a.directives.size())
        out << "  ... and " << a.directiveCount - a.directives.size() << " more\n";
    for (const std::string& n : a.notes) out << "note: " << n << "\n";
    if (a.noteCount > a.notes.size()) out << "note: ... and " << a.noteCount - a.notes.size() << " more\n";

    if (problems.empty()) {
        out << "result: clean\n";
        return;
    }
    // At most one hint is printed, and only for a file that is not clean: the slot rule takes
    // precedence over the record-format help, and a file whose only problem is its name gets
    // neither.
    if (a.slotFindingCount > 0) {
        out << "A personality slot holds 64 KiB: with a slot chosen the radio is sent no type 02 record,\n"
               "and each record lands at its own 16-bit address in the slot. A file for a slot keeps all\n"
               "its data in one 64 KiB segment.\n";
    } else if (a.findingCount > 0) {
        out << "The radio takes ':' records (types 00, 01 and 02) and S3 records with their checksums, one "
               "to a line,\nand an end record (:00000001FF, S5, S7, S8 or S9) at the end; such a file is "
               "made, for "
               "instance, with\nobjcopy -O srec --srec-forceS3 IN OUT.ruf, or\n"
               "srec_cat IN -o OUT.ruf -motorola -address-length=4.\n";
    }
    out << "result: not clean: ";
    // The reasons are joined with "; " in the order they were found: the name first, then the
    // lines.
    for (std::size_t i = 0; i < problems.size(); ++i) out << (i > 0 ? "; " : "") << problems[i];
    out << "\n";
}

}  // namespace orvane::cli
