#include "FlashImage.h"

#include <cerrno>
#include <cstdio>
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
            it = pages_.emplace(a >> PageBits, blank).first;
        }
        it->second[a & (PageSize - 1)] = data[i];
    }
}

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
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint32_t address = base;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        write(address, buffer.data(), got);
        address += static_cast<std::uint32_t>(got);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = path + ": read error";
    return !failed;
}

bool FlashImage::saveFile(const std::string& path, std::uint32_t base, std::string& error) const
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    const auto range = programmedRange();
    if (range && range->second >= base) {
        std::vector<std::uint8_t> chunk;
        chunk.reserve(PageSize);
        for (std::uint64_t a = base; a <= range->second && ok; ++a) {
            chunk.push_back(read(static_cast<std::uint32_t>(a)));
            if (chunk.size() == PageSize || a == range->second) {
                ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
                chunk.clear();
            }
        }
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = path + ": write error";
    return ok;
}

}  // namespace orvane::radiosim
