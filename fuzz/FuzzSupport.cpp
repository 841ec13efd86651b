#include "FuzzSupport.h"

namespace orvane::fuzz {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS:MMMM" at the start of a line.
bool startsWithStamp(std::string_view line)
{
    if (line.size() < 13) return false;
    static constexpr char form[] = "dd:dd:dd:dddd";
    for (std::size_t i = 0; i < 13; ++i) {
        if (form[i] == 'd' ? !isDigit(line[i]) : line[i] != form[i]) return false;
    }
    return true;
}

bool isHexDump(std::string_view text, const char* digits)
{
    if (text.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (std::string_view(digits).find(text[i]) == std::string_view::npos) return false;
        if (std::string_view(digits).find(text[i + 1]) == std::string_view::npos) return false;
        if (text[i + 2] != ' ') return false;
    }
    return true;
}

}  // namespace

void checkTrace(const std::string& comms, const std::vector<std::string>& sent)
{
    if (comms.empty()) return;  // the trace was not opened
    FUZZ_CHECK(comms.rfind("Log File Begin\r\n", 0) == 0, printable(comms.substr(0, 40)));
    std::size_t next = 0;
    std::size_t pos = 0;
    while (pos < comms.size()) {
        std::size_t end = comms.find('\n', pos);
        FUZZ_CHECK(end != std::string::npos, "the trace ends inside a line: " + printable(comms.substr(pos)));
        std::string_view line(comms.data() + pos, end - pos);
        pos = end + 1;
        // Every LF was stored as CR LF.
        FUZZ_CHECK(!line.empty() && line.back() == '\r', "a line end without CR: " + printable(line));
        line.remove_suffix(1);
        if (!startsWithStamp(line)) continue;  // head line, a quoted file line, a checksum-error block
        const std::string_view body = line.substr(13);
        if (body.rfind(" R< ", 0) == 0) {
            const std::string_view hex = body.substr(4);
            FUZZ_CHECK(isHexDump(hex, "0123456789abcdef"), "sent dump: " + printable(line));
            if (hex.empty()) continue;  // an empty packet is traced; the link is not called
            FUZZ_CHECK(next < sent.size(), "a traced packet the link never got: " + printable(line));
            FUZZ_CHECK(hex == hexLower(sent[next]),
                       "traced " + printable(hex) + " but the link got " + hexLower(sent[next]));
            ++next;
        } else if (body.rfind(" R> ", 0) == 0) {
            std::string_view text = body.substr(4);
            // A received dump ends in CR (stored before the CR LF); the parser's own remarks do not.
            if (!text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
                FUZZ_CHECK(isHexDump(text, "0123456789ABCDEF"), "received dump: " + printable(line));
            }
        } else {
            FUZZ_CHECK(body.rfind("[[", 0) == 0, "a stamped line of no known kind: " + printable(line));
            FUZZ_CHECK(body.size() >= 4 && body.substr(body.size() - 2) == "]]",
                       "event not closed: " + printable(line));
        }
    }
    FUZZ_CHECK(next == sent.size(), "the link got " + std::to_string(sent.size()) +
                                        " packets, the trace shows " + std::to_string(next));
}

}  // namespace orvane::fuzz
