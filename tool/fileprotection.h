// What protects a file: its owner, group and mode bits, its access ACL and its other extended
// attributes. A file that replaces another is given what the old one had, as cp --preserve=all
// and sed -i give it, so that replacing a file never widens who may read or write it.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvek {

struct ExtendedAttribute {
  std::string name;
  std::string value;
};

struct Protection {
  struct stat st {};
  std::vector<ExtendedAttribute> attributes;  // the access ACL (system.posix_acl_access) among them
  std::vector<std::string> unreadable;        // names listed whose values could not be read
};

// Reads what protects the file open at fd. Throws IoError when fstat fails.
Protection readProtection(int fd);

// Gives the new file at fd, to be called name, the protection of the file it replaces; for a new
// name, the mode a new file gets. The owner and group are kept where the user may set them;
// where the group is not, the group gets no permissions, which would go to another group. What
// the file system does not take is returned as warnings, and where losing it would widen access
// (an ACL), the file falls back to narrower permissions. Throws IoError when fstat fails.
std::vector<std::string> protect(int fd, const std::string& name, const std::optional<Protection>& replaced);

}  // namespace tolvek
