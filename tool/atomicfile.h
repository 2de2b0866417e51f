// Where the repaired stream goes. A regular file, or a name that does not exist yet, is written
// as a new file in its folder and put in place only when complete, so a failure or a signal
// never leaves a partial file or harms an existing one. Where the file system allows, the new
// file has no name until then (O_TMPFILE): not even SIGKILL leaves it behind, but for the
// instant between linking it under a temporary name and renaming that over the file it
// replaces; elsewhere it has a hidden temporary name, removed on failure and on any signal
// that can be caught.
//
// A symbolic link is followed only where the kernel would follow it for open(): the file it
// points to is opened for writing through it first, so fs.protected_symlinks and
// fs.protected_regular refuse a link planted in a shared folder, and a file the user may not
// write is refused as cp refuses it. Then that file is replaced, in its folder, keeping its
// mode bits (never wider) and, where the user may set it, its group; the link stays.
//
// Standard output ("-", or a name for the same file) and anything else that exists and is not
// a regular file (a FIFO, a terminal, a device) are written straight into: there is nothing to
// replace.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
  // Writes the rest and syncs; renames the temporary file over the final path. Throws IoError.
  void commit();
  // Whether the output is the process's standard output, where the report would go.
  bool isStandardOutput() const { return fd_ == 1; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t, Free>;

  void openDirect(int fd);
  // Opens the existing file at path for writing, as the kernel allows, and notes what it is.
  void openExisting(const std::string& path);
  void createTemporary();
  // Sets the mode and group the new file keeps.
  void setModeAndGroup();
  // Gives the unnamed file the final name; false when it got a temporary name to rename.
  bool linkIntoPlace();
  // Passes the full buffer on and continues in the other one.
  void emit();
  // Gives len bytes at data to the writer thread, once it is done with what it had.
  void handOver(const std::uint8_t* data, std::size_t len);
  void waitForWriter();
  void stopWriter();
  void writerLoop();
  // Writes len bytes at the file offset; returns 0 or the errno of the failure.
  int writeAt(const std::uint8_t* data, std::size_t len, std::uint64_t offset);
  void writeAll(const std::uint8_t* data, std::size_t len);

  std::string path_;  // the file that is replaced; empty when written straight into
  int fd_ = -1;
  bool unnamed_ = false;                 // made with O_TMPFILE
  std::optional<struct stat> replaced_;  // the file replaced, when there is one
  bool syncable_ = false;
  Buffer buffers_[2];
  int current_ = 0;
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;  // bytes given to the writer, padding included

  // The temporary file is written by a thread of its own, bypassing the page cache where the
  // file system allows it, from one buffer while the other fills: no copy into the cache, and
  // the data are on the disk by the time the scan ends, so the final sync has little to do.
  bool bypassCache_ = false;
  std::thread writer_;
  bool writesHere_ = false;  // when no thread could be started
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint8_t* job_ = nullptr;
  std::size_t jobLen_ = 0;
  std::uint64_t jobOffset_ = 0;
  bool stopping_ = false;
  int writeError_ = 0;
};

// Installs handlers so that every signal that ends the process and can be caught removes a
// named temporary file before the process dies of it; one ignored from the start stays ignored
// (nohup). SIGXFSZ is ignored, so that a file grown past its limit is a failed write (EFBIG)
// with a message.
void installSignalCleanup();

}  // namespace tolvek
