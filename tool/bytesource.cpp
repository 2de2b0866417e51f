#include "bytesource.h"

#include <sys/mman.h>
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
  mappable_ = S_ISREG(st.st_mode);
}

FileInput::~FileInput() { unmap(); }

void FileInput::unmap() {
  if (map_) munmap(map_, mapBytes_);
  map_ = nullptr;
}

const std::uint8_t* RandomAccessInput::view(std::uint64_t, std::size_t) { return nullptr; }

const std::uint8_t* FileInput::view(std::uint64_t offset, std::size_t len) {
  unmap();
  if (!mappable_ || offset >= size_) return nullptr;
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset / page * page;
  mapBytes_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset - start + len, size_ - start));
  void* m = mmap(nullptr, mapBytes_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(start));
  if (m == MAP_FAILED) {
    mappable_ = false;
    return nullptr;
  }
  map_ = m;
  return static_cast<const std::uint8_t*>(map_) + (offset - start);
}

std::size_t FileInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd_, dst + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::string("cannot read input: ") + std::strerror(errno));
    }
    if (n == 0) break;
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
