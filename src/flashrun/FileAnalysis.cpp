#include "flashrun/FileAnalysis.h"

#include "flashrun/LineFormat.h"
#include "flashrun/RecordDecoding.h"
#include "flashrun/Sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvane {

namespace {

constexpr std::size_t ShownLineLength = 60;

std::string shownLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > ShownLineLength) return std::string(line.substr(0, ShownLineLength)) + "...";
    return std::string(line);
}

std::string hex(unsigned long value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

// The address of a record's first byte: `bytes` bytes from position `pos`.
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

// Walks the file line by line, keeping what the radio will have been told
// so far, and records every line whose data would not land where the file
// puts it.
class Analyser {
public:
    Analyser(FileAnalysis& out, bool forUpdate) : out_(out), forUpdate_(forUpdate) {}

    void line(int number, std::string_view text, bool tooLong)
    {
        number_ = number;
        text_ = text;
        if (isDataLine(text)) ++out_.dataLines;
        if (tooLong) return flag(MalformedTooLong);
        switch (lineKindOf(text)) {
        case LineKind::Record: return out_.textModel ? textRecord() : intelRecord();
        case LineKind::SRecord: return sRecord();
        case LineKind::Directive: return directive();
        case LineKind::Comment:
        case LineKind::Blank: return;
        case LineKind::Unknown:
            return flag(isIndentedRecord(text) ? "blanks before the record: the line is not taken as a record"
                                               : "a line of no known kind");
        }
    }

    void finish()
    {
        if (dataRecords_ == 0)
            out_.findings.push_back(
                {0, "the file holds no data record: the radio would be erased and left without firmware",
                 ""});
        out_.ranges = merged(std::move(ranges_));
    }

private:
    void flag(std::string reason) { out_.findings.push_back({number_, std::move(reason), shownLine(text_)}); }

    void note(const std::string& text)
    {
        out_.notes.push_back("line " + std::to_string(number_) + ": " + text);
    }

    // Data after a record that ends the file never reaches the radio.
    bool flagIfAfterEnd()
    {
        if (endLine_ == 0) return false;
        flag("data after the end record on line " + std::to_string(endLine_));
        return true;
    }

    void textRecord()
    {
        // Sent as the text line it is; the radio reads it itself.
        if (flagIfAfterEnd() || flagIfNotProgramming()) return;
        ++dataRecords_;
    }

    // S3 records and text lines do not say whether they program or compare:
    // the radio programs them only once an erase ('#E'), '#G' or
    // "UNLOCKBOOT" has put it into programming, and compares them before.
    bool flagIfNotProgramming()
    {
        if (!forUpdate_ || programming_) return false;
        flag("no erase line (#E) before this record: the radio would compare it, not program it");
        return true;
    }

    void intelRecord()
    {
        const DecodedRecord d = decodeIntelRecord(text_, 'B');
        if (d.malformed != nullptr) return flag(d.malformed);
        if (d.emptyRecord) {
            // ":00000001FF" and the like: skipped, and the usual end of the file.
            if (d.byteCount == 0 && endLine_ == 0) endLine_ = number_;
            return;
        }
        if (d.lineChecksum != d.calcChecksum)
            return flag("checksum " + hex(d.lineChecksum, 2) + ", calculated " + hex(d.calcChecksum, 2));
        switch (d.recordType) {
        case 0x00: return intelData(d);
        case 0x01:
            if (endLine_ == 0) endLine_ = number_;
            return;
        case 0x02: return segmentAddress(d);
        case 0x03:
        case 0x05:
            return note("start address record (type " + hex(static_cast<unsigned long>(d.recordType), 2) +
                        "), not sent to the radio");
        case 0x04: return linearAddress(d);
        default:
            return flag("record type " + hex(static_cast<unsigned long>(d.recordType), 2) +
                        " is not sent to the radio");
        }
    }

    void intelData(const DecodedRecord& d)
    {
        if (flagIfAfterEnd()) return;
        if (unsentAddressLine_ != 0)
            return flag("data under the extended linear address of line " +
                        std::to_string(unsentAddressLine_) +
                        ", which is not sent to the radio: it would land in the wrong place");
        ++dataRecords_;
        const unsigned long first = base_ + readAddress(text_, 3, 2);
        ranges_.push_back({first, first + static_cast<unsigned long>(d.byteCount) - 1});
    }

    void segmentAddress(const DecodedRecord& d)
    {
        if (d.byteCount != 2) return flag("an extended-address record holds two bytes");
        remember("02:" + hex(static_cast<unsigned long>(d.extAddress), 4));
        if (!segmentSent_ && d.extAddress == ExtAddressStart) {
            // The duplicate rule takes this value for one the radio already has.
            return flag("extended address 5AA5 as the first one of the file is not sent to the radio");
        }
        segmentSent_ = true;
        segment_ = static_cast<unsigned long>(d.extAddress);
        base_ = segment_ * 16;
        unsentAddressLine_ = 0;
    }

    void linearAddress(const DecodedRecord& d)
    {
        if (d.byteCount != 2) return flag("an extended-address record holds two bytes");
        remember("04:" + hex(static_cast<unsigned long>(d.extAddress), 4));
        // Type 04 records are not sent. One of 0000 changes nothing while no
        // extended address is in effect; any other would leave the radio at
        // the wrong address for the data that follows.
        if (d.extAddress == 0 && segment_ == 0) {
            base_ = 0;
            unsentAddressLine_ = 0;
            return;
        }
        unsentAddressLine_ = number_;
        flag("extended linear address (type 04) " + hex(static_cast<unsigned long>(d.extAddress), 4) +
             " is not sent to the radio, which takes S3 records or type 02 segments");
    }

    void remember(const std::string& address)
    {
        if (std::find(out_.extendedAddresses.begin(), out_.extendedAddresses.end(), address) ==
            out_.extendedAddresses.end())
            out_.extendedAddresses.push_back(address);
    }

    void sRecord()
    {
        const char type = text_.size() > 1 ? text_[1] : '\0';
        if (type == '0') return;  // header, not sent
        if (type == '7') {
            if (endLine_ == 0) endLine_ = number_;
            return;
        }
        const DecodedRecord d = decodeSRecord(text_);
        if (d.malformed != nullptr) return flag(d.malformed);
        if (d.emptyRecord) return;
        if (d.lineChecksum != d.calcChecksum)
            return flag("checksum " + hex(d.lineChecksum, 2) + ", calculated " + hex(d.calcChecksum, 2));
        switch (d.recordType) {
        case 1: return flag("S1 records are not sent to the radio, which takes S3 records");
        case 2:
            return flag(
                "S2 records carry a 3-byte address, which the radio does not read: it takes S3 records");
        case 3: {
            if (flagIfAfterEnd() || flagIfNotProgramming()) return;
            if (d.byteCount < 5) return flag("the byte count leaves no room for the 4-byte address");
            ++dataRecords_;
            const int dataBytes = d.byteCount - 5;
            if (dataBytes > 0) {
                const unsigned long first = readAddress(text_, 4, 4);
                ranges_.push_back({first, first + static_cast<unsigned long>(dataBytes) - 1});
            }
            return;
        }
        case 4:
        case 6: return flag(std::string("S") + type + " records are not taken by the radio");
        default: {
            // S5, S8, S9: sent, and the run ends with them. The packet does
            // not carry the record type: one longer than its 2- or 3-byte
            // field would reach the radio as data at a 4-byte address.
            if (endLine_ == 0) endLine_ = number_;
            const int longest = d.recordType == 8 ? 4 : 3;
            if (d.byteCount > longest)
                flag("an S" + std::to_string(d.recordType) +
                     " record longer than its address: the radio would take it "
                     "for data");
            return;
        }
        }
    }

    void directive()
    {
        const std::string shown = shownLine(text_);
        out_.directives.push_back("line " + std::to_string(number_) + ": " + shown);
        const char letter = text_.size() > 1 ? text_[1] : '\0';
        switch (letter) {
        case 'M':
            if (out_.directiveModelLine == 0) {
                out_.directiveModel = readDecimalAt(text_, 2);
                out_.directiveModelLine = number_;
                if (out_.nameModel != 0 && out_.directiveModel != 0 && out_.directiveModel != out_.nameModel)
                    flag("#M names model " + std::to_string(out_.directiveModel) +
                         ", the file's name model " + std::to_string(out_.nameModel) +
                         ": the file was renamed");
            }
            return;
        case 'E':
            if (const char* problem = buildErasePacket(text_, 0).malformed)
                flag(problem);
            else
                programming_ = true;
            return;
        case 'G':
            if (const char* problem = buildGPacket(text_).malformed)
                flag(problem);
            else
                programming_ = true;
            return;
        case 'U':
            if (text_.substr(1, 9) == std::string_view("UNLOCKBOOT").substr(0, 9)) programming_ = true;
            return;
        case '>':
        case 'V': return;
        default: return note("directive " + shown.substr(0, 2) + " is not known and is skipped");
        }
    }

    FileAnalysis& out_;
    bool forUpdate_;
    bool programming_ = false;  // an erase or the like has put the radio into programming
    int number_ = 0;
    std::string_view text_;
    int dataRecords_ = 0;
    int endLine_ = 0;            // the first record that ends the file
    bool segmentSent_ = false;   // a type 02 record has gone to the radio
    unsigned long segment_ = 0;  // the type 02 value in effect
    unsigned long base_ = 0;     // where offset 0 of the records lands
    int unsentAddressLine_ = 0;  // a type 04 record that was not sent is in effect
    std::vector<AddressRange> ranges_;
};

}  // namespace

const LineFinding* FileAnalysis::findingFor(int lineNumber) const
{
    if (lineNumber <= 0) return nullptr;
    const auto it =
        std::lower_bound(findings.begin(), findings.end(), lineNumber,
                         [](const LineFinding& f, int n) { return f.lineNumber != 0 && f.lineNumber < n; });
    return it != findings.end() && it->lineNumber == lineNumber ? &*it : nullptr;
}

int modelFromFileName(std::string_view name)
{
    return std::atoi(std::string(name.substr(0, std::min<std::size_t>(3, name.size()))).c_str());
}

FileAnalysis analyseUpdateFile(UpdateFile& file, int nameModel, bool forUpdate)
{
    FileAnalysis out;
    out.nameModel = nameModel;
    out.textModel = recordsGoAsText(nameModel);
    out.sha256 = sha256Hex(file.contents());

    Analyser analyser(out, forUpdate);
    file.rewind();
    std::string line;
    int number = 0;
    for (UpdateFile::Read read; (read = file.readLine(line)) != UpdateFile::Read::End;)
        analyser.line(++number, line, read == UpdateFile::Read::TooLong);
    analyser.finish();
    return out;
}

std::string findingLine(const LineFinding& f)
{
    std::string text = f.lineNumber > 0 ? "line " + std::to_string(f.lineNumber) + ": " : "";
    text += f.reason;
    if (!f.shown.empty()) text += ": " + f.shown;
    return text;
}

std::string describeFindings(const FileAnalysis& analysis, std::size_t shownFindings)
{
    const std::size_t count = analysis.findings.size();
    std::string text =
        count == 1 ? "1 line of this update file would not reach the radio as the file means it:\n"
                   : std::to_string(count) +
                         " lines of this update file would not reach the radio as the file means it:\n";
    for (std::size_t i = 0; i < count && i < shownFindings; ++i)
        text += "  " + findingLine(analysis.findings[i]) + "\n";
    if (count > shownFindings) text += "  ... and " + std::to_string(count - shownFindings) + " more\n";
    text += "\nThe radio takes ':' records (types 00, 01 and 02) and S3 records with their checksums, one to "
            "a line.\n"
            "Make the file again, for instance with S3 records: objcopy -O srec --srec-forceS3 ..., or\n"
            "srec_cat ... -o FILE -motorola -address-length=4. Then check it: orvane-flash-cli check FILE\n";
    return text;
}

}  // namespace orvane
