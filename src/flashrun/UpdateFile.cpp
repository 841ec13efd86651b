#include "flashrun/UpdateFile.h"

#include "files/SafeFile.h"
#include "flashrun/FlashRun.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool UpdateFile::open(const std::string& path, std::size_t maxBytes)
{
    close();
    std::string text;
    lastFault_ = files::readRegularFile(path, std::min(maxBytes, MaxFileBytes), text);
    if (lastFault_) return false;
    openText(std::move(text));
    return true;
}

void UpdateFile::openText(std::string text)
{
    openShared(std::make_shared<const std::string>(std::move(text)));
}

void UpdateFile::openShared(std::shared_ptr<const std::string> text)
{
    text_ = text ? std::move(text) : std::make_shared<const std::string>();
    start_ =
        std::string_view(*text_).substr(0, ByteOrderMark.size()) == ByteOrderMark ? ByteOrderMark.size() : 0;
    pos_ = 0;
    open_ = true;
}

void UpdateFile::close()
{
    text_ = std::make_shared<const std::string>();
    start_ = 0;
    pos_ = 0;
    open_ = false;
}

UpdateFile::Read UpdateFile::readLine(std::string& line)
{
    line.clear();
    if (!open_) return Read::End;
    std::size_t pos = start_ + pos_;
    const Read read = nextLine(*text_, pos, line);
    pos_ = pos - start_;
    return read;
}

UpdateFile::Read nextLine(std::string_view text, std::size_t& pos, std::string& line)
{
    line.clear();
    if (pos >= text.size()) return UpdateFile::Read::End;
    // A line ends at LF, at CR LF, or at a CR alone (files saved with
    // CR-only line ends); its line end stays part of it. Every byte of the
    // file passes here: a plain loop, several times faster than find_first_of.
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    if (end < text.size()) end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    const std::size_t length = end - pos;
    line.assign(text.substr(pos, std::min(length, MaxLineLength)));
    pos = end;
    return length > MaxLineLength ? UpdateFile::Read::TooLong : UpdateFile::Read::Line;
}

}  // namespace orvane
