// Writing the output's bytes to its descriptor. A new file is written by a thread of its own,
// bypassing the page cache where the file system allows it, from full buffers queued to it
// while the next one fills: no copy into the cache, and the data are on the disk by the time
// the scan ends, so the final sync has little to do. Anything else (standard output, a FIFO, a
// device) is written in order, a buffer at a time.
//
// An output made more slowly than a disk takes it (a repaired stream, a Matroska file) keeps up
// with two buffers of 1 MiB. One copied at the pace of the disk (a capture rewritten) gets up
// to three buffers of a huge page each: written around the cache, a buffer of small pages
// reaches the disk as a request for every 254 pages or so, as many as a request holds, and on
// a virtual machine's disk one contiguous page halved the time of writing a large file; and
// with two queued, the thread finds its next job waiting instead of waiting for it to be
// handed over (a fourth buffer gained nothing measurable; a queue of one was 5% slower).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvek {

enum class OutputPace { Computed, DiskSpeed };

// Writes the jobs given, in turn, each at its file offset, from a thread started with the
// first job.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd);
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues len bytes at data, which stay untouched until written() counts the job. Throws
  // IoError for a write that failed.
  void submit(const std::uint8_t* data, std::size_t len, std::uint64_t offset);
  // How many of the jobs submitted are written, once at least atLeast are. Throws IoError for
  // a write that failed.
  std::uint64_t written(std::uint64_t atLeast);

 private:
  struct Job {
    const std::uint8_t* data = nullptr;
    std::size_t len = 0;
    std::uint64_t offset = 0;
  };
  void loop();
  // Returns 0 or the errno of the failure.
  int writeAt(const Job& job);
  void throwIfFailed();

  const int fd_;
  bool bypassCache_ = false;  // the thread's alone once it runs
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;  // the front is being written
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
  bool writesHere_ = false;  // when no thread could be started
};

class BlockWriter {
 public:
  // fd stays the caller's. A new file (newFile) is written in whole blocks from the thread;
  // anything else in order.
  BlockWriter(int fd, bool newFile, OutputPace pace);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void write(const std::uint8_t* data, std::size_t len);
  // Writes the rest; a new file is then cut to the bytes given. Throws IoError.
  void finish();

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t, Free>;

  Buffer allocate() const;
  // Passes the full buffer on and continues in a free one.
  void emit();
  // A buffer the thread is done with, or a new one while the thread falls behind.
  Buffer freeBuffer();
  void writeInOrder(const std::uint8_t* data, std::size_t len);

  const int fd_;
  const std::size_t bufferBytes_;
  const std::size_t mostBuffers_;  // with the thread and filling
  const bool hugePages_;
  Buffer current_;
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;  // bytes given to the thread, padding included
  std::uint64_t jobs_ = 0;    // jobs given to the thread
  // The buffers with the thread, oldest first, each with its job's number; and those it is
  // done with.
  std::deque<std::pair<Buffer, std::uint64_t>> queued_;
  std::vector<Buffer> spare_;
  std::size_t allocated_ = 0;
  std::unique_ptr<BackgroundWriter> background_;
};

}  // namespace tolvek
