#include "cli/FileCheck.h"

#include "flashrun/UpdateFile.h"
#include "core/ModelTable.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace orvane::cli {

namespace {

std::string hex(unsigned long value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

bool knownModel(int model) { return model == AstorModel || findListedModel(model) != nullptr; }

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

FileCheckReport checkUpdateFile(const std::string& path)
{
    FileCheckReport report;
    UpdateFile file;
    const int nameModel = modelFromFileName(fileNameOf(path));
    if (!file.open(path)) {
        report.analysis.nameModel = nameModel;
        return report;
    }
    report.opened = true;
    report.analysis = analyseUpdateFile(file, nameModel);
    return report;
}

FileCheckReport checkUpdateText(const std::string& path, std::shared_ptr<const std::string> text,
                                bool forUpdate)
{
    FileCheckReport report;
    UpdateFile file;
    file.openShared(std::move(text));
    report.opened = true;
    report.analysis = analyseUpdateFile(file, modelFromFileName(fileNameOf(path)), forUpdate);
    return report;
}

void printFileCheck(const std::string& path, const FileCheckReport& report, std::ostream& out)
{
    out << "file: " << path << "\n";
    if (!report.opened) {
        out << "result: the file cannot be opened (not there, not a regular file, or not readable)\n";
        return;
    }
    const FileAnalysis& a = report.analysis;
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

    out << "lines the radio would not get as the file means them: " << a.findings.size() << "\n";
    for (const LineFinding& f : a.findings) out << "  " << findingLine(f) << "\n";
    if (!a.findings.empty())
        problems.push_back(std::to_string(a.findings.size()) +
                           " line(s) the radio would not get as the file means them");

    out << "extended addresses: ";
    if (a.extendedAddresses.empty()) out << "none";
    for (std::size_t i = 0; i < a.extendedAddresses.size(); ++i)
        out << (i > 0 ? ", " : "") << a.extendedAddresses[i];
    out << "\n";
    out << "address ranges:" << (a.ranges.empty() ? " none" : "") << "\n";
    for (const AddressRange& r : a.ranges)
        out << "  " << hex(r.first, 8) << "-" << hex(r.last, 8) << " (" << (r.last - r.first + 1)
            << " bytes)\n";
    out << "directives:" << (a.directives.empty() ? " none" : "") << "\n";
    for (const std::string& d : a.directives) out << "  " << d << "\n";
    for (const std::string& n : a.notes) out << "note: " << n << "\n";

    if (problems.empty()) {
        out << "result: clean\n";
        return;
    }
    if (!a.findings.empty()) {
        out << "The radio takes ':' records (types 00, 01 and 02) and S3 records with their checksums, one "
               "to a line;\n"
               "for instance objcopy -O srec --srec-forceS3 IN OUT.ruf, or\n"
               "srec_cat IN -o OUT.ruf -motorola -address-length=4.\n";
    }
    out << "result: not clean: ";
    for (std::size_t i = 0; i < problems.size(); ++i) out << (i > 0 ? "; " : "") << problems[i];
    out << "\n";
}

}  // namespace orvane::cli
