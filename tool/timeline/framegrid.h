// The frame grid learnt from the stream: the size and duration of its frames, so that the
// timeline knows where the next frame starts, even past a damaged header or syncword, and how
// long a stretch of bytes lasts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clock.h"
#include "frame.h"

namespace tolvek {

// Held bytes with a payload that has not been appended to them yet, read as one.
struct JoinedBytes {
  const std::vector<std::uint8_t>& held;
  const std::uint8_t* next;
  std::size_t nextBytes;
  std::size_t size() const { return held.size() + nextBytes; }
  std::uint8_t operator[](std::size_t k) const { return k < held.size() ? held[k] : next[k - held.size()]; }
};

class FrameGrid {
 public:
  // nextFrameStart: no frame starts there.
  static constexpr std::size_t kNoFrame = SIZE_MAX;

  // Learns the frame size and duration from the frame at p; false when none is there.
  bool learn(const std::uint8_t* p, std::size_t n);
  // Where the frame after the one at i in data starts: where its header says, or, where the
  // header or the syncword is damaged, where a frame of the size learned starts; kNoFrame
  // when no frame starts at i; nullopt until the bytes tell. Needs a frame learned.
  std::optional<std::size_t> nextFrameStart(const JoinedBytes& data, std::size_t i) const;
  // How long bytes of the stream last.
  Ticks bytesToTicks(std::int64_t bytes) const;
  // How long the bytes from stream position from to to last (negative: to comes first).
  Ticks ticksBetween(std::uint64_t from, std::uint64_t to) const {
    return bytesToTicks(static_cast<std::int64_t>(to - from));
  }
  // Bytes of frames frames of mean bytes each, all the same size (even) or not. With frames of
  // two sizes the mean is not where a frame starts: aim a little short, as a gap a byte too
  // long counts as one frame more and one a few bytes short as the same.
  static std::int64_t framesToBytes(std::int64_t frames, double mean, bool even);
  // Whether ticks is within an eighth of a frame of whole frames.
  bool wholeFrames(Ticks ticks) const;
  // Zeros for a loss of about estimatedBytes at stream position lossPos that put the first
  // frame in the avail bytes at after on the grid of frames from the one at anchorPos. As
  // estimated where frames are of two sizes, or no frame starts there.
  std::size_t zerosToGrid(std::size_t estimatedBytes, const std::uint8_t* after, std::size_t avail,
                          std::uint64_t lossPos, std::uint64_t anchorPos) const;

  // Zeros for a loss of about estimatedBytes, the bytes since the last loss (or the held data's
  // start) before it and avail bytes after it, that put the first frame after it where the
  // header of the frame it cut says that frame ends: where frames are of two sizes and no grid
  // holds. As estimated where no such header is there, nor a frame after the loss, or where
  // the estimate is a frame or more longer (frames lost whole, of sizes unknown).
  std::size_t zerosToFrameEnd(std::size_t estimatedBytes, const std::uint8_t* before, std::size_t beforeBytes,
                              const std::uint8_t* after, std::size_t avail) const;

  // The sizes a frame of the stream may have: the size learned, and at 44.1 kHz the sizes a
  // word or a padding word apart from it (the same where frames are even).
  std::array<std::size_t, 3> frameSizes() const;

  // Whether a frame has been learned, and whether h has its rate and size.
  bool learned() const { return learned_.has_value(); }
  bool fits(const FrameHeader& h) const;

  std::uint32_t frameBytes() const { return frameBytes_; }
  std::uint64_t frameTicks() const { return frameTicks_; }
  Ticks frameDuration() const { return Ticks::of(frameTicks_); }
  bool evenFrames() const { return evenFrames_; }
  double meanFrameBytes() const { return meanFrameBytes_; }

 private:
  std::optional<FrameHeader> learned_;
  std::uint32_t frameBytes_ = 0;  // a frame with its dependent substreams
  bool evenFrames_ = false;       // every frame the same size
  double meanFrameBytes_ = 0;     // what a frame takes on average, padding included
  std::uint64_t frameTicks_ = 0;
};

}  // namespace tolvek
