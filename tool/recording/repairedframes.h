// The repaired frames of one stream read back from their scratch file, each unit of time (an
// AC-3 frame, or an E-AC-3 independent frame with its dependent ones) in turn, timed on the
// frames' own grid at 90 kHz.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats.h"
#include "frame.h"
#include "recording/scratch.h"

namespace tolvek {

// kPtsWrap, signed, for timestamps that go back as well as forward.
inline constexpr std::int64_t kPesWrap = static_cast<std::int64_t>(kPtsWrap);

// 90 kHz of a time in ticks of kTicksPerSecond, to the nearest.
std::int64_t ticksTo90k(std::int64_t ticks);

class RepairedFrames {
 public:
  // The first frame is at start; with notBefore, frames more than half a frame before it are
  // left out.
  RepairedFrames(const ScratchFile& file, std::int64_t start, std::optional<std::int64_t> notBefore = std::nullopt)
      : file_(file), start_(start), notBefore_(notBefore) {}

  // The next unit's time; nullopt at the end. Throws IoError.
  std::optional<std::int64_t> nextPts();
  // The next unit, which nextPts() found, and how long it lasts.
  const std::vector<std::uint8_t>& unit() const { return unit_; }
  std::int64_t duration() const { return timeAfter(ticksBefore_ + unitTicks_) - timeAfter(ticksBefore_); }
  void pop();
  // From the next unit on, the frames are at start: the stream's timestamps start again.
  void restartAt(std::int64_t start);
  // The output's time before the next unit, in ticks of kTicksPerSecond.
  std::uint64_t elapsedTicks() const { return ticksBefore_; }

 private:
  std::int64_t timeAfter(std::uint64_t ticks) const {
    return start_ + static_cast<std::int64_t>(ticks * 90000 / kTicksPerSecond);
  }
  bool frameAt(std::uint64_t pos, FrameHeader& h);
  void load();
  // The file's bytes [pos, pos + len), valid until the next call; null when the file ends
  // before. Read a chunk at a time: a call for each frame's header and bytes would cost more
  // than the rewrite that uses them.
  const std::uint8_t* bytesAt(std::uint64_t pos, std::size_t len);

  const ScratchFile& file_;
  std::int64_t start_;
  std::optional<std::int64_t> notBefore_;
  std::uint64_t pos_ = 0;
  std::uint64_t ticksBefore_ = 0;
  std::uint64_t unitTicks_ = 0;
  bool loaded_ = false;
  std::vector<std::uint8_t> unit_;
  std::vector<std::uint8_t> read_;
  std::uint64_t readFrom_ = 0;  // where read_ starts in the file
};

}  // namespace tolvek
