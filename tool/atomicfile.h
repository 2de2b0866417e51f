// The output file: written under a temporary name in its folder and renamed into place only
// when complete, so a failure or a signal never leaves a partial file or harms an existing one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair.h"

namespace tolvek {

class AtomicFile final : public FrameOutput {
 public:
  // Creates the temporary file beside path. Throws IoError.
  explicit AtomicFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(const std::uint8_t* data, std::size_t len) override;
  // Flushes, syncs and renames over the final path. Throws IoError.
  void commit();

 private:
  void flush();
  void writeAll(const std::uint8_t* data, std::size_t len);

  std::string path_;
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t writebackStart_ = 0;
};

// Installs handlers so that SIGINT, SIGTERM and SIGHUP remove the temporary file before the
// process dies of the signal.
void installSignalCleanup();

}  // namespace tolvek
