#include "fileprotection.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace tolvek {
namespace {

[[noreturn]] void fail(int err) { throw IoError(std::string("cannot write output: ") + std::strerror(err)); }

}  // namespace

Protection readProtection(int fd) {
  Protection p;
  if (fstat(fd, &p.st) != 0) fail(errno);
  return p;
}

void protect(int fd, const std::optional<Protection>& replaced) {
  // The new file is private so far; give it the mode a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  if (replaced) {
    // The replaced file's permissions, less set-id bits.
    mode = replaced->st.st_mode & 0777;
    struct stat now {};
    if (fstat(fd, &now) != 0) fail(errno);
    if (now.st_gid != replaced->st.st_gid && fchown(fd, static_cast<uid_t>(-1), replaced->st.st_gid) != 0)
      mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (fchmod(fd, mode) != 0) fail(errno);
}

}  // namespace tolvek
