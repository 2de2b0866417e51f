// Writing the output's bytes to its descriptor. A new file is written by a thread of its own,
// bypassing the page cache where the file system allows it, from one buffer while the other
// fills: no copy into the cache, and the data are on the disk by the time the scan ends, so the
// final sync has little to do. Anything else (standard output, a FIFO, a device) is written in
// order, a buffer at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvek {

// Writes one job at a time at its file offset, from a thread started with the first job.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd);
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for the job in hand, then takes len bytes at data, which stay untouched until the
  // next call to submit() or drain() returns. Throws IoError for a write that failed.
  void submit(const std::uint8_t* data, std::size_t len, std::uint64_t offset);
  // Waits for the job in hand. Throws IoError for a write that failed.
  void drain();

 private:
  struct Job {
    const std::uint8_t* data = nullptr;
    std::size_t len = 0;
    std::uint64_t offset = 0;
  };
  void loop();
  // Returns 0 or the errno of the failure.
  int writeAt(const Job& job);
  void waitIdle(std::unique_lock<std::mutex>& lock);

  const int fd_;
  bool bypassCache_ = false;  // the thread's alone once it runs
  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_;  // data null: none
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
  bool writesHere_ = false;  // when no thread could be started
};

class BlockWriter {
 public:
  // fd stays the caller's. A new file (newFile) is written in whole blocks from the thread;
  // anything else in order.
  BlockWriter(int fd, bool newFile);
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

  // Passes the full buffer on and continues in the other one.
  void emit();
  void writeInOrder(const std::uint8_t* data, std::size_t len);

  const int fd_;
  Buffer buffers_[2];
  int current_ = 0;
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;  // bytes given to the thread, padding included
  std::unique_ptr<BackgroundWriter> background_;
};

}  // namespace tolvek
