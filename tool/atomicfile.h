// Where the repaired stream goes. A regular file, or a name that does not exist yet, is written
// under a temporary name in its folder and renamed into place only when complete, so a failure
// or a signal never leaves a partial file or harms an existing one; through a symbolic link the
// file it points to is replaced, in that file's folder, and the link stays. Standard output
// ("-", or a name for the same file) and anything else that exists and is not a regular file (a
// FIFO, a terminal, a device) are written straight into: there is nothing to replace.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "repair.h"

namespace tolvek {

class OutputFile final : public FrameOutput {
 public:
  // Opens path, or creates the temporary file beside the file path names. Throws IoError.
  explicit OutputFile(const std::string& path);
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const std::uint8_t* data, std::size_t len) override;
  // Flushes and syncs; renames the temporary file over the final path. Throws IoError.
  void commit();
  // Whether the output is the process's standard output, where the report would go.
  bool isStandardOutput() const { return fd_ == 1; }

 private:
  void openDirect(int fd);
  void createTemporary();
  void flush();
  void writeAll(const std::uint8_t* data, std::size_t len);

  std::string path_;  // the file that is replaced; empty when written straight into
  int fd_ = -1;
  bool syncable_ = false;
  // Hands the data written since the last call to the disk in the background.
  void startWriteback();
  // Waits until everything handed over is on the disk; throws IoError if some of it failed.
  void finishWriteback();
  void writebackLoop();

  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;

  // The writer of the background: it writes each range handed to it and waits for it, so that
  // the final sync finds little left to do.
  std::thread writeback_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t handedOver_ = 0;  // up to here the ranges are handed over
  std::uint64_t synced_ = 0;      // and up to here on the disk
  bool stopping_ = false;   // no more ranges will come
  bool abandoned_ = false;  // and those handed over need not be waited for
  int writebackError_ = 0;
};

// Installs handlers so that SIGINT, SIGTERM and SIGHUP remove the temporary file before the
// process dies of the signal.
void installSignalCleanup();

}  // namespace tolvek
