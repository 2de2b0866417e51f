// The unit of time of a stream: an independent frame with the dependent E-AC-3 frames that
// belong to it, as the kinds of frame it holds in order. Concealment follows it, so that a
// missing unit comes back with a frame of each kind.
#pragma once

#include <cstddef>
#include <vector>

#include "frame.h"

namespace tolvek {

// E-AC-3 substream kinds: stream type (independent, dependent, converted) by substream id.
constexpr unsigned kSubstreamKinds = 3 * 8;

inline unsigned substreamKind(const FrameHeader& h) { return h.eac3 ? h.strmtyp * 8u + h.substreamid : 0u; }

// A frame's place in a unit of time: its substream kind and the header it had.
struct Slot {
  unsigned kind = 0;
  FrameHeader header;
};

class UnitPattern {
 public:
  // The next frame of the stream, good or concealed.
  void note(unsigned kind, const FrameHeader& h);
  // The frames of the last whole unit, or of the one under way until one is whole.
  const std::vector<Slot>& unit() const { return pattern_.empty() ? building_ : pattern_; }
  // The slot after the last one of this kind.
  std::size_t slotAfter(unsigned kind) const;
  // How many slots from the one at from on come before the next of this kind.
  std::size_t stepsTo(std::size_t from, unsigned kind) const;

 private:
  std::vector<Slot> pattern_;
  std::vector<Slot> building_;
};

}  // namespace tolvek
