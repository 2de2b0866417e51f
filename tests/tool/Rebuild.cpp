#include "Rebuild.h"

#include <algorithm>
#include <vector>

#include "audioblocks.h"

namespace tolvek::test {
namespace {

bool bitOf(const std::uint8_t* f, std::size_t bit) { return (f[bit >> 3] >> (7 - (bit & 7))) & 1; }

}  // namespace

Rebuild rebuildOf(const std::uint8_t* o, const std::uint8_t* k, std::size_t size) {
  const BlockWalk walk = walkAudioBlocks(k, size, 8 * size);
  if (walk.blocks != kAc3Blocks) return {};
  const auto is = [&](const std::vector<std::uint8_t>& b) {
    return !b.empty() && std::equal(o, o + size, b.begin());
  };
  for (unsigned kept = 1; kept <= kAc3Blocks; ++kept) {
    if (is(keepBlocks(k, size, walk, kept))) return {kept, false};
  }
  // The first bit after crc1 where o differs lies in a block's mantissas: the run of codes
  // silenced there runs from it to the block's last differing bit.
  std::size_t first = 32;
  while (first < walk.ends[5] && bitOf(o, first) == bitOf(k, first)) ++first;
  unsigned hit = 0;
  while (hit < kAc3Blocks && walk.ends[hit] <= first) ++hit;
  if (hit == kAc3Blocks || first < walk.mantissas[hit]) return {};
  std::size_t last = walk.ends[hit] - 1;
  while (last > first && bitOf(o, last) == bitOf(k, last)) --last;
  const std::vector<std::uint8_t> silenced = silenceMantissas(k, size, hit, first, last + 1);
  if (is(keepBlocks(silenced.data(), size, walk, kAc3Blocks))) return {kAc3Blocks - 1, true};
  if (is(keepBlocks(silenced.data(), size, walk, hit + 1))) return {hit, true};
  return {};
}

}  // namespace tolvek::test
