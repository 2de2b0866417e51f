#include "bytesource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "errors.h"

namespace tolvek {

FileInput::FileInput(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw IoError(std::string("cannot read input: ") + std::strerror(errno));
  size_ = static_cast<std::uint64_t>(st.st_size);
  // A block device has its size at its end.
  if (S_ISBLK(st.st_mode)) {
    const off_t end = lseek(fd, 0, SEEK_END);
    size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }
}

std::size_t FileInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  if (offset >= size_) return 0;
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - offset));
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd_, dst + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::string("cannot read input: ") + std::strerror(errno));
    }
    // The end came before the size the file had: what was read so far no longer holds.
    if (n == 0) throw IoError("INPUT changed size while it was read");
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t MemoryInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  if (offset >= size_) return 0;
  const std::size_t n = std::min<std::size_t>(len, size_ - static_cast<std::size_t>(offset));
  std::memcpy(dst, data_ + offset, n);
  return n;
}

}  // namespace tolvek
