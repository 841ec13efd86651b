/*
 * Gives each test its own scratch folder, which mkdtemp names. file() builds paths inside it that
 * writeFile and readFile fill and read back byte for byte. Copying is forbidden, so only one
 * object removes the folder.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with all its
// contents (permissions restored first) when the test ends.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <cstdlib>

namespace orvane::test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-settings-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so pattern holds the
        // created name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // Errors are swallowed because a destructor must not throw; owner_all is added to every
        // entry so contents a test made unreadable can still be listed and removed.
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A file that cannot be opened yields an empty string.
    all << in.rdbuf();
    return all.str();
}

}  // namespace orvane::test
