// A file with no name, for data too large to hold in memory while a run writes a recording:
// the repaired audio of each stream, read back while it is written, and the recording itself
// where it cannot go to OUTPUT in order. It vanishes with the process, whatever ends it, and
// leaves nothing behind in the folder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "repair.h"

namespace tolvek {

class ScratchFile final : public FrameOutput {
 public:
  // In folder, where the output goes (so that a long recording does not fill a small /tmp),
  // or the temporary folder when that cannot be written. Throws IoError.
  explicit ScratchFile(const std::string& folder);
  ~ScratchFile() override;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void write(const std::uint8_t* data, std::size_t len) override;
  // Writes what is buffered; the file then holds everything written.
  void flush();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Reads up to len bytes at offset; fewer only at the end. Throws IoError.
  std::size_t readAt(std::uint8_t* data, std::size_t len, std::uint64_t offset) const;
  // Writes len bytes at offset, past what is buffered (for a writer that goes back).
  void writeAt(const std::uint8_t* data, std::size_t len, std::uint64_t offset);

  // For a reader on another thread while one writes: what is flushed is there to read, and
  // seal() (which flushes) says that nothing more comes, with the writer's failure if it failed.
  void seal(std::exception_ptr failure = nullptr);
  // Waits until end bytes are there to read or nothing more comes; returns how many are there.
  // Rethrows the writer's failure.
  std::uint64_t waitFor(std::uint64_t end) const;
  void waitSealed() const { waitFor(UINT64_MAX); }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t published_ = 0;
  bool sealed_ = false;
  std::exception_ptr failure_;
};

}  // namespace tolvek
