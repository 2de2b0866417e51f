// A pipe or FIFO as the input: read once, from start to end, with what the readers look at
// again kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bytesource.h"
#include "containers/readers.h"

namespace tolvek {

// The readers walk a stream in order once the probe is done; the probe, and describeContent
// after the pass, read the start again. So the start is kept whole, and past it only the
// bytes read last, for reads that overlap the one before. While the probe reads, all it reads
// is kept: it walks up to kStreamStartSearch bytes in for where a capture's data starts, and
// the readers start there again.
inline constexpr std::size_t kStreamHeadBytes = kProbeReach;
inline constexpr std::size_t kStreamWindowBytes = 1u << 20;
inline constexpr std::uint64_t kStreamStartSearch = 16u << 20;
inline constexpr std::size_t kStreamProbeBytes = kStreamStartSearch + kProbeReach;
static_assert(kStreamStartSearch >= kWavHeaderSearch);

class StreamInput final : public RandomAccessInput {
 public:
  // What size() says until the end has been read: larger than any file, with room to add to.
  static constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::int64_t>::max();

  // fd is borrowed; the caller closes it. name is the input as messages call it.
  StreamInput(int fd, std::string name, std::size_t headBytes = kStreamHeadBytes,
              std::size_t windowBytes = kStreamWindowBytes, std::size_t probeBytes = kStreamProbeBytes);
  // Throws IoError for bytes past the head that are no longer held.
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return ended_ ? received_ : kUnknownSize; }
  bool ended() const { return ended_; }
  std::uint64_t probeLimit() const override { return probeBytes_ > kProbeReach ? probeBytes_ - kProbeReach : 0; }
  void beginProbe() override { probing_ = true; }
  // The head keeps what the probe read, and fills up to its usual size if that is more.
  void endProbe() override;

 private:
  // Reads the next bytes of the stream into the head or the window; false at its end.
  bool receive();
  std::size_t readSome(std::uint8_t* dst, std::size_t len);

  int fd_;
  std::string name_;
  std::size_t headBytes_;
  std::size_t probeBytes_;
  bool probing_ = false;
  std::vector<std::uint8_t> head_;
  // The bytes up to received_, once the head is full: window_[0] is at received_ - window_.size().
  std::vector<std::uint8_t> window_;
  std::size_t windowBytes_;
  std::uint64_t received_ = 0;
  bool ended_ = false;
};

}  // namespace tolvek
