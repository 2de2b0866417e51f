#include "BlockFrames.h"

#include <algorithm>
#include <random>
#include <vector>

#include "audioblocks.h"
#include "silentframe.h"

namespace tolvek::test {
namespace {

bool bitOf(const std::uint8_t* f, std::size_t bit) { return (f[bit >> 3] >> (7 - (bit & 7))) & 1; }

}  // namespace

Bytes frameWithMantissas(unsigned snr, unsigned seed) {
  const Bytes silent = buildSilentFrame({0, 36, 8, 0, 2, 0});
  const std::size_t size = silent.size();
  std::vector<bool> bits;
  const BlockWalk silentWalk = walkAudioBlocks(silent.data(), size, 8 * size);
  for (std::size_t b = 0; b < silentWalk.ends[5]; ++b) bits.push_back((silent[b >> 3] >> (7 - (b & 7))) & 1);
  // csnroffst, after the BSI, block 0's flags, the exponents of both channels and the
  // bit allocation parameters; fsnroffst 0 and fgaincod 4 follow it.
  constexpr std::size_t kCoarseSnr = 67 + 4 + 1 + 2 + 5 + 4 + 12 + 2 * 48 + 12 + 1;
  const std::vector<bool> fine = {false, false, false, false, true, false, false};
  if (!std::equal(fine.begin(), fine.end(), bits.begin() + kCoarseSnr + 6)) return {};
  for (int i = 0; i < 6; ++i) bits[kCoarseSnr + static_cast<std::size_t>(i)] = (snr >> (5 - i)) & 1;
  const auto pack = [&] {
    Bytes f(size, 0);
    for (std::size_t b = 0; b < bits.size() && b < 8 * size; ++b)
      if (bits[b]) f[b >> 3] |= static_cast<std::uint8_t>(0x80 >> (b & 7));
    return f;
  };
  std::mt19937 random(seed);
  // A block's mantissas take the bits its allocation gives them, whatever follows: each walk
  // tells the next block's, which go in before the blocks after it.
  for (unsigned block = 0; block < kAc3Blocks; ++block) {
    const Bytes f = pack();
    const BlockWalk walk = walkAudioBlocks(f.data(), size, ~std::size_t{0});
    if (walk.blocks <= block) return {};
    std::vector<bool> mantissas(walk.ends[block] - walk.mantissas[block]);
    for (std::size_t b = 0; b < mantissas.size(); ++b) mantissas[b] = random() & 1;
    bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(walk.mantissas[block]), mantissas.begin(),
                mantissas.end());
  }
  if (bits.size() > 8 * size - 18) return {};
  Bytes f = pack();
  sealAc3Frame(f.data(), size);
  return f;
}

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
