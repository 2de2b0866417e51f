#include "fileprotection.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "errors.h"
#include "quote.h"

namespace tolvek {
namespace {

const char kAccessAcl[] = "system.posix_acl_access";
// The ACL's binary form: a 4-byte header, then entries of a 16-bit tag, 16-bit permissions
// and a 32-bit id, little-endian.
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
constexpr unsigned kAclGroupObj = 0x04;

// Reads fd's attribute name, however long it has grown meanwhile; false when it cannot be read.
bool readAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

std::string listAttributes(int fd) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) return names.substr(0, static_cast<std::size_t>(got));
    if (errno != ERANGE) return {};
  }
}

// The ACL with the owning group's entry emptied: the new file's group is another one.
std::string withoutOwningGroup(std::string acl) {
  for (std::size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry) {
    const unsigned tag = static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8;
    if (tag == kAclGroupObj) acl[at + 2] = acl[at + 3] = '\0';
  }
  return acl;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// An owner or group the new file could not be given. A user who may not give a file away is not
// told, as cp does not tell; a file system that refuses it, or refuses root, is worth a warning.
void noteOwnership(const char* what, int err, const std::string& name, std::vector<std::string>& warnings) {
  if (err == EPERM && geteuid() != 0) return;
  warnings.push_back(std::string("cannot keep the ") + what + " of " + quoteName(name) + ": " +
                     std::strerror(err));
}

// Owner, then group; false when the group is not the replaced file's.
bool keepOwnership(int fd, const struct stat& old, const std::string& name, std::vector<std::string>& warnings) {
  struct stat now {};
  if (fstat(fd, &now) != 0) throw IoError(std::string("cannot write output: ") + std::strerror(errno));
  if (now.st_uid != old.st_uid && fchown(fd, old.st_uid, static_cast<gid_t>(-1)) != 0)
    noteOwnership("owner", errno, name, warnings);
  if (now.st_gid == old.st_gid) return true;
  if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return true;
  noteOwnership("group", errno, name, warnings);
  return false;
}

// A file system that fixes every file's mode (vfat) refuses even the mode it has: no warning then.
void setMode(int fd, mode_t mode, const std::string& name, std::vector<std::string>& warnings) {
  if (fchmod(fd, mode) == 0) return;
  const int err = errno;
  struct stat now {};
  if (fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode) return;
  warnings.push_back("cannot give " + quoteName(name) + " the mode " + octal(mode) + ": " + std::strerror(err));
}

// The replaced file's access ACL, or none where it had none (not the one a folder's default ACL
// gave the new file). Where it cannot be set, no one but the owner keeps access.
void keepAcl(int fd, const Protection& old, bool groupKept, mode_t mode, const std::string& name,
             std::vector<std::string>& warnings) {
  for (const ExtendedAttribute& a : old.attributes) {
    if (a.name != kAccessAcl) continue;
    const std::string acl = groupKept ? a.value : withoutOwningGroup(a.value);
    if (fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0) return;
    const int err = errno;
    warnings.push_back("cannot keep the ACL of " + quoteName(name) + ": " + std::strerror(err) +
                       "; only its owner may use it");
    setMode(fd, mode & S_IRWXU, name, warnings);
    return;
  }
  fremovexattr(fd, kAccessAcl);
}

void keepOtherAttributes(int fd, const Protection& old, const std::string& name,
                         std::vector<std::string>& warnings) {
  std::string lost;
  int reason = 0;
  for (const ExtendedAttribute& a : old.attributes) {
    if (a.name == kAccessAcl || fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) == 0) continue;
    if (reason == 0) reason = errno;
    lost += (lost.empty() ? "" : ", ") + quoteName(a.name);
  }
  if (!lost.empty())
    warnings.push_back("cannot keep the extended attributes " + lost + " of " + quoteName(name) + ": " +
                       std::strerror(reason));
  if (!old.unreadable.empty()) {
    std::string names;
    for (const std::string& n : old.unreadable) names += (names.empty() ? "" : ", ") + quoteName(n);
    warnings.push_back("cannot read the extended attributes " + names + " of " + quoteName(name) +
                       ", which the new file does not have");
  }
}

}  // namespace

Protection readProtection(int fd) {
  Protection p;
  if (fstat(fd, &p.st) != 0) throw IoError(std::string("cannot read output: ") + std::strerror(errno));
  const std::string names = listAttributes(fd);
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    if (readAttribute(fd, name.c_str(), value))
      p.attributes.push_back({name, std::move(value)});
    else if (errno != ENODATA)
      p.unreadable.push_back(name);
  }
  return p;
}

std::vector<std::string> protect(int fd, const std::string& name, const std::optional<Protection>& replaced) {
  std::vector<std::string> warnings;
  if (!replaced) {
    // The new file is private so far; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    setMode(fd, 0666 & ~mask, name, warnings);
    return warnings;
  }
  // Owner first: a change of owner would clear what the rest sets.
  const bool groupKept = keepOwnership(fd, replaced->st, name, warnings);
  // The replaced file's permissions, less set-id bits.
  const mode_t mode = replaced->st.st_mode & (groupKept ? 0777 : 0707);
  setMode(fd, mode, name, warnings);
  keepAcl(fd, *replaced, groupKept, mode, name, warnings);
  keepOtherAttributes(fd, *replaced, name, warnings);
  return warnings;
}

}  // namespace tolvek
