#pragma once
// Replacing a small file so that a crash, a full disk or a refused write
// never leaves it truncated or half written: the new content goes to a
// temporary file in the same folder, is flushed to the disk, and is then
// renamed over the old file. Until the rename the old file is untouched;
// after it the new one is complete. A symbolic link is followed, so the file
// it points to is replaced and the link stays.

#include <string>
#include <string_view>

namespace orvane {

// 0 on success, else the errno value of the step that failed; on failure the
// old file (if any) is as it was and no temporary file is left behind.
[[nodiscard]] int replaceFileAtomically(const std::string& path, std::string_view content);

}  // namespace orvane
