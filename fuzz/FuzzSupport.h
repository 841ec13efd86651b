#pragma once
// Shared pieces of the fuzz targets: a check that stops the process with a
// message (libFuzzer then keeps the input as a crash), a reader that takes
// decisions from the input's bytes, and the checks of a run's comms.txt.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail)
{
    std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition)) ::orvane::fuzz::fail(__FILE__, __LINE__, #condition, (detail));                    \
    } while (0)

// Decisions taken from the front of the input; once it is used up every
// take gives 0, so any input is a valid one.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    [[nodiscard]] std::uint8_t take() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A value in [0, n) for n >= 1.
    [[nodiscard]] unsigned below(unsigned n) { return n <= 1 ? 0 : take() % n; }
    [[nodiscard]] bool flag() { return (take() & 1) != 0; }
    // Up to n bytes (fewer at the end of the input).
    [[nodiscard]] std::string bytes(std::size_t n)
    {
        const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
        std::string out(reinterpret_cast<const char*>(data_ + pos_), k);
        pos_ += k;
        return out;
    }
    [[nodiscard]] std::string rest() { return bytes(size_ - pos_); }
    [[nodiscard]] bool empty() const { return pos_ >= size_; }
    [[nodiscard]] std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[nodiscard]] inline std::string printable(std::string_view bytes, std::size_t limit = 160)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out.append(esc);
        }
    }
    if (bytes.size() > limit) out.append("...");
    return out;
}

[[nodiscard]] inline std::string hexLower(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
        text.push_back(' ');
    }
    return text;
}

// Checks every line of a run's comms.txt for its form, and that the " R< "
// lines are exactly the packets the link was handed, in order. Lines of the
// update file quoted in a checksum-error block are taken as they are.
void checkTrace(const std::string& comms, const std::vector<std::string>& sent);

}  // namespace orvane::fuzz
