// A stream being repaired on a thread of its own, as the writer of the recording reads it:
// its frames as they come (scratch.h), and what the repair tells about them once it is known.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recording/scratch.h"
#include "repair.h"

namespace tolvek {

class RepairFeed {
 public:
  // audio is what repairer writes into; both are the repairing thread's until audio shows
  // frames or is sealed.
  RepairFeed(const ScratchFile& audio, const Repairer& repairer) : audio_(audio), repairer_(repairer) {}

  const ScratchFile& audio() const { return audio_; }
  // Waits for the first frames, or the end of a repair that found none.
  bool hasFrames() const { return audio_.waitFor(1) > 0; }
  // Where the first frame lies against the capture's first video frame, in ticks of
  // kTicksPerSecond; nullopt without video.
  std::optional<std::int64_t> againstVideo() const {
    return hasFrames() ? repairer_.startAgainstVideo() : std::nullopt;
  }
  // Where the capture's timestamps jumped without time lost; waits for the repair's end.
  const std::vector<OutputSplice>& splices() const {
    audio_.waitSealed();
    return repairer_.splices();
  }
  // Where the programme's tables moved the stream or ended it; waits for the repair's end.
  const std::vector<StreamMove>& moves() const {
    audio_.waitSealed();
    return repairer_.moves();
  }

 private:
  const ScratchFile& audio_;
  const Repairer& repairer_;
};

}  // namespace tolvek
