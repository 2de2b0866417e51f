#include "audioblocks.h"

#include <algorithm>

#include "blockwalker.h"
#include "crc16.h"
#include "frame.h"
#include "silentframe.h"

namespace tolvek {
namespace {

using ac3blocks::BitWriter;
using ac3blocks::kMaxChannels;
using ac3blocks::Walker;

// A block that decodes to zero with as few bits as the syntax allows: no dither, exponents
// reused, and the SNR offsets (with the fast gain low and no delta allocation) set so that no
// mantissa gets a bit. Later blocks reuse those too.
void writeSilentBlock(BitWriter& w, const ac3blocks::Frame& f, bool coupling,
                      const std::array<bool, kMaxChannels>& inCoupling, bool firstSilent) {
  const unsigned n = f.nfchans;
  w.put(0, static_cast<int>(2 * n));  // blksw, dithflag
  w.put(0, 1);                        // dynrnge
  if (f.acmod == 0) w.put(0, 1);      // dynrng2e
  w.put(0, 1);                        // cplstre: coupling as before
  if (coupling) {
    for (unsigned c = 0; c < n; ++c) {
      if (inCoupling[c]) w.put(0, 1);  // cplcoe
    }
  }
  if (f.acmod == 2) w.put(0, 1);  // rematstr
  if (coupling) w.put(0, 2);      // cplexpstr
  w.put(0, static_cast<int>(2 * n));
  if (f.lfeon) w.put(0, 1);
  w.put(0, 1);  // baie
  w.put(firstSilent ? 1 : 0, 1);
  if (firstSilent) {
    w.put(0, 6);  // csnroffst
    const unsigned fine = n + (coupling ? 1 : 0) + (f.lfeon ? 1 : 0);
    for (unsigned c = 0; c < fine; ++c) w.put(0, 4 + 3);  // fsnroffst, fgaincod
  }
  if (coupling) w.put(0, 1);      // cplleake
  w.put(firstSilent ? 1 : 0, 1);  // deltbaie
  if (firstSilent) {
    const unsigned modes = n + (coupling ? 1 : 0);
    for (unsigned c = 0; c < modes; ++c) w.put(2, 2);  // no delta allocation
  }
  w.put(0, 1);  // skiple
}

// The walker, walked again through the first blocks of the frame up to and with block last.
Walker walkTo(const std::uint8_t* frame, std::size_t size, unsigned last) {
  Walker w(frame, 8 * size);
  w.readBsi(frame[5] >> 3);
  for (unsigned block = 0; block <= last; ++block) w.readBlock(block);
  return w;
}

}  // namespace

BlockWalk walkAudioBlocks(const std::uint8_t* frame, std::size_t size, std::size_t limitBits) {
  BlockWalk walk;
  if (size < kHeaderBytes) return walk;
  const unsigned bsid = frame[5] >> 3;
  if (bsid > 10) return walk;
  Walker w(frame, std::min(limitBits, 8 * size));
  if (!w.readBsi(bsid)) return walk;
  for (unsigned block = 0; block < kAc3Blocks; ++block) {
    if (!w.readBlock(block)) break;
    walk.mantissas[block] = w.mantissaStart();
    walk.ends[block] = w.pos();
    walk.coupling[block] = w.coupling();
    walk.blocks = block + 1;
  }
  return walk;
}

std::vector<std::uint8_t> keepBlocks(const std::uint8_t* frame, std::size_t size, const BlockWalk& walk,
                                     unsigned kept) {
  if (kept == 0 || kept > walk.blocks) return {};
  std::vector<std::uint8_t> out(frame, frame + size);
  const std::size_t keptEnd = walk.ends[kept - 1];
  // Walked again to the kept blocks' end, for the coupling map their silent successors name.
  const Walker again = walkTo(frame, size, kept - 1);
  const ac3blocks::Frame& f = again.frame();
  const bool coupling = walk.coupling[kept - 1];
  const std::array<bool, kMaxChannels>& inCoupling = again.couplingMap();
  BitWriter w(out, keptEnd);
  for (unsigned block = kept; block < kAc3Blocks; ++block)
    writeSilentBlock(w, f, coupling, inCoupling, block == kept);
  const std::size_t tail = 8 * size - 18;
  if (w.pos() > tail) return {};
  while (w.pos() < 8 * size) w.put(0, 1);
  sealAc3Frame(out.data(), size);
  return out;
}

std::vector<std::uint8_t> silenceMantissas(const std::uint8_t* frame, std::size_t size, unsigned block,
                                           std::size_t fromBit, std::size_t toBit) {
  std::vector<std::uint8_t> out(frame, frame + size);
  walkTo(frame, size, block).silenceMantissas(out, fromBit, toBit);
  return out;
}

std::size_t bytesVouchedByCrc1(const std::uint8_t* frame, std::size_t size) {
  const std::size_t boundary = crc1Boundary(size);
  return crc16(0, frame + 2, boundary - 2) == 0 ? boundary : 0;
}

bool crc2Checks(const std::uint8_t* frame, std::size_t size) {
  const std::size_t boundary = crc1Boundary(size);
  return crc16(0, frame + boundary, size - boundary) == 0;
}

std::optional<PartialFrame> keepIntactBlocks(const std::uint8_t* frame, std::size_t size,
                                             std::size_t intactBytes) {
  const auto h = parseHeader(frame, size);
  if (!h || h->eac3 || h->size != size) return std::nullopt;
  const BlockWalk walk = walkAudioBlocks(frame, size, 8 * std::min(intactBytes, size));
  // The silent blocks must fit before the frame's last 18 bits, which a block kept near the end
  // of the frame may not leave them.
  for (unsigned kept = walk.blocks; kept > 0; --kept) {
    PartialFrame p;
    p.bytes = keepBlocks(frame, size, walk, kept);
    p.keptBlocks = kept;
    if (!p.bytes.empty()) return p;
  }
  return std::nullopt;
}

std::optional<PartialFrame> keepAroundLoss(const std::uint8_t* frame, std::size_t size, std::size_t lostBegin,
                                           std::size_t lostEnd) {
  const auto h = parseHeader(frame, size);
  if (!h || h->eac3 || h->size != size || lostBegin >= lostEnd || lostEnd > size) return std::nullopt;
  // The lost bytes read as the zeros that stand in for them: a block whose side information
  // lies before them walks to its true end, as its mantissas' sizes are known before they come.
  const BlockWalk walk = walkAudioBlocks(frame, size, 8 * size);
  const std::size_t from = 8 * lostBegin;
  unsigned hit = 0;
  while (hit < walk.blocks && walk.ends[hit] <= from) ++hit;
  if (hit == walk.blocks || walk.mantissas[hit] > from) return keepIntactBlocks(frame, size, lostBegin);
  // The blocks after it are kept when the loss ends within its mantissas (or runs on past
  // the last block) and the bytes after it came.
  const bool keepAfter = lostEnd < size && (hit + 1 == kAc3Blocks || 8 * lostEnd <= walk.ends[hit]);
  const unsigned kept = keepAfter ? kAc3Blocks : hit + 1;
  if (kept > walk.blocks) return keepIntactBlocks(frame, size, lostBegin);
  const std::vector<std::uint8_t> bytes =
      silenceMantissas(frame, size, hit, from, keepAfter ? 8 * lostEnd : walk.ends[hit]);
  PartialFrame p;
  p.bytes = keepBlocks(bytes.data(), size, walk, kept);
  if (p.bytes.empty()) return keepIntactBlocks(frame, size, lostBegin);
  p.keptBlocks = kept - 1;
  p.silencedMantissas = true;
  return p;
}

}  // namespace tolvek
