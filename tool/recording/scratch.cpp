/*
 * Appends gather in a memory buffer and reach an unnamed temporary file in large blocks, at the
 * offset size_, which leaves out what is still buffered. A flush moves published_ under the mutex
 * and wakes readers blocked in waitFor, who then fetch the bytes with readAt. Positioned reads and
 * writes carry their own offsets, so the two threads share no file position. Sealing comes last:
 * it ends the waits and hands over the writer's failure.
 */
#include "scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace tolvek {
namespace {

constexpr std::size_t kBufferBytes = 256u << 10;

int openUnnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // ENOENT can also mean that the folder is missing; the named attempt below then fails with it
  // too and stops at once.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
  // No unnamed files on this file system: a name removed at once, with the signals that would
  // end the process held off until then.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  int made = -1;
  for (int attempt = 0; attempt < 100 && made < 0; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != sizeof random) break;
    std::string name = folder + "/.tolvek-scratch-";
    for (unsigned char c : random) name += "0123456789abcdefghijklmnopqrstuvwxyz"[c % 36];
    made = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (made >= 0) unlink(name.c_str());
    if (made < 0 && errno != EEXIST) break;
  }
  // Restoring the signal mask may change errno, which the constructor puts in its message.
  const int err = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return made;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& folder) {
  fd_ = openUnnamed(folder);
  if (fd_ < 0) {
    const char* tmp = std::getenv("TMPDIR");
    fd_ = openUnnamed(tmp && *tmp ? tmp : "/tmp");
  }
  if (fd_ < 0) throw IoError(std::string("cannot make a scratch file for the recording: ") + std::strerror(errno));
  buffer_.reserve(kBufferBytes);
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
}

void ScratchFile::write(const std::uint8_t* data, std::size_t len) {
  // Older bytes go out first, so that a block too large for the buffer lands after them: with 200
  // KiB held, 100 KiB more causes a flush and is then buffered.
  if (buffer_.size() + len > kBufferBytes) flush();
  if (len > kBufferBytes) {
    writeAt(data, len, size_);
    size_ += len;
    return;
  }
  buffer_.insert(buffer_.end(), data, data + len);
}

void ScratchFile::flush() {
  if (buffer_.empty()) return;
  // The bytes are in the file before published_ counts them, so a woken reader finds them there.
  writeAt(buffer_.data(), buffer_.size(), size_);
  size_ += buffer_.size();
  buffer_.clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  published_ = size_;
  changed_.notify_all();
}

void ScratchFile::seal(std::exception_ptr failure) {
  if (!failure) {
    try {
      flush();
    } catch (...) {
      // Caught rather than thrown, so that waiting readers still wake and get this failure.
      failure = std::current_exception();
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  sealed_ = true;
  failure_ = failure;
  changed_.notify_all();
}

std::uint64_t ScratchFile::waitFor(std::uint64_t end) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return sealed_ || published_ >= end; });
  // Thrown even when the bytes asked for are there.
  if (failure_) std::rethrow_exception(failure_);
  return published_;
}

void ScratchFile::writeAt(const std::uint8_t* data, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    const ssize_t n = pwrite(fd_, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing sets no errno, so it is reported as a full disk.
    if (n <= 0)
      throw IoError(std::string("cannot write the scratch file: ") + std::strerror(n < 0 ? errno : ENOSPC));
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

std::size_t ScratchFile::readAt(std::uint8_t* data, std::size_t len, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd_, data + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoError(std::string("cannot read the scratch file: ") + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace tolvek
