// ruf-gen: makes an update file from a firmware image or from random data.

#include "RufWriter.h"
#include "files/SafeFile.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orvane::rufgen;

namespace {

const char* Usage = "usage: ruf-gen --model N (--size BYTES | --image FILE) -o FILE [options]\n"
                    "  --model N           model number the file is for (also its '#M' line)\n"
                    "  --size BYTES        random firmware of this size (see --seed)\n"
                    "  --image FILE        firmware from a raw binary file\n"
                    "  --base ADDR         address of the firmware's first byte (default 0)\n"
                    "  --record-bytes N    data bytes per record, 1..119 (default 16)\n"
                    "  --srec              S3 records instead of ':' records (needed at or above 1 MiB)\n"
                    "  --seed N            seed for --size (default 1)\n"
                    "  --comment TEXT      an extra ';' line (repeatable)\n"
                    "  --text TEXT         a '#>' display-text line (repeatable)\n"
                    "  --unlock            a '#UNLOCKBOOT' line\n"
                    "  --go HEX8           a '#G' line with these four bytes after the data\n"
                    "  -o FILE             output file; its name should begin with the model number\n";

// Reads in base 0, so "0x10" is 16 and "010" is octal 8. It refuses empty text, trailing
// characters such as "12k" and values above max. It also refuses a leading '-', because strtoull
// negates such input rather than failing.
bool parseNumber(const char* text, unsigned long long max, unsigned long long& value)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
    value = v;
    return true;
}

// SIGINT and SIGTERM end ruf-gen with status 128 + the signal. Before the
// output is touched nothing needs undoing, so the handler ends it there and
// then; from its opening on it only asks writeOutput to stop, so a
// half-written file is removed rather than left looking like a whole one.
volatile std::sig_atomic_t writingOutput = 0;
volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int signal)
{
    // _exit may be called from a handler; SIGINT (2) ends the process with status 130.
    if (!writingOutput) ::_exit(128 + signal);
    stopSignal = signal;
}

// Removes a half-written output, unless the path no longer names the file written.
void removeOutput(const std::string& path, int fd)
{
    struct stat written {};
    struct stat named {};
    if (::fstat(fd, &written) == 0 && ::lstat(path.c_str(), &named) == 0 && written.st_dev == named.st_dev &&
        written.st_ino == named.st_ino)
        ::unlink(path.c_str());
}

// Empties and writes the output in slices, so a signal is noticed within one
// slice. 0, 128 + a signal, or 1 after a message.
int writeOutput(const std::string& path, const std::string& text)
{
    // Set before the open, so a signal during it is recorded rather than ending the process at
    // once.
    writingOutput = 1;  // from here a signal is left to this function
    orvane::files::FileFault fault;
    const int fd = orvane::files::openRegularForWriting(path, fault);
    if (fd < 0) {
        // A failed open after a signal reports the signal's status, not the open error.
        if (stopSignal != 0) return 128 + stopSignal;
        std::fprintf(stderr, "ruf-gen: cannot write %s: %s\n", path.c_str(), fault.words().c_str());
        return 1;
    }
    if (stopSignal != 0) {
        // Not emptied yet: a file that was there stays; one just made (empty) goes.
        struct stat info {};
        // Any old content is still intact because emptying comes later; only a zero-length file is
        // taken for one the open created.
        if (::fstat(fd, &info) == 0 && info.st_size == 0) removeOutput(path, fd);
        ::close(fd);
        return 128 + stopSignal;
    }
    constexpr std::size_t Slice = 1 << 20;
    // Emptying happens only here, after the last pre-write signal check, so a stop before this
    // point leaves an existing file as it was.
    int error = ::ftruncate(fd, 0) == 0 ? 0 : errno;
    // stopSignal is checked before each slice: a 3.5 MiB text is written as three 1 MiB slices and
    // one of 0.5 MiB.
    for (std::size_t done = 0; error == 0 && stopSignal == 0 && done < text.size(); done += Slice)
        error = orvane::files::writeAll(fd, text.data() + done, std::min(Slice, text.size() - done));
    // A write error or a stop after emptying removes the file, so no partial update file stays
    // under the name.
    if (error != 0 || stopSignal != 0) {
        removeOutput(path, fd);
        ::close(fd);
        if (stopSignal != 0) return 128 + stopSignal;
        std::fprintf(stderr, "ruf-gen: cannot write %s: %s (the incomplete file was removed)\n", path.c_str(),
                     std::strerror(error));
        return 1;
    }
    // close can report a write error that surfaced only then; the file is left in place in that
    // case.
    if (::close(fd) != 0) {
        std::fprintf(stderr, "ruf-gen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;  // a signal after the last slice finds the file whole
}

// Usage mistakes end with status 2 and the usage text, while file errors end with 1.
int fail(const std::string& message)
{
    std::fprintf(stderr, "ruf-gen: %s\n\n%s", message.c_str(), Usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    RufOptions options;
    bool haveModel = false;
    std::optional<unsigned long long> size;
    std::string imagePath;
    std::string outPath;
    unsigned long long seed = 1;

    // A later repeat of an option replaces the earlier value, except --comment and --text, which
    // collect every occurrence in order.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // Every other argument, an unknown one included, takes the next argument as its value
        // before it is matched.
        const bool takesValue = arg != "--srec" && arg != "--unlock";
        if (takesValue && i + 1 >= argc) return fail(arg + " needs a value");
        const char* value = takesValue ? argv[++i] : nullptr;
        unsigned long long n = 0;
        if (arg == "--model") {
            if (!parseNumber(value, 999, n)) return fail("--model: expected 0..999");
            options.model = static_cast<int>(n);
            haveModel = true;
        } else if (arg == "--size") {
            // Bounded to 32 bits here; writeRuf checks again that base plus size stays within 4
            // GiB.
            if (!parseNumber(value, 0xFFFFFFFFull, n)) return fail("--size: expected a byte count");
            size = n;
        } else if (arg == "--image") {
            imagePath = value;
        } else if (arg == "--base") {
            if (!parseNumber(value, 0xFFFFFFFFull, n)) return fail("--base: expected a 32-bit address");
            options.base = static_cast<std::uint32_t>(n);
        } else if (arg == "--record-bytes") {
            // parseNumber accepts zero, so a record size of 0 is refused separately.
            if (!parseNumber(value, MaxRecordBytes, n) || n == 0)
                return fail("--record-bytes: expected 1..119");
            options.recordBytes = static_cast<unsigned>(n);
        } else if (arg == "--srec") {
            options.srec = true;
        } else if (arg == "--seed") {
            if (!parseNumber(value, 0xFFFFFFFFull, n)) return fail("--seed: expected a 32-bit number");
            seed = n;
        } else if (arg == "--comment") {
            options.comments.emplace_back(value);
        } else if (arg == "--text") {
            options.texts.emplace_back(value);
        } else if (arg == "--unlock") {
            options.unlock = true;
        } else if (arg == "--go") {
            // Exactly eight characters, read as hex through the added "0x": "0000A000" gives
            // 0xA000.
            if (std::strlen(value) != 8 ||
                !parseNumber((std::string("0x") + value).c_str(), 0xFFFFFFFFull, n))
                return fail("--go: expected eight hex digits");
            options.go = static_cast<std::uint32_t>(n);
        } else if (arg == "-o") {
            outPath = value;
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (!haveModel) return fail("--model is required");
    if (outPath.empty()) return fail("-o is required");
    // Comparing the two as booleans refuses both at once and neither.
    if (size.has_value() == !imagePath.empty()) return fail("give exactly one of --size and --image");

    // Installed only after parsing. Until writeOutput starts, a signal ends the process at once,
    // since nothing has been written.
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::vector<std::uint8_t> image;
    if (size) {
        image = randomImage(static_cast<std::size_t>(*size), static_cast<std::uint32_t>(seed));
    } else {
        // Refused because writing the output would replace the image file it was read from.
        if (orvane::files::sameFile(imagePath, outPath)) {
            std::fprintf(stderr, "ruf-gen: %s is the image itself; the output needs another name\n",
                         outPath.c_str());
            return 1;
        }
        std::string content;
        // Reading is capped at MaxImageBytes; a returned fault means the read failed.
        if (const auto fault = orvane::files::readRegularFile(imagePath, MaxImageBytes, content)) {
            std::fprintf(stderr, "ruf-gen: cannot read %s: %s\n", imagePath.c_str(), fault.words().c_str());
            return 1;
        }
        image.assign(content.begin(), content.end());
    }

    std::string error;
    const std::string text = writeRuf(image, options, error);
    // Valid output always holds header lines, so an empty text can only mean writeRuf refused the
    // options.
    if (text.empty()) return fail(error);

    // The utility takes the model from the first three characters of the file's name.
    const std::size_t slash = outPath.find_last_of('/');
    const std::string name = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
    const std::string model = fmt::format("{:03}", options.model);
    // Only a note: the file is still written. A name shorter than three characters also draws the
    // note.
    if (name.compare(0, 3, model) != 0)
        std::fprintf(stderr,
                     "ruf-gen: note: the utility reads the model from the name; %s does not begin with %s\n",
                     name.c_str(), model.c_str());

    return writeOutput(outPath, text);
}
