// A window onto the input for readers that walk a container in order: refilled on demand,
// never larger than its capacity, which is small enough to stay in the CPU's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytesource.h"

namespace tolvek {

// The capacity the container readers give their buffers: four times the largest PES packet
// (65541 bytes), and still well inside the cache.
constexpr std::size_t kReadBufferBytes = 256 * 1024;

class ReadBuffer {
 public:
  ReadBuffer(RandomAccessInput& in, std::uint64_t start, std::uint64_t end, std::size_t capacity);

  // Makes at least n bytes (or what is left) available at data(); returns how many are. What
  // data() showed before is gone.
  std::size_t ensure(std::size_t n) { return end_ - pos_ >= n ? end_ - pos_ : refill(n); }
  const std::uint8_t* data() const { return base_ + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void skip(std::size_t n) { pos_ += n; }
  // Input file offset of data().
  std::uint64_t fileOffset() const { return bufFileOffset_ + pos_; }

 private:
  std::size_t refill(std::size_t n);

  RandomAccessInput& in_;
  std::uint64_t inputEnd_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buf_;
  std::uint8_t* base_ = nullptr;  // where buf_'s first whole page starts
  std::uint64_t bufFileOffset_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tolvek
