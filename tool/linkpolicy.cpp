#include "linkpolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "errors.h"
#include "quote.h"

namespace tolvek {
namespace {

// How many symbolic links in a row are followed, as the kernel does.
constexpr int kMaxLinkHops = 40;

[[noreturn]] void refuse(const std::string& given, int err) {
  throw IoError("cannot write " + quoteName(given) + ": " + std::strerror(err));
}

// fs.protected_symlinks: whether the kernel refuses to follow a link in a sticky folder that
// others may write, unless the link is the follower's or the folder owner's. Assumed on when
// it cannot be read, as every distribution sets it.
bool symlinksProtected() {
  const int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char c = '1';
  const bool read1 = read(fd, &c, 1) == 1;
  close(fd);
  return !read1 || c != '0';
}

// Whether the kernel would follow the link at path when opening it, by the rule above.
bool mayFollow(const std::string& path, const struct stat& link) {
  struct stat folder {};
  if (stat(folderOf(path).c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid || !symlinksProtected();
}

// Follows symbolic links from path to the name of what they point to, which need not exist yet;
// refused, as open() would refuse it, where the kernel would not follow one of them.
std::string followLinks(const std::string& given) {
  std::string path = given;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (!mayFollow(path, st)) refuse(given, EACCES);
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) refuse(given, errno);
    const std::string next(target, static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : folderOf(path) + "/" + next;
  }
  refuse(given, ELOOP);
}

// Opens the existing file at path for writing, as the kernel allows, and reads what protects it.
Protection openExisting(const std::string& path) {
  // O_CREAT, as a shell's ">" opens, is what fs.protected_regular looks at; the file exists,
  // and nothing is truncated or written through this descriptor.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) refuse(path, errno);
  try {
    Protection p = readProtection(fd);
    close(fd);
    return p;
  } catch (...) {
    close(fd);
    throw;
  }
}

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Destination findDestination(const std::string& given) {
  Destination d;
  struct stat st {};
  if (stat(given.c_str(), &st) == 0) d.replaced = openExisting(given);
  d.path = followLinks(given);
  if (!d.replaced) return d;
  struct stat now {};
  if (lstat(d.path.c_str(), &now) != 0 || !sameFile(now, d.replaced->st))
    throw IoError("cannot write " + quoteName(given) + ": it was replaced while it was opened");
  if (d.replaced->st.st_nlink > 1)
    throw IoError("cannot write " + quoteName(given) +
                  ": it has other names (hard links), which a new file would leave holding the old "
                  "content; remove it first or choose another name");
  return d;
}

}  // namespace tolvek
