// A file with no name, for data too large to hold in memory while a run writes a recording:
// the repaired audio of each stream, and the recording itself before it goes to OUTPUT. It
// vanishes with the process, whatever ends it, and leaves nothing behind in the folder.
#pragma once

#include <cstddef>
#include <cstdint>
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

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tolvek
