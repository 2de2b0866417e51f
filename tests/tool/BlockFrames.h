// Frames for the tests of audio blocks: one whose blocks carry mantissas, and what the repair
// kept of a clean frame in a frame it rebuilt from the blocks the damage spared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Support.h"

namespace tolvek::test {

// Blocks 0 to kept - 1 bit for bit, then silent blocks (all six kept: damaged past them); or
// all blocks but one kept (or the blocks before it, then silent ones) with that one's
// mantissas silenced over one run of codes.
struct Rebuild {
  unsigned kept = 0;
  bool silencedMantissas = false;
};

// A stereo frame of 2560 bytes with the silent frame's exponents and no dither, its coarse
// SNR offset raised to snr so that its bins get mantissas (of many sizes, the grouped ones
// among them at 20 to 28), each block's filled with random bits; empty when they would not fit.
Bytes frameWithMantissas(unsigned snr, unsigned seed);

// What o, a frame of size bytes, kept of the clean frame k; nothing kept when it is neither.
Rebuild rebuildOf(const std::uint8_t* o, const std::uint8_t* k, std::size_t size);

}  // namespace tolvek::test
