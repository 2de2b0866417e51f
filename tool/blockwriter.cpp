#include "blockwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "errors.h"

namespace tolvek {
namespace {

// Each of the two buffers; a multiple of kAlignment.
constexpr std::size_t kBufferBytes = 1u << 20;
// What writing around the page cache asks of buffer addresses, file offsets and lengths.
constexpr std::size_t kAlignment = 4096;

[[noreturn]] void fail(int err) { throw IoError(std::string("cannot write output: ") + std::strerror(err)); }

}  // namespace

BackgroundWriter::BackgroundWriter(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  bypassCache_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
}

BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundWriter::waitIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return job_.data == nullptr; });
  if (error_ != 0) fail(error_);
}

void BackgroundWriter::submit(const std::uint8_t* data, std::size_t len, std::uint64_t offset) {
  if (!thread_.joinable() && !writesHere_) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      // No thread to be had: its stack does not fit under a small address space limit
      // (ulimit -v), or the user may start no more. The writes are made here instead.
      writesHere_ = true;
    }
  }
  if (writesHere_) {
    if (const int err = writeAt(Job{data, len, offset}); err != 0) fail(err);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    waitIdle(lock);
    job_ = Job{data, len, offset};
  }
  changed_.notify_all();
}

void BackgroundWriter::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  waitIdle(lock);
}

void BackgroundWriter::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return job_.data != nullptr || stopping_; });
    if (job_.data == nullptr) return;
    const Job job = job_;
    lock.unlock();
    const int err = writeAt(job);
    lock.lock();
    if (err != 0 && error_ == 0) error_ = err;
    job_ = Job{};
    changed_.notify_all();
  }
}

int BackgroundWriter::writeAt(const Job& job) {
  std::size_t done = 0;
  while (done < job.len) {
    const ssize_t n = pwrite(fd_, job.data + done, job.len - done, static_cast<off_t>(job.offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Some file systems take O_DIRECT and then refuse the writes: go through the cache.
      if (errno == EINVAL && bypassCache_) {
        bypassCache_ = false;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_DIRECT);
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  // Through the cache, the range is written out now, while the other buffer fills.
  if (!bypassCache_) {
    sync_file_range(fd_, static_cast<off_t>(job.offset), static_cast<off_t>(job.len),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  return 0;
}

BlockWriter::BlockWriter(int fd, bool newFile) : fd_(fd) {
  for (Buffer& b : buffers_) {
    void* p = nullptr;
    if (posix_memalign(&p, kAlignment, kBufferBytes) != 0) throw std::bad_alloc();
    b.reset(static_cast<std::uint8_t*>(p));
  }
  if (newFile) background_ = std::make_unique<BackgroundWriter>(fd);
}

void BlockWriter::write(const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    const std::size_t take = std::min(len, kBufferBytes - used_);
    std::memcpy(buffers_[current_].get() + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
    if (used_ == kBufferBytes) emit();
  }
}

void BlockWriter::emit() {
  if (background_) {
    background_->submit(buffers_[current_].get(), used_, handed_);
    handed_ += used_;
    current_ ^= 1;
  } else {
    writeInOrder(buffers_[current_].get(), used_);
  }
  used_ = 0;
}

void BlockWriter::finish() {
  if (!background_) {
    emit();
    return;
  }
  // Bypassing the cache takes whole blocks: the last one is padded, then cut off again.
  const std::uint64_t size = handed_ + used_;
  const std::size_t padded = (used_ + kAlignment - 1) / kAlignment * kAlignment;
  std::memset(buffers_[current_].get() + used_, 0, padded - used_);
  used_ = padded;
  emit();
  background_->drain();
  background_.reset();
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) fail(errno);
}

void BlockWriter::writeInOrder(const std::uint8_t* data, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd_, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tolvek
