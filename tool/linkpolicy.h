// Which file a file OUTPUT replaces. A symbolic link is followed only where the kernel would
// follow it for open(): the file it points to is opened for writing through it first, so
// fs.protected_symlinks and fs.protected_regular refuse a link planted in a shared folder, and a
// file the user may not write is refused as cp refuses it. The link itself stays.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "fileprotection.h"

namespace tolvek {

struct Destination {
  std::string path;                    // where the new file goes: the given name, links followed
  std::optional<Protection> replaced;  // the file there now, if any
};

// For a name that does not exist, or is a regular file or a link to one. Refuses, with an
// IoError, what the kernel would refuse, a file with other hard links (a new file would leave
// them holding the old content), and a file swapped for another while it was looked at.
Destination findDestination(const std::string& given);

std::string folderOf(const std::string& path);

// Whether a and b describe the same file.
bool sameFile(const struct stat& a, const struct stat& b);

}  // namespace tolvek
