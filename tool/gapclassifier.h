// The gap classifier: what the bytes between two good frames held. Lost packets only remove
// bytes, so they become the fewest frames that could have held them, unless the CRCs show one
// AC-3 frame with junk put into it, or the bytes neither begin with a frame header nor end
// with a frame's intact tail, as only junk put in between frames does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "frame.h"
#include "scanner.h"
#include "unitpattern.h"

namespace tolvek {

// What the bytes since the last good frame were taken for.
struct Gap {
  std::uint64_t cursor = 0;      // end of the last damaged frame in it
  std::size_t next = 0;          // where its next frame falls in the unit
  std::uint64_t slots = 0;       // frames to conceal
  std::uint64_t damaged = 0;     // of them, frames with intact headers and bad CRCs
  std::uint64_t lostBytes = 0;   // bytes taken for frames that lost or had bytes overwritten
  std::uint64_t junkBytes = 0;   // bytes taken for junk put in between frames
  std::uint64_t junkInside = 0;  // bytes of junk found inside frames
  std::uint64_t cutShort = 0;    // bytes of a frame that broke off early, when that is all
  std::uint32_t cutShortOf = 0;
  std::optional<FrameHeader> header;    // a header at cursor that made no frame
  std::optional<std::uint64_t> lostAt;  // where the container last marked lost data

  // Counts the frames of the bytes from the cursor up to the frame f. lastGood: the last good
  // frame of the kind of the header at the cursor, if any: a header that claims another rate
  // than it was damaged, not cut short.
  void closeStretch(const ScannedFrame& f, const UnitPattern& units, const FrameHeader* lastGood);

 private:
  bool lostWithinStretch() const;
  std::uint64_t stretchSlots(std::uint64_t len, const FrameHeader& target, bool remnant,
                             const UnitPattern& units) const;
  bool endsWithFrameTail(const ScannedFrame& f, std::uint64_t len, const UnitPattern& units) const;
};

}  // namespace tolvek
