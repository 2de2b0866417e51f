// A loss in the data held since the last timestamp that placed it: where it is, and what the
// container told about it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvek {

struct HeldLoss {
  std::size_t at;  // in the held data
  std::size_t estimatedBytes;
  unsigned packets;
  std::uint64_t fileOffset;
  std::uint64_t unit = 0;   // the PES packet it hit
  bool exact = false;       // the PES packet's length says how much it lost
  bool tookHeader = false;  // it took the header of a PES packet
  // Without packet counters: the first byte lost is known to be at at, where the data broke
  // off between PES packets that came whole.
  bool placed = false;
};

}  // namespace tolvek
