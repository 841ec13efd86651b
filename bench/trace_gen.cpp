// bench-trace-gen: writes a crafted trace for the memory benchmark of
// `orvane-flash-cli report`: the least bytes a packet and its answer take,
// each answer slower than the last by a millisecond, so every answer time is
// a distinct value (up to 40 million of them; a time of day wraps at
// midnight, which the reader counts on across).
//
//   bench-trace-gen OUT BYTES
//
// Prints the number of packets written. Asserts nothing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void stamp(std::string& out, std::int64_t ms)
{
    const std::int64_t day = ms % 86400000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%04d", static_cast<int>(day / 3600000),
                  static_cast<int>(day / 60000 % 60), static_cast<int>(day / 1000 % 60),
                  static_cast<int>(day % 1000));
    out += text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-trace-gen OUT BYTES\n");
        return 2;
    }
    const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::string block = "Log File Begin\r\n00:00:00:0000[[link serial port COM1, 57600 baud]]\r\n";
    unsigned long long written = 0;
    std::int64_t at = 0;
    long long packets = 0;
    constexpr std::int64_t DistinctTimes = 40000000;  // under half a day in ms
    for (;;) {
        const std::size_t before = block.size();
        stamp(block, at);
        block += " R< \r\n";
        at += 1 + packets % DistinctTimes;
        stamp(block, at);
        block += " R> \r\r\n";
        at += 1;
        if (written + block.size() > limit) {
            block.resize(before);
            break;
        }
        ++packets;
        if (block.size() >= (1u << 20)) {
            written += std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    written += std::fwrite(block.data(), 1, block.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%lld packets, %llu bytes\n", packets, written);
    return 0;
}
