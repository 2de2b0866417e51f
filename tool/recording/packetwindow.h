// The packets the transport rewrite holds back before it writes them, so that a repaired
// stream that needs more packets can take the null packets before its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytesource.h"
#include "repair.h"

namespace tolvek::tsrewrite {

inline constexpr std::size_t kWindowPackets = 8192;

// The packets held back, oldest first, each as it will be written, with whether it is a null
// packet that a repaired stream may take.
class Window {
 public:
  Window(FrameOutput& out, std::size_t entryBytes);

  // The entry for the next packet, to be filled; seq() is its number.
  std::uint8_t* push(bool takeable);
  std::uint64_t end() const { return written_; }  // the number of the next packet
  // The packet numbered seq, still held.
  std::uint8_t* at(std::uint64_t seq) { return &bytes_[index(seq) * entry_]; }
  bool held(std::uint64_t seq) const { return seq + count_ >= written_ && seq < written_; }
  bool takeable(std::uint64_t seq) const { return takeable_[index(seq)]; }
  void take(std::uint64_t seq) { takeable_[index(seq)] = false; }
  void flushAll() { flushOldest(count_); }

 private:
  std::size_t index(std::uint64_t seq) const {
    return (first_ + static_cast<std::size_t>(seq - (written_ - count_))) % kWindowPackets;
  }
  void flushOldest(std::size_t n);

  FrameOutput& out_;
  std::size_t entry_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> takeable_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace tolvek::tsrewrite
