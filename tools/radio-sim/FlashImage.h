#pragma once
// The radio's flash memory: a sparse 32-bit address space that reads 0xFF
// wherever nothing has been programmed, like erased NOR flash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvane::radiosim {

class FlashImage {
public:
    static constexpr std::uint8_t ErasedByte = 0xFF;
    // The largest flash modelled: the whole 32-bit address space. No image
    // file larger than this can describe it.
    static constexpr std::uint64_t AddressSpaceBytes = 1ull << 32;

    [[nodiscard]] std::uint8_t read(std::uint32_t address) const;
    void write(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    void eraseAll() { pages_.clear(); }

    // [first, last] addresses holding a byte other than 0xFF; none when blank.
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> programmedRange() const;

    // Raw binary image files whose byte 0 lies at base. Loading writes the
    // file over what is there; only a regular file of at most
    // AddressSpaceBytes is read. Saving covers base up to the last programmed
    // byte (an empty file when nothing above base is programmed); it never
    // writes through a symbolic link or into anything but a regular file.
    // Errors name the path and say what went wrong.
    [[nodiscard]] bool loadFile(const std::string& path, std::uint32_t base, std::string& error);
    [[nodiscard]] bool saveFile(const std::string& path, std::uint32_t base, std::string& error) const;
    // Saving into a file opened beforehand (openRegularForWriting): it is
    // emptied first, then written from its start. path only names it in errors.
    [[nodiscard]] bool saveTo(int fd, const std::string& path, std::uint32_t base, std::string& error) const;

private:
    static constexpr unsigned PageBits = 12;
    static constexpr std::uint32_t PageSize = 1u << PageBits;
    using Page = std::array<std::uint8_t, PageSize>;

    std::map<std::uint32_t, Page> pages_;  // by address >> PageBits
};

}  // namespace orvane::radiosim
