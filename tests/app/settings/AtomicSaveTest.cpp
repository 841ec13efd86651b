// Saving update.ini never leaves it truncated or half written, and a failed
// save leaves the old file exactly as it was, with no temporary file behind.

#include "app/settings/AtomicFile.h"
#include "app/settings/SettingsFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orvane::Settings;
using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

namespace fs = std::filesystem;

const std::string OldFile = "; hand-made\r\n[SERIAL INTERFACE]\r\nCOMPORT=COM4\r\n[OTHER]\r\nKEEP=me\r\n";
const Settings NewValues{"COM9", "10.0.0.1", 1000, 77, false, true};

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Runs fn as a user whom file permissions bind: as it is when not root, else
// in a child process as "nobody". Its result, or nothing when root cannot
// give up its rights here.
std::optional<int> runUnprivileged(const std::function<int()>& fn)
{
    if (::geteuid() != 0) return fn();
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(fn() & 0x7f);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return std::nullopt;
    return WEXITSTATUS(status);
}

class AtomicSave : public testing::Test {
protected:
    void SetUp() override
    {
        writeFile(path, OldFile);
        fs::permissions(path, fs::perms(0644));
        fs::permissions(dir.path(), fs::perms(0755));
    }
    TempDir dir;
    std::string path = dir.file("update.ini");
};

TEST_F(AtomicSave, ReadOnlyFolderLeavesOldFile)
{
    fs::permissions(dir.path(), fs::perms(0555));
    const auto result = runUnprivileged([&] { return orvane::saveSettings(NewValues, 0, path); });
    if (!result) GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    EXPECT_EQ(*result, EACCES);
    fs::permissions(dir.path(), fs::perms(0755));
    EXPECT_EQ(readFile(path), OldFile);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"update.ini"});
}

TEST_F(AtomicSave, UnreadableFileIsNotReplacedByTheKeysAlone)
{
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(path, fs::perms::none);
    const auto result = runUnprivileged([&] { return orvane::saveSettings(NewValues, 0, path); });
    if (!result) GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    EXPECT_EQ(*result, EACCES);
    fs::permissions(path, fs::perms(0644));
    EXPECT_EQ(readFile(path), OldFile);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"update.ini"});
}

// A full disk or quota: the temporary file cannot take the whole text. The
// file-size limit refuses the write for root as well.
TEST_F(AtomicSave, TemporaryFileThatCannotBeWrittenLeavesOldFile)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = orvane::saveSettings(NewValues, 0, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(readFile(path), OldFile);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"update.ini"});
}

// A link planted where update.ini goes (a shared bench folder) must not
// carry the settings into the file it points at: the link itself is
// replaced, and the file behind it stays as it was.
TEST_F(AtomicSave, ReplacesALinkInsteadOfWritingThroughIt)
{
    const std::string real = dir.file("real.ini");
    fs::rename(path, real);
    fs::permissions(real, fs::perms(0600));
    const std::string before = readFile(real);
    fs::create_symlink("real.ini", path);

    ASSERT_EQ(orvane::saveSettings(NewValues, 0, path), 0);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readFile(real), before);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    const std::string saved = readFile(path);
    EXPECT_EQ(saved.rfind("; hand-made\r\n[SERIAL INTERFACE]\r\nCOMPORT=COM9\r\n", 0), 0u);
    EXPECT_NE(saved.find("[OTHER]\r\nKEEP=me\r\n"), std::string::npos);
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
}

TEST_F(AtomicSave, NewFileGetsTheUsualPermissions)
{
    const mode_t savedMask = ::umask(022);
    const std::string fresh = dir.file("fresh.ini");
    const int result = orvane::replaceFileAtomically(fresh, "[S]\nK=1\n");
    ::umask(savedMask);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
    EXPECT_EQ(readFile(fresh), "[S]\nK=1\n");
}

TEST_F(AtomicSave, MissingFolderIsReported)
{
    EXPECT_EQ(orvane::replaceFileAtomically(dir.file("no/such/update.ini"), "x"), ENOENT);
}

}  // namespace
