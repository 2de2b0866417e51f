// What protects a file: its owner, group and mode bits. A file that replaces another is given
// what the old one had, so that replacing a file never widens who may read or write it.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace tolvek {

struct Protection {
  struct stat st {};
};

// Reads what protects the file open at fd. Throws IoError when fstat fails.
Protection readProtection(int fd);

// Gives the new file at fd the permissions of the file it replaces (never wider) and, where the
// user may set it, its group, else no group permissions, which would go to another group; for
// a new name, the mode a new file gets. Throws IoError.
void protect(int fd, const std::optional<Protection>& replaced);

}  // namespace tolvek
