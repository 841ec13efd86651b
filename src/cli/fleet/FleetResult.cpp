#include "cli/fleet/FleetResult.h"

#include "files/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        }
    }
    out += '"';
    return out;
}

std::string isoUtc(std::int64_t utcMs)
{
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(utcMs % 1000));
    return text;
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
    field("duration_ms", std::to_string(r.endedUtcMs - r.startedUtcMs));
    field("trace", stringOrNull(r.trace));
    field("reason", jsonString(r.reason));
    json += "}";
    return json;
}

std::string appendResultLine(const std::string& path, const std::string& line)
{
    // Opened anew for each line: a file rotated away meanwhile is not written
    // into after its move.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return path + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return path + ": not a regular file";
    }
    const std::string whole = line + "\n";
    const int written = files::writeAll(fd, whole.data(), whole.size());
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (written != 0) return path + ": " + std::strerror(written);
    if (closed != 0) return path + ": " + std::strerror(closed);
    return "";
}

}  // namespace orvane::cli
