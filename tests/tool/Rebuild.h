// What the repair kept of a clean frame in a frame it rebuilt from the blocks the damage spared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvek::test {

// Blocks 0 to kept - 1 bit for bit, then silent blocks (all six kept: damaged past them); or
// all blocks but one kept (or the blocks before it, then silent ones) with that one's
// mantissas silenced over one run of codes.
struct Rebuild {
  unsigned kept = 0;
  bool silencedMantissas = false;
};

// What o, a frame of size bytes, kept of the clean frame k; nothing kept when it is neither.
Rebuild rebuildOf(const std::uint8_t* o, const std::uint8_t* k, std::size_t size);

}  // namespace tolvek::test
