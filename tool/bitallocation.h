// An AC-3 block's bit allocation: the format's tables, what a channel's allocation reads from
// the blocks so far, and the pointer (bap) each of its bins gets, which sizes its mantissa.
#pragma once

#include <array>
#include <cstdint>

namespace tolvek::ac3blocks {

inline constexpr unsigned kFullBandChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
inline constexpr int kMaxChannels = 5;
inline constexpr int kBins = 256;
inline constexpr int kBands = 50;
inline constexpr int kSlowDecay[4] = {0x0f, 0x11, 0x13, 0x15};
inline constexpr int kFastDecay[4] = {0x3f, 0x53, 0x67, 0x7b};
inline constexpr int kSlowGain[4] = {0x540, 0x4d8, 0x478, 0x410};
inline constexpr int kDbPerBit[4] = {0x000, 0x700, 0x900, 0xb00};
inline constexpr int kFloor[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
inline constexpr int kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};
// Bits of an ungrouped mantissa by bap; bap 1, 2 and 4 are sent in groups.
inline constexpr int kMantissaBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

struct DeltaAllocation {
  unsigned mode = 2;  // 0 reuse, 1 new, 2 none
  unsigned segments = 0;
  std::array<std::uint8_t, 8> offset{}, length{}, value{};
};

// What one channel's bit allocation needs, as the blocks so far left it.
struct Channel {
  std::array<std::uint8_t, kBins> exponents{};
  int start = 0;
  int end = 0;
  int fastGain = 0;
  int fineSnr = 0;
  DeltaAllocation delta;
};

// The frame's layout, as the bit allocation and the blocks' syntax need it.
struct Frame {
  unsigned fscod = 0;
  unsigned thresholdShift = 0;  // 1 or 2 for the half- and quarter-rate variants
  unsigned acmod = 0;
  unsigned nfchans = 0;
  bool lfeon = false;
};

struct Allocation {
  int slowDecay = 0, fastDecay = 0, slowGain = 0, dbPerBit = 0, floor = 0;
  int coarseSnr = 0;
  int couplingFastLeak = 0, couplingSlowLeak = 0;
};

// The bit allocation of one channel: its pointer per bin, from start to end.
void allocate(const Frame& f, const Allocation& a, const Channel& c, bool coupling, bool lfe,
              std::array<std::uint8_t, kBins>& bap);

}  // namespace tolvek::ac3blocks
