/*
 * Keeps a sparse flash image as pages keyed by address >> PageBits. A page is created only when
 * written, so a byte never written reads as ErasedByte. write and loadFile fill the pages, with
 * addresses wrapping at 32 bits. programmedRange finds the extent of non-erased bytes, and
 * saveFile and saveTo dump from a base address through the last programmed byte. A byte written
 * with the erased value looks the same as one never written.
 */
#include "FlashImage.h"

#include "files/SafeFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane::radiosim {

std::uint8_t FlashImage::read(std::uint32_t address) const
{
    auto it = pages_.find(address >> PageBits);
    return it == pages_.end() ? ErasedByte : it->second[address & (PageSize - 1)];
}

void FlashImage::write(std::uint32_t address, const std::uint8_t* data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);  // wraps like the radio's bus
        auto it = pages_.find(a >> PageBits);
        if (it == pages_.end()) {
            Page blank;
            blank.fill(ErasedByte);
            // A new page starts fully erased, so only the bytes actually written differ from
            // ErasedByte.
            it = pages_.emplace(a >> PageBits, blank).first;
        }
        it->second[a & (PageSize - 1)] = data[i];
    }
}

// Scans every byte of every stored page, and the first and last non-erased addresses met in
// iteration order form the inclusive pair. With no stored page, or only erased bytes, the result
// is nullopt.
std::optional<std::pair<std::uint32_t, std::uint32_t>> FlashImage::programmedRange() const
{
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    for (const auto& [index, page] : pages_) {
        for (std::uint32_t i = 0; i < PageSize; ++i) {
            if (page[i] == ErasedByte) continue;
            const std::uint32_t a = (index << PageBits) | i;
            if (!first) first = a;
            last = a;
        }
    }
    if (!first) return std::nullopt;
    return std::make_pair(*first, *last);
}

bool FlashImage::loadFile(const std::string& path, std::uint32_t base, std::string& error)
{
    std::string content;
    // The read is capped at AddressSpaceBytes, and a file loaded at a non-zero base wraps past the
    // top back to low addresses.
    if (const auto fault = files::readRegularFile(path, AddressSpaceBytes, content)) {
        error = "cannot read " + path + ": " + fault.words();
        return false;
    }
    write(base, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    return true;
}

bool FlashImage::saveFile(const std::string& path, std::uint32_t base, std::string& error) const
{
    files::FileFault fault;
    const int fd = files::openRegularForWriting(path, fault);
    if (fd < 0) {
        error = "cannot write " + path + ": " + fault.words();
        return false;
    }
    bool ok = saveTo(fd, path, base, error);
    // A close failure is reported only when saveTo succeeded, so the first error is the one kept.
    if (::close(fd) != 0 && ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool FlashImage::saveTo(int fd, const std::string& path, std::uint32_t base, std::string& error) const
{
    auto failed = [&](int code) {
        error = "cannot write " + path + ": " + std::strerror(code);
        return false;
    };
    // Truncating and rewinding make the file hold exactly the dump, even if fd already held data.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return failed(errno);
    const auto range = programmedRange();
    // Nothing programmed, or all of it below base, leaves an empty file. Otherwise the erased
    // bytes between base and the first programmed byte are written out too.
    if (!range || range->second < base) return true;

    // Page by page: a blank page is written as erased bytes without being created.
    std::vector<std::uint8_t> chunk;
    chunk.reserve(PageSize);
    // Kept 64-bit so that end can reach 0x100000000 when the last programmed byte is 0xFFFFFFFF,
    // instead of wrapping to 0 and never leaving the loop.
    std::uint64_t a = base;
    while (a <= range->second) {
        const auto address = static_cast<std::uint32_t>(a);
        // Each chunk stops at its page boundary or after the last programmed byte. For a page size
        // of 256, a = 0x1F0 gives pageEnd 0x200, and a last byte at 0x1F4 makes count 5.
        const std::uint64_t pageEnd = (a | (PageSize - 1)) + 1;
        const std::uint64_t end = std::min<std::uint64_t>(pageEnd, std::uint64_t{range->second} + 1);
        const auto count = static_cast<std::size_t>(end - a);
        const auto page = pages_.find(address >> PageBits);
        if (page == pages_.end()) {
            chunk.assign(count, ErasedByte);
        } else {
            const auto* from = page->second.data() + (address & (PageSize - 1));
            chunk.assign(from, from + count);
        }
        if (const int code = files::writeAll(fd, reinterpret_cast<const char*>(chunk.data()), chunk.size()))
            return failed(code);
        a = end;
    }
    return true;
}

}  // namespace orvane::radiosim
