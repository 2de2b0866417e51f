// Reading and writing an AC-3 frame's bits, most significant first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvek::ac3blocks {

// The limit is in bits and must lie within the data, as it is the sole bound on reads. An overrun
// is remembered, so a caller can read several fields and check once.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t limitBits) : data_(data), limit_(limitBits) {}
  unsigned get(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      // Fields that cross the limit come back as 0, not as the bits read so far.
      if (pos_ >= limit_) {
        overrun_ = true;
        return 0;
      }
      value = (value << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    }
    return value;
  }
  void skip(std::size_t bits) {
    // The inner min keeps the unsigned subtraction from wrapping once pos_ is past the limit.
    if (bits > limit_ - std::min(pos_, limit_)) overrun_ = true;
    pos_ += bits;
  }
  std::size_t pos() const { return pos_; }
  bool overrun() const { return overrun_ || pos_ > limit_; }

 private:
  const std::uint8_t* data_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out, std::size_t pos) : out_(out), pos_(pos) {}
  // Bits past the end are counted, not written.
  void put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++pos_) {
      // Counting on keeps pos() right for what would have been written.
      if (pos_ >= 8 * out_.size()) continue;
      const auto mask = static_cast<std::uint8_t>(0x80 >> (pos_ & 7));
      if ((value >> i) & 1)
        out_[pos_ >> 3] |= mask;
      else
        out_[pos_ >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
  std::size_t pos() const { return pos_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t pos_;
};

}  // namespace tolvek::ac3blocks
