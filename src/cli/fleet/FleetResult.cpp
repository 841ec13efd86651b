/*
 * Formats and stores fleet results. jsonString and isoUtc turn texts and millisecond times into
 * JSON pieces, and resultJson joins a FleetResult into one object with its fields in fixed order.
 * ResultsFile appends such lines to a regular file: open() must succeed before append(), which
 * takes the file lock, keeps the file made of whole lines and then releases the lock.
 * appendResultLine does the open and the append for a single line.
 */
#include "cli/fleet/FleetResult.h"

#include "files/SafeFile.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

namespace orvane::cli {

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", u);
        }
    }
    out += '"';
    return out;
}

std::string isoUtc(std::int64_t utcMs)
{
    // Seconds and milliseconds are split by truncating division, so 1500 gives
    // 1970-01-01T00:00:01.500Z.
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                       static_cast<int>(utcMs % 1000));
}

namespace {

template <typename T>
std::string numberOrNull(const std::optional<T>& value)
{
    return value ? std::to_string(*value) : std::string("null");
}

std::string stringOrNull(const std::optional<std::string>& value)
{
    return value ? jsonString(*value) : std::string("null");
}

}  // namespace

std::string resultJson(const FleetResult& r)
{
    std::string json = "{";
    // A comma goes before every field but the first; json.size() > 1 detects that something
    // already follows the opening brace.
    auto field = [&json](const char* name, const std::string& value) {
        if (json.size() > 1) json += ",";
        json += jsonString(name);
        json += ":";
        json += value;
    };
    field("event", jsonString("result"));
    field("time", jsonString(isoUtc(r.startedUtcMs)));
    field("ended", jsonString(isoUtc(r.endedUtcMs)));
    field("radio", jsonString(r.radio));
    field("link", jsonString(r.link));
    field("port", jsonString(r.port));
    field("model", numberOrNull(r.model));
    field("version_reply", stringOrNull(r.versionReply));
    field("file", jsonString(r.file));
    field("sha256", jsonString(r.sha256));
    field("mode", jsonString(r.mode));
    field("outcome", jsonString(r.outcome));
    field("exit_status", std::to_string(r.exitStatus));
    field("records", numberOrNull(r.records));
    field("packets", numberOrNull(r.packets));
    field("resends", numberOrNull(r.resends));
    field("wrong_echoes", numberOrNull(r.wrongEchoes));
    // resultOf keeps endedUtcMs at or above startedUtcMs, so this duration is not negative.
    field("duration_ms", std::to_string(r.endedUtcMs - r.startedUtcMs));
    field("trace", stringOrNull(r.trace));
    field("reason", jsonString(r.reason));
    field("trace_problem", stringOrNull(r.traceProblem));
    json += "}";
    return json;
}

ResultsFile::~ResultsFile()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string ResultsFile::open(const std::string& path)
{
    // Reopening closes the previous descriptor, and fd_ stays -1 until the new one passes its
    // checks, so a failed open leaves the object closed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = path;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO without a
    // reader from blocking the open. The mode 0666 is narrowed by the umask.
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return path + ": is a symbolic link";
        // A FIFO without a reader refuses a non-blocking open for writing.
        struct stat info {};
        if (error == ENXIO && ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return path + ": not a regular file";
        return path + ": " + std::strerror(error);
    }
    // A FIFO with a reader or a device opens without error, so the type is checked on the
    // descriptor itself.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return path + ": not a regular file";
    }
    fd_ = fd;
    return "";
}

namespace {

// Takes the exclusive lock, waiting at most waitMs for another holder.
bool lockWithin(int fd, int waitMs)
{
    // The lock is tried every 10 ms, EINTR included, so a 2000 ms wait allows 201 attempts. Any
    // other error fails at once.
    constexpr int StepMs = 10;
    for (int waited = 0;; waited += StepMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (waited >= waitMs) return false;
        const timespec step{0, StepMs * 1000000L};
        ::nanosleep(&step, nullptr);
    }
}

}  // namespace

std::string ResultsFile::append(const std::string& line, int lockWaitMs)
{
    if (fd_ < 0) return path_ + ": not open";
    // A lock not taken within lockWaitMs does not stop the write.
    const bool locked = lockWithin(fd_, lockWaitMs);
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    std::string whole;
    whole.reserve(line.size() + 2);
    // A last line without its end (a writer killed mid-line) is not glued to.
    char last = '\n';
    // pread reads the last byte without moving the file offset. An empty file or a failed fstat
    // adds no leading line end.
    if (sized && before.st_size > 0 && ::pread(fd_, &last, 1, before.st_size - 1) == 1 && last != '\n')
        whole += '\n';
    whole += line;
    whole += '\n';
    // The leading line end, the line and its own end go out in one write.
    const int failed = files::writeAll(fd_, whole.data(), whole.size());
    // What part of the line reached the file is cut back: a reader of the
    // file finds whole lines only. Under another's lock a cut could take
    // its line too, so then the part stays.
    if (failed != 0 && locked && sized) (void)!::ftruncate(fd_, before.st_size);
    // The lock is released only after any cut-back, so no other writer can append between the
    // failed write and the truncation.
    if (locked) ::flock(fd_, LOCK_UN);
    if (failed != 0) return path_ + ": " + std::strerror(failed);
    return "";
}

std::string appendResultLine(const std::string& path, const std::string& line)
{
    // The file is closed by ResultsFile's destructor on return, and the append uses the default
    // lock wait.
    ResultsFile file;
    if (std::string failed = file.open(path); !failed.empty()) return failed;
    return file.append(line);
}

}  // namespace orvane::cli
