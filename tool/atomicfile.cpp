#include "atomicfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "errors.h"
#include "linkpolicy.h"
#include "quote.h"
#include "signalcleanup.h"

namespace tolvek {
namespace {

[[noreturn]] void fail(const std::string& what, int err) { throw IoError(what + ": " + std::strerror(err)); }

// A name for the unnamed file that nothing in its folder has yet.
std::string randomName(const std::string& folder) {
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<unsigned long>(clock());
    std::memcpy(bytes, &t, std::min(sizeof t, sizeof bytes));
  }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = folder + "/.tolvek-";
  for (unsigned char b : bytes) name += kDigits[b % 62];
  return name;
}

void syncFolder(const std::string& path) {
  const int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

OutputFile::OutputFile(const std::string& path, OutputPace pace) : pace_(pace) {
  struct stat out {};
  struct stat stdoutStat {};
  const bool exists = stat(path.c_str(), &out) == 0;
  if (path == "-" || (exists && fstat(1, &stdoutStat) == 0 && sameFile(out, stdoutStat))) {
    openDirect(1);
  } else if (exists && !S_ISREG(out.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("cannot write " + quoteName(path), errno);
    openDirect(fd);
  } else {
    Destination d = findDestination(path);
    path_ = std::move(d.path);
    replaced_ = std::move(d.replaced);
    createNew();
  }
}

void OutputFile::openDirect(int fd) {
  fd_ = fd;
  struct stat st {};
  // A pipe, a terminal or a character device has nothing to sync.
  syncable_ = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  writer_ = std::make_unique<BlockWriter>(fd_, false, pace_);
}

void OutputFile::createNew() {
  const std::string folder = folderOf(path_);
  fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed_ = fd_ >= 0;
  if (!unnamed_) {
    // The file system has no unnamed files: a hidden name, removed on failure and on signals.
    std::string name = folder + "/.tolvek-XXXXXX";
    if (!fitsSignalCleanup(name)) throw IoError("cannot write output: path too long");
    SignalBlock block;
    fd_ = mkstemp(name.data());
    if (fd_ < 0) fail("cannot create output in " + quoteName(folder), errno);
    noteHiddenName(name);
  }
  syncable_ = true;
  writer_ = std::make_unique<BlockWriter>(fd_, true, pace_);
}

void OutputFile::noteHiddenName(const std::string& name) {
  hiddenName_ = name;
  setSignalCleanup(name);
}

OutputFile::~OutputFile() {
  writer_.reset();
  SignalBlock block;
  if (fd_ > 1) close(fd_);
  if (!hiddenName_.empty()) unlink(hiddenName_.c_str());
  noteHiddenName({});
}

void OutputFile::commitDirect() {
  writer_->finish();
  if (syncable_ && fsync(fd_) != 0 && errno != EINVAL) fail("cannot write output", errno);
  const int fd = fd_;
  fd_ = -1;
  if (fd > 1 && close(fd) != 0) fail("cannot write output", errno);
}

std::vector<std::string> OutputFile::commit() {
  if (path_.empty()) {
    commitDirect();
    return {};
  }
  writer_->finish();
  writer_.reset();
  std::vector<std::string> warnings = protect(fd_, path_, replaced_);
  if (fsync(fd_) != 0) fail("cannot write output", errno);
  const bool inPlace = unnamed_ && linkIntoPlace();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    if (inPlace) unlink(path_.c_str());
    fail("cannot write output", errno);
  }
  if (!inPlace) {
    SignalBlock block;
    if (rename(hiddenName_.c_str(), path_.c_str()) != 0) fail("cannot write " + quoteName(path_), errno);
    noteHiddenName({});
  }
  // Make the rename itself durable.
  syncFolder(path_);
  return warnings;
}

bool OutputFile::linkIntoPlace() {
  // linkat through /proc needs no privilege; AT_EMPTY_PATH works without /proc for those who
  // have it. A new OUTPUT gets its name at once; one that replaces a file gets a hidden name
  // that lives only until the rename, with the signals that remove it blocked.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const auto link = [&](const std::string& name) {
    const int rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    return rc != 0 && errno == ENOENT ? linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) : rc;
  };
  if (!replaced_) {
    if (link(path_) == 0) return true;
    if (errno != EEXIST) fail("cannot write " + quoteName(path_), errno);
  }
  const std::string folder = folderOf(path_);
  SignalBlock block;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = randomName(folder);
    if (!fitsSignalCleanup(name)) throw IoError("cannot write output: path too long");
    if (link(name) == 0) {
      noteHiddenName(name);
      return false;
    }
    if (errno != EEXIST) fail("cannot write " + quoteName(path_), errno);
  }
  fail("cannot write " + quoteName(path_), EEXIST);
}

}  // namespace tolvek
