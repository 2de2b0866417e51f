#include "blockwriter.h"

#include <fcntl.h>
#include <sys/mman.h>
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

// The processor's huge page.
constexpr std::size_t kHugePage = 2u << 20;
// What writing around the page cache asks of buffer addresses, file offsets and lengths; each
// buffer's size is a multiple.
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

void BackgroundWriter::throwIfFailed() {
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
    ++done_;
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    throwIfFailed();
    queue_.push_back(Job{data, len, offset});
  }
  changed_.notify_all();
}

std::uint64_t BackgroundWriter::written(std::uint64_t atLeast) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_ >= atLeast || error_ != 0; });
  throwIfFailed();
  return done_;
}

void BackgroundWriter::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (stopping_) return;
    const Job job = queue_.front();
    lock.unlock();
    const int err = writeAt(job);
    lock.lock();
    if (err != 0 && error_ == 0) error_ = err;
    // After a failure the rest is not written: the next call says why.
    const std::size_t finished = error_ != 0 ? queue_.size() : 1;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(finished));
    done_ += finished;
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
  // Through the cache, the range is written out now, while the other buffers fill.
  if (!bypassCache_) {
    sync_file_range(fd_, static_cast<off_t>(job.offset), static_cast<off_t>(job.len),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  return 0;
}

BlockWriter::BlockWriter(int fd, bool newFile, OutputPace pace)
    : fd_(fd),
      bufferBytes_(pace == OutputPace::DiskSpeed ? kHugePage : 1u << 20),
      mostBuffers_(pace == OutputPace::DiskSpeed ? 3 : 2),
      hugePages_(pace == OutputPace::DiskSpeed) {
  if (newFile) background_ = std::make_unique<BackgroundWriter>(fd);
}

BlockWriter::Buffer BlockWriter::allocate() const {
  void* p = nullptr;
  if (posix_memalign(&p, hugePages_ ? kHugePage : kAlignment, bufferBytes_) != 0) throw std::bad_alloc();
  // Only a hint: without huge pages the buffer is made of small ones.
  if (hugePages_) madvise(p, bufferBytes_, MADV_HUGEPAGE);
  return Buffer(static_cast<std::uint8_t*>(p));
}

BlockWriter::Buffer BlockWriter::freeBuffer() {
  if (!background_) return allocate();
  // The buffers of the jobs written come back; a new one only while none has.
  std::uint64_t written = background_->written(0);
  while (true) {
    while (!queued_.empty() && queued_.front().second < written) {
      spare_.push_back(std::move(queued_.front().first));
      queued_.pop_front();
    }
    if (!spare_.empty()) break;
    if (allocated_ < mostBuffers_) {
      ++allocated_;
      return allocate();
    }
    written = background_->written(queued_.front().second + 1);
  }
  Buffer b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void BlockWriter::write(const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    if (!current_) current_ = freeBuffer();
    const std::size_t take = std::min(len, bufferBytes_ - used_);
    std::memcpy(current_.get() + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
    if (used_ == bufferBytes_) emit();
  }
}

void BlockWriter::emit() {
  if (used_ == 0) return;
  if (!background_) {
    writeInOrder(current_.get(), used_);
    used_ = 0;
    return;
  }
  background_->submit(current_.get(), used_, handed_);
  handed_ += used_;
  queued_.emplace_back(std::move(current_), jobs_++);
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
  if (used_ > 0) std::memset(current_.get() + used_, 0, padded - used_);
  used_ = padded;
  emit();
  background_->written(jobs_);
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
