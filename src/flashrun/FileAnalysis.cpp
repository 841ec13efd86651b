#include "flashrun/FileAnalysis.h"

#include "flashrun/LineFormat.h"
#include "flashrun/RecordDecoding.h"
#include "flashrun/Sha256.h"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>

namespace orvane {

namespace {

constexpr std::size_t ShownLineLength = 60;

std::string shownLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > ShownLineLength) return std::string(line.substr(0, ShownLineLength)) + "...";
    return std::string(line);
}

std::string hex(unsigned long value, int digits) { return fmt::format("{:0{}X}", value, digits); }

// The address of a record's first byte: `bytes` bytes from position `pos`.
unsigned long readAddress(std::string_view line, std::size_t pos, int bytes)
{
    unsigned long address = 0;
    for (int i = 0; i < bytes; ++i) {
        std::uint8_t byte = 0;
        // The record's fields were checked whole before any address is read.
        (void)readHexByte(line, pos + 2 * static_cast<std::size_t>(i), byte);
        address = address * 256 + byte;
    }
    return address;
}

// The byte count at pos when it is there and above what the radio takes.
bool countAbove7F(std::string_view line, std::size_t pos)
{
    std::uint8_t count = 0;
    return readHexByte(line, pos, count) && count > 0x7F;
}

// Where the data land, merged as they come, at most FileAnalysis::KeptRanges
// separate ranges: a range that would be one more is left out, and said.
class RangeSet {
public:
    void add(unsigned long first, unsigned long last)
    {
        // Records mostly follow one another: the range last grown takes them.
        if (last_ != ranges_.end() && first >= last_->first && first <= last_->second + 1) {
            if (last > last_->second) {
                last_->second = last;
                mergeFollowing(last_);
            }
            return;
        }
        auto next = ranges_.upper_bound(first);
        if (next != ranges_.begin()) {
            const auto before = std::prev(next);
            if (before->second + 1 >= first) {
                before->second = std::max(before->second, last);
                mergeFollowing(before);
                last_ = before;
                return;
            }
        }
        const bool touchesNext = next != ranges_.end() && next->first <= last + 1;
        if (ranges_.size() >= FileAnalysis::KeptRanges && !touchesNext) {
            complete_ = false;
            return;
        }
        last_ = ranges_.emplace_hint(next, first, last);
        mergeFollowing(last_);
    }

    [[nodiscard]] std::vector<AddressRange> ranges() const
    {
        std::vector<AddressRange> out;
        out.reserve(ranges_.size());
        for (const auto& [first, last] : ranges_) out.push_back({first, last});
        return out;
    }
    [[nodiscard]] bool complete() const { return complete_; }

private:
    void mergeFollowing(std::map<unsigned long, unsigned long>::iterator at)
    {
        for (auto next = std::next(at); next != ranges_.end() && next->first <= at->second + 1;) {
            at->second = std::max(at->second, next->second);
            next = ranges_.erase(next);
        }
    }

    std::map<unsigned long, unsigned long> ranges_;  // first -> last
    std::map<unsigned long, unsigned long>::iterator last_ = ranges_.end();
    bool complete_ = true;
};

}  // namespace

// Walks the file line by line, keeping what the radio will have been told
// so far, and finds every line whose data would not land where the file
// puts it. A finding depends on the lines before it only, so the same walk
// serves the whole-file analysis and a run that checks each line it reads.
class LineAnalyser::Impl {
public:
    // live: every finding is made with its reason, for the caller to take
    // at once; none is kept in the analysis.
    Impl(int nameModel, bool forUpdate, int slot, bool live) : forUpdate_(forUpdate), live_(live)
    {
        out_.nameModel = nameModel;
        out_.textModel = recordsGoAsText(nameModel);
        out_.slot = slot >= FirstPersonalitySlot && slot <= LastPersonalitySlot ? slot : 0;
        if (out_.slot != 0) slotOwner_.assign(PersonalitySlotBytes, 0);
    }

    // True when the line has a finding.
    bool line(int number, std::string_view text, bool tooLong)
    {
        number_ = number;
        text_ = text;
        flagged_ = false;
        if (isDataLine(text)) ++out_.dataLines;
        if (tooLong) {
            flag(MalformedTooLong);
            return flagged_;
        }
        switch (lineKindOf(text)) {
        case LineKind::Record:
            if (out_.textModel)
                textRecord();
            else
                intelRecord();
            break;
        case LineKind::SRecord: sRecord(); break;
        case LineKind::Directive: directive(); break;
        case LineKind::Comment:
        case LineKind::Blank: break;
        case LineKind::Unknown:
            flag(isIndentedRecord(text) ? "blanks before the record: the line is not taken as a record"
                                        : "a line of no known kind");
            break;
        }
        return flagged_;
    }

    // The finding of the last line, when it had one (live only).
    [[nodiscard]] const LineFinding& current() const { return current_; }

    FileAnalysis& finish()
    {
        if (dataRecords_ == 0)
            wholeFile("the file holds no data record: the radio would be erased and left without firmware");
        else if (!hasEndRecord_)
            wholeFile("the file ends without an end record (:00000001FF, or S5, S7, S8 or S9): it may be "
                      "cut short, and the records after the cut would never reach the radio");
        out_.ranges = ranges_.ranges();
        out_.rangesComplete = ranges_.complete();
        return out_;
    }

    FileAnalysis& result() { return out_; }

private:
    // A finding for the current line; makeReason builds its reason only
    // when it is kept or taken, so a file of bad lines costs no text for
    // the findings past the kept ones.
    template <typename MakeReason>
    void flagBy(MakeReason&& makeReason)
    {
        flagged_ = true;
        ++out_.findingCount;
        const bool keep = !live_ && keptLineFindings_ < FileAnalysis::KeptFindings;
        if (!keep && !live_) return;
        LineFinding finding{number_, std::string(makeReason()), shownLine(text_)};
        if (live_) {
            current_ = std::move(finding);
            return;
        }
        out_.findings.push_back(std::move(finding));
        ++keptLineFindings_;
    }
    void flag(const char* reason)
    {
        flagBy([reason] { return reason; });
    }

    template <typename MakeReason>
    void flagForSlot(MakeReason&& makeReason)
    {
        ++out_.slotFindingCount;
        flagBy(std::forward<MakeReason>(makeReason));
    }

    void wholeFile(const char* reason)
    {
        ++out_.findingCount;
        out_.findings.push_back({0, reason, ""});
    }

    template <typename MakeText>
    void note(MakeText&& makeText)
    {
        ++out_.noteCount;
        if (live_ || out_.notes.size() >= FileAnalysis::KeptListItems) return;
        out_.notes.push_back("line " + std::to_string(number_) + ": " + std::string(makeText()));
    }

    // A record that ends the file: ':' type 01, S7, S8 or S9, or an S5 whose
    // count holds.
    void markEnd()
    {
        if (endLine_ == 0) endLine_ = number_;
        hasEndRecord_ = true;
    }

    // Data after a record that ends the file never reaches the radio.
    bool flagIfAfterEnd()
    {
        if (endLine_ == 0) return false;
        flagBy([this] { return "data after the end record on line " + std::to_string(endLine_); });
        return true;
    }

    // With a personality slot, a record's data land at its own address in
    // the slot: outside the slot's 64 KiB, or on bytes an earlier record of
    // the file put there, they are not where the file means them.
    bool flagIfNotInSlot(unsigned long first, unsigned long count)
    {
        if (out_.slot == 0 || count == 0) return false;
        const unsigned long last = first + count - 1;
        auto where = [this, first, last] {
            return "in personality slot " + std::to_string(out_.slot) +
                   " this record would land at offsets " + hex(first, 4) + "-" + hex(last, 4);
        };
        if (last >= PersonalitySlotBytes) {
            flagForSlot([&] { return where() + ", outside the slot's 64 KiB (0000-FFFF)"; });
            return true;
        }
        for (unsigned long at = first; at <= last; ++at) {
            if (const int owner = slotOwner_[at]; owner != 0) {
                flagForSlot([&] {
                    return where() + ", on bytes of line " + std::to_string(owner) +
                           " (with a slot no type 02 record is sent to keep records of different segments "
                           "apart)";
                });
                return true;
            }
        }
        std::fill(slotOwner_.begin() + static_cast<std::ptrdiff_t>(first),
                  slotOwner_.begin() + static_cast<std::ptrdiff_t>(last) + 1, number_);
        return false;
    }

    void textRecord()
    {
        // Sent as the text line it is, and read by the radio itself, which
        // keeps a bad record out of its flash without saying so: the line
        // must be one whole, correct record.
        const IntelRecordFields f = readIntelRecordFields(text_);
        if (f.malformed != nullptr) return flag(f.malformed);
        if (f.lineChecksum != f.calcChecksum) return flagChecksum(f.lineChecksum, f.calcChecksum);
        if (f.recordType == 0x01) return markEnd();
        if (f.recordType != 0x00 || f.byteCount == 0) return;
        if (flagIfAfterEnd() || flagIfNotProgramming()) return;
        ++dataRecords_;
    }

    void flagChecksum(std::uint8_t written, std::uint8_t calculated)
    {
        flagBy([=] { return "checksum " + hex(written, 2) + ", calculated " + hex(calculated, 2); });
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
        if (countAbove7F(text_, 1)) return flag(MalformedCountTooBig);
        const IntelRecordFields f = readIntelRecordFields(text_);
        if (f.malformed != nullptr) return flag(f.malformed);
        if (f.byteCount == 0) {
            // ":00000001FF": skipped, and the usual end of the file.
            if (f.recordType == 0x01) markEnd();
            return;
        }
        if (f.lineChecksum != f.calcChecksum) return flagChecksum(f.lineChecksum, f.calcChecksum);
        switch (f.recordType) {
        case 0x00: return intelData(f);
        case 0x01: return markEnd();
        case 0x02: return segmentAddress(f);
        case 0x03:
        case 0x05:
            return note([&] {
                return "start address record (type " + hex(static_cast<unsigned long>(f.recordType), 2) +
                       "), not sent to the radio";
            });
        case 0x04: return linearAddress(f);
        default:
            return flagBy([&] {
                return "record type " + hex(static_cast<unsigned long>(f.recordType), 2) +
                       " is not sent to the radio";
            });
        }
    }

    void intelData(const IntelRecordFields& f)
    {
        if (flagIfAfterEnd()) return;
        if (unsentAddressLine_ != 0)
            return flagBy([this] {
                return "data under the extended linear address of line " +
                       std::to_string(unsentAddressLine_) +
                       ", which is not sent to the radio: it would land in the wrong place";
            });
        ++dataRecords_;
        const auto offset = static_cast<unsigned long>(f.address);
        const auto count = static_cast<unsigned long>(f.byteCount);
        if (out_.slot != 0) {
            // The type 02 records are skipped: the record's own address is where it lands.
            if (!flagIfNotInSlot(offset, count)) ranges_.add(offset, offset + count - 1);
            return;
        }
        ranges_.add(base_ + offset, base_ + offset + count - 1);
    }

    void segmentAddress(const IntelRecordFields& f)
    {
        if (f.byteCount != 2) return flag("an extended-address record holds two bytes");
        const auto value = readAddress(text_, 9, 2);
        remember(seenSegments_, "02:", value);
        unsentAddressLine_ = 0;
        if (out_.slot != 0) return;  // not sent: the slot stands for the bank
        if (!segmentSent_ && value == static_cast<unsigned long>(ExtAddressStart)) {
            // The duplicate rule takes this value for one the radio already has.
            return flag("extended address 5AA5 as the first one of the file is not sent to the radio");
        }
        segmentSent_ = true;
        segment_ = value;
        base_ = segment_ * 16;
    }

    void linearAddress(const IntelRecordFields& f)
    {
        if (f.byteCount != 2) return flag("an extended-address record holds two bytes");
        const auto value = readAddress(text_, 9, 2);
        remember(seenLinear_, "04:", value);
        // Type 04 records are not sent. One of 0000 changes nothing while no
        // extended address is in effect; any other would leave the radio at
        // the wrong address for the data that follows.
        if (value == 0 && segment_ == 0) {
            base_ = 0;
            unsentAddressLine_ = 0;
            return;
        }
        unsentAddressLine_ = number_;
        flagBy([value] {
            return "extended linear address (type 04) " + hex(value, 4) +
                   " is not sent to the radio, which takes S3 records or type 02 segments";
        });
    }

    void remember(std::bitset<0x10000>& seen, const char* kind, unsigned long value)
    {
        if (seen.test(value)) return;
        seen.set(value);
        ++out_.extendedAddressCount;
        if (!live_ && out_.extendedAddresses.size() < FileAnalysis::KeptListItems)
            out_.extendedAddresses.push_back(kind + hex(value, 4));
    }

    void sRecord()
    {
        const char type = text_.size() > 1 ? text_[1] : '\0';
        if (type == '0' || type == '7') {
            // Header and trailer: not sent, but a line that holds more than
            // the record hides what was run into it.
            const SRecordFields f = readSRecordFields(text_);
            if (f.malformed != nullptr) return flag(f.malformed);
            if (type == '7') markEnd();
            return;
        }
        if (countAbove7F(text_, 2)) return flag(MalformedCountTooBig);
        const SRecordFields f = readSRecordFields(text_);
        if (f.malformed != nullptr) return flag(f.malformed);
        if (f.recordType >= 1 && f.recordType <= 3) ++sDataRecords_;
        if (f.byteCount == 0) return;
        if (f.lineChecksum != f.calcChecksum) return flagChecksum(f.lineChecksum, f.calcChecksum);
        switch (f.recordType) {
        case 1: return flag("S1 records are not sent to the radio, which takes S3 records");
        case 2:
            return flag(
                "S2 records carry a 3-byte address, which the radio does not read: it takes S3 records");
        case 3: {
            if (flagIfAfterEnd() || flagIfNotProgramming()) return;
            if (f.byteCount < 5) return flag("the byte count leaves no room for the 4-byte address");
            ++dataRecords_;
            const auto dataBytes = static_cast<unsigned long>(f.byteCount - 5);
            if (dataBytes > 0) {
                const unsigned long first = readAddress(text_, 4, 4);
                if (!flagIfNotInSlot(first, dataBytes)) ranges_.add(first, first + dataBytes - 1);
            }
            return;
        }
        case 4:
        case 6:
            return flagBy([type] { return std::string("S") + type + " records are not taken by the radio"; });
        default: {
            // S5, S8, S9 (and the types no tool writes): sent, and the run
            // ends with them. The packet does not carry the record type: one
            // longer than its 2- or 3-byte field would reach the radio as
            // data at a 4-byte address.
            const int longest = f.recordType == 8 ? 4 : 3;
            if (f.byteCount > longest) {
                if (endLine_ == 0) endLine_ = number_;
                return flagBy([&] {
                    return "an S" + std::to_string(f.recordType) +
                           " record longer than its address: the radio would take it for data";
                });
            }
            if (f.recordType == 5) return recordCount(f);
            if (f.recordType == 8 || f.recordType == 9)
                markEnd();
            else if (endLine_ == 0)
                endLine_ = number_;
            return;
        }
        }
    }

    // S5: the number of S1, S2 and S3 records before it (the low 16 bits),
    // the last record of a file that has no start address. A count that
    // differs says records are missing or doubled.
    void recordCount(const SRecordFields& f)
    {
        if (endLine_ == 0) endLine_ = number_;
        const unsigned long counted = f.byteCount == 3 ? readAddress(text_, 4, 2) : 0;
        const unsigned long held = sDataRecords_ & 0xFFFF;
        if (f.byteCount != 3 || counted != held)
            return flagBy([&] {
                return "the S5 record counts " + std::to_string(counted) + " data records, the file holds " +
                       std::to_string(held) + " before it: records are missing or doubled";
            });
        markEnd();
    }

    void directive()
    {
        ++out_.directiveCount;
        if (!live_ && out_.directives.size() < FileAnalysis::KeptListItems)
            out_.directives.push_back("line " + std::to_string(number_) + ": " + shownLine(text_));
        const char letter = text_.size() > 1 ? text_[1] : '\0';
        switch (letter) {
        case 'M':
            if (out_.directiveModelLine == 0) {
                out_.directiveModel = readDecimalAt(text_, 2);
                out_.directiveModelLine = number_;
                if (out_.nameModel != 0 && out_.directiveModel != 0 && out_.directiveModel != out_.nameModel)
                    flagBy([this] {
                        return "#M names model " + std::to_string(out_.directiveModel) +
                               ", the file's name model " + std::to_string(out_.nameModel) +
                               ": the file was renamed";
                    });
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
        default:
            return note([this] {
                return "directive " + shownLine(text_).substr(0, 2) + " is not known and is skipped";
            });
        }
    }

    FileAnalysis out_;
    bool forUpdate_;
    bool live_;
    bool flagged_ = false;
    LineFinding current_;
    std::size_t keptLineFindings_ = 0;
    bool programming_ = false;  // an erase or the like has put the radio into programming
    int number_ = 0;
    std::string_view text_;
    int dataRecords_ = 0;
    unsigned long sDataRecords_ = 0;  // S1, S2 and S3 records, for the count of an S5
    int endLine_ = 0;                 // the first record after which the radio is sent nothing more
    bool hasEndRecord_ = false;       // an end record (see markEnd) was met
    bool segmentSent_ = false;        // a type 02 record has gone to the radio
    unsigned long segment_ = 0;       // the type 02 value in effect
    unsigned long base_ = 0;          // where offset 0 of the records lands
    int unsentAddressLine_ = 0;       // a type 04 record that was not sent is in effect
    std::vector<int> slotOwner_;      // with a slot: the line whose data hold each byte, 0 for none
    std::bitset<0x10000> seenSegments_;
    std::bitset<0x10000> seenLinear_;
    RangeSet ranges_;
};

LineAnalyser::LineAnalyser(int nameModel, bool forUpdate, int slot)
    : impl_(std::make_unique<Impl>(nameModel, forUpdate, slot, true)),
      slot_(slot >= FirstPersonalitySlot && slot <= LastPersonalitySlot ? slot : 0)
{
}

LineAnalyser::~LineAnalyser() = default;
LineAnalyser::LineAnalyser(LineAnalyser&&) noexcept = default;
LineAnalyser& LineAnalyser::operator=(LineAnalyser&&) noexcept = default;

const LineFinding* LineAnalyser::take(std::string_view line, bool tooLong)
{
    return impl_->line(++lines_, line, tooLong) ? &impl_->current() : nullptr;
}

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

FileAnalysis analyseUpdateFile(UpdateFile& file, int nameModel, const AnalysisOptions& options)
{
    LineAnalyser::Impl analyser(nameModel, options.forUpdate, options.slot, false);
    std::optional<std::string> digest = sha256Hex(file.contents(), options.stopRequested);
    if (!digest) {
        FileAnalysis& out = analyser.result();
        out.stopped = true;
        return std::move(out);
    }

    file.rewind();
    std::string line;
    int number = 0;
    for (UpdateFile::Read read; (read = file.readLine(line)) != UpdateFile::Read::End;) {
        if (++number % FileAnalysis::StopCheckLines == 0 && options.stopRequested &&
            options.stopRequested()) {
            FileAnalysis& out = analyser.result();
            out.stopped = true;
            out.sha256 = std::move(*digest);
            return std::move(out);
        }
        // Each finding is also kept in the analyser's result, read at the end.
        (void)analyser.line(number, line, read == UpdateFile::Read::TooLong);
    }
    FileAnalysis& out = analyser.finish();
    out.sha256 = std::move(*digest);
    return std::move(out);
}

FileAnalysis analyseUpdateFile(UpdateFile& file, int nameModel, bool forUpdate)
{
    AnalysisOptions options;
    options.forUpdate = forUpdate;
    return analyseUpdateFile(file, nameModel, options);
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
    const std::size_t count = analysis.findingCount;
    std::string text = analysis.slot != 0
                           ? "With personality slot " + std::to_string(analysis.slot) + " chosen, "
                           : std::string();
    text += count == 1 ? "1 line of this update file would not reach the radio as the file means it:\n"
                       : std::to_string(count) +
                             " lines of this update file would not reach the radio as the file means it:\n";
    const std::size_t shown = std::min(analysis.findings.size(), shownFindings);
    for (std::size_t i = 0; i < shown; ++i) {
        const LineFinding& f = analysis.findings[i];
        text += "  " + (f.lineNumber > 0 ? "line " + std::to_string(f.lineNumber) + ": " : std::string()) +
                f.reason;
        text += f.shown.empty() ? "\n" : ":\n    " + f.shown + "\n";
    }
    if (count > shown) text += "  ... and " + std::to_string(count - shown) + " more\n";
    if (analysis.slotFindingCount > 0) {
        text += "This file is not made for a personality slot: choose no slot (Cancel) for it, or ask\n"
                "whoever supplied it for a file made for a slot.\n";
        text += std::string("\n") + FindingsAdviceHeading +
                " a personality slot holds 64 KiB: with a slot chosen the\n"
                "radio is sent no type 02 record, and each record lands at its own 16-bit address in\n"
                "the slot. A file for a slot keeps all its data in one 64 KiB segment.\n";
        return text;
    }
    text += "Do not use this file: ask whoever supplied it for a correct one.\n";
    text += std::string("\n") + FindingsAdviceHeading +
            " the radio takes ':' records (types 00, 01\n"
            "and 02) and S3 records with their checksums, one to a line, and one of these end\n"
            "records at the end:\n"
            "    :00000001FF   S5   S7   S8   S9\n"
            "Make the file again, for instance with S3 records, with either of:\n"
            "    objcopy -O srec --srec-forceS3 IN OUT.ruf\n"
            "    srec_cat IN -o OUT.ruf -motorola -address-length=4\n"
            "Then check it:\n"
            "    orvane-flash-cli check OUT.ruf\n";
    return text;
}

}  // namespace orvane
