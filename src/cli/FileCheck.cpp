#include "cli/FileCheck.h"

#include "flashrun/RecordDecoding.h"
#include "flashrun/UpdateFile.h"
#include "replies/ModelTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace orvane::cli {

namespace {

constexpr std::size_t ShownLineLength = 60;

std::string shownLine(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.size() > ShownLineLength) line = line.substr(0, ShownLineLength) + "...";
    return line;
}

std::string hex(unsigned long value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

// As run start counts them: ':' lines, and 'S' lines other than S0 and S7.
bool isDataLine(std::string_view line)
{
    if (line.empty()) return false;
    if (line[0] == ':') return true;
    return line[0] == 'S' && !(line.size() > 1 && (line[1] == '0' || line[1] == '7'));
}

bool knownModel(int model) { return model == AstorModel || findListedModel(model) != nullptr; }

// The address of a record's first byte: 2, 3 or 4 bytes from position `pos`.
unsigned long readAddress(std::string_view line, std::size_t pos, int bytes)
{
    unsigned long address = 0;
    for (int i = 0; i < bytes; ++i) {
        std::uint8_t byte = 0;
        (void)readHexByte(line, pos + 2 * static_cast<std::size_t>(i), byte);
        address = address * 256 + byte;
    }
    return address;
}

std::vector<AddressRange> merged(std::vector<AddressRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    std::vector<AddressRange> out;
    for (const AddressRange& r : ranges) {
        if (!out.empty() && r.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, r.last);
        else
            out.push_back(r);
    }
    return out;
}

}  // namespace

bool FileCheckReport::clean() const
{
    if (!opened || readFailed || !badChecksums.empty() || !malformed.empty() || dataLines == 0) return false;
    if (dataLinesAfterTermination > 0) return false;
    if (!knownModel(nameModel)) return false;
    return directiveModel == 0 || directiveModel == nameModel;
}

FileCheckReport checkUpdateFile(const std::string& path)
{
    FileCheckReport report;
    report.nameModel = std::atoi(std::filesystem::path(path).filename().string().substr(0, 3).c_str());

    UpdateFile file;
    if (std::filesystem::is_directory(path) || !file.open(path)) return report;
    report.opened = true;

    std::vector<AddressRange> ranges;
    unsigned long extended = 0;
    std::string line;
    int lineNumber = 0;
    for (;;) {
        const UpdateFile::Read read = file.readLine(line);
        if (read == UpdateFile::Read::End) break;
        if (read == UpdateFile::Read::Error) {
            report.readFailed = true;
            break;
        }
        ++lineNumber;
        auto problem = [&](std::vector<FileProblem>& list, const std::string& what) {
            list.push_back(FileProblem{lineNumber, what + ": " + shownLine(line)});
        };
        const bool isData = isDataLine(line);
        if (isData) ++report.dataLines;
        if (isData && report.terminationLine != 0) ++report.dataLinesAfterTermination;
        if (read == UpdateFile::Read::TooLong) {
            problem(report.malformed, MalformedTooLong);
            continue;
        }
        if (line.empty()) continue;

        if (line[0] == ':' || line[0] == 'S') {
            const bool intel = line[0] == ':';
            if (!intel && !isData) continue;  // S0 header and S7 end are not sent
            const DecodedRecord d = intel ? decodeIntelRecord(line, 'P') : decodeSRecord(line);
            if (d.malformed != nullptr) {
                problem(report.malformed, d.malformed);
                continue;
            }
            if (d.emptyRecord) continue;
            if (d.lineChecksum != d.calcChecksum) {
                problem(report.badChecksums,
                        "checksum " + hex(d.lineChecksum, 2) + ", calculated " + hex(d.calcChecksum, 2));
            }
            if (intel && d.recordType == 0x02) {
                extended = static_cast<unsigned long>(d.extAddress);
                const std::string text = hex(extended, 4);
                if (std::find(report.extendedAddresses.begin(), report.extendedAddresses.end(), text) ==
                    report.extendedAddresses.end())
                    report.extendedAddresses.push_back(text);
            } else if (intel && d.recordType == 0x00) {
                const unsigned long first = (extended << 16) + readAddress(line, 3, 2);
                ranges.push_back({first, first + static_cast<unsigned long>(d.byteCount) - 1});
            } else if (!intel && d.recordType >= 1 && d.recordType <= 3) {
                // S1, S2, S3: 2, 3 or 4 address bytes, counted in the byte count with the checksum.
                const int addressBytes = d.recordType + 1;
                const int dataBytes = d.byteCount - addressBytes - 1;
                if (dataBytes > 0) {
                    const unsigned long first = readAddress(line, 4, addressBytes);
                    ranges.push_back({first, first + static_cast<unsigned long>(dataBytes) - 1});
                }
                if (d.recordType == 1)
                    report.warnings.push_back("line " + std::to_string(lineNumber) +
                                              ": S1 records are not sent to the radio");
            } else if (!intel) {
                // S5, S8, S9 and the like end the run once sent: what follows is never sent.
                if (report.terminationLine == 0) report.terminationLine = lineNumber;
            } else if (intel && d.recordType != 0x01) {
                report.warnings.push_back("line " + std::to_string(lineNumber) + ": record type " +
                                          hex(static_cast<unsigned long>(d.recordType), 2) +
                                          " is not sent to the radio");
            }
            continue;
        }
        if (line[0] != '#') continue;

        const std::string shown = shownLine(line);
        report.directives.push_back("line " + std::to_string(lineNumber) + ": " + shown);
        const char letter = line.size() > 1 ? line[1] : '\0';
        if (letter == 'M' && report.directiveModel == 0) {
            report.directiveModel = readDecimalAt(line, 2);
            report.directiveModelLine = lineNumber;
        } else if (letter == 'E') {
            const DirectivePacket p = buildErasePacket(line, 0);
            if (p.malformed != nullptr) problem(report.malformed, p.malformed);
        } else if (letter == 'G') {
            const DirectivePacket p = buildGPacket(line);
            if (p.malformed != nullptr) problem(report.malformed, p.malformed);
        } else if (letter != '>' && letter != 'U' && letter != 'V' && letter != 'M') {
            report.warnings.push_back("line " + std::to_string(lineNumber) + ": directive " + shown.substr(0, 2) +
                                      " is not known and is skipped");
        }
    }
    report.ranges = merged(std::move(ranges));
    return report;
}

void printFileCheck(const std::string& path, const FileCheckReport& report, std::ostream& out)
{
    out << "file: " << path << "\n";
    if (!report.opened) {
        out << "result: the file cannot be opened\n";
        return;
    }
    std::vector<std::string> problems;

    out << "model (name): ";
    if (report.nameModel == 0) {
        out << "none: the name does not begin with a model number\n";
        problems.push_back("the name carries no model number");
    } else {
        out << report.nameModel << (knownModel(report.nameModel) ? "" : " (not a supported radio)") << "\n";
        if (!knownModel(report.nameModel))
            problems.push_back("no supported radio is model " + std::to_string(report.nameModel));
    }
    out << "model (#M): ";
    if (report.directiveModelLine == 0)
        out << "none\n";
    else {
        out << report.directiveModel << " (line " << report.directiveModelLine << ")\n";
        if (report.nameModel != 0 && report.directiveModel != report.nameModel)
            problems.push_back("the name says model " + std::to_string(report.nameModel) + ", #M says " +
                               std::to_string(report.directiveModel));
    }
    out << "data lines: " << report.dataLines << "\n";
    if (report.dataLines == 0) problems.push_back("there are no data lines");

    out << "bad checksums: " << report.badChecksums.size() << "\n";
    for (const FileProblem& p : report.badChecksums) out << "  line " << p.lineNumber << ": " << p.text << "\n";
    out << "malformed lines: " << report.malformed.size() << "\n";
    for (const FileProblem& p : report.malformed) out << "  line " << p.lineNumber << ": " << p.text << "\n";
    if (!report.badChecksums.empty())
        problems.push_back(std::to_string(report.badChecksums.size()) + " bad checksum(s)");
    if (!report.malformed.empty()) problems.push_back(std::to_string(report.malformed.size()) + " malformed line(s)");

    out << "extended addresses: ";
    if (report.extendedAddresses.empty()) out << "none";
    for (std::size_t i = 0; i < report.extendedAddresses.size(); ++i)
        out << (i > 0 ? ", " : "") << report.extendedAddresses[i];
    out << "\n";
    out << "address ranges:" << (report.ranges.empty() ? " none" : "") << "\n";
    for (const AddressRange& r : report.ranges)
        out << "  " << hex(r.first, 8) << "-" << hex(r.last, 8) << " (" << (r.last - r.first + 1) << " bytes)\n";
    out << "directives:" << (report.directives.empty() ? " none" : "") << "\n";
    for (const std::string& d : report.directives) out << "  " << d << "\n";
    for (const std::string& w : report.warnings) out << "note: " << w << "\n";

    if (report.dataLinesAfterTermination > 0)
        problems.push_back("the run ends at the S-record on line " + std::to_string(report.terminationLine) + "; " +
                           std::to_string(report.dataLinesAfterTermination) + " data line(s) after it are never sent");
    if (report.readFailed) problems.push_back("the file could not be read to its end");
    if (problems.empty()) {
        out << "result: clean\n";
        return;
    }
    out << "result: not clean: ";
    for (std::size_t i = 0; i < problems.size(); ++i) out << (i > 0 ? "; " : "") << problems[i];
    out << "\n";
}

}  // namespace orvane::cli
