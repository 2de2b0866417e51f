#include "gapclassifier.h"

#include <algorithm>
#include <vector>

#include "crc16.h"

namespace tolvek {
namespace {

struct SizeRange {
  std::uint64_t lo;
  std::uint64_t hi;
};

// At 44.1 kHz encoders alternate the odd codes, which carry a padding word, with the even ones;
// E-AC-3 makes some frames a word shorter or longer than the rest.
SizeRange sizeRange(const FrameHeader& h) {
  if (h.eac3) return h.sampleRate == 44100 ? SizeRange{h.size - 2, h.size + 2} : SizeRange{h.size, h.size};
  return {ac3FrameBytes(h.fscod, h.frmsizecod & ~1u), ac3FrameBytes(h.fscod, h.frmsizecod | 1u)};
}

// Whether bytes could be whole frames like h. Junk as long as that inside a frame cannot be
// told from a frame more: frames of a steady sound repeat, so the head of one and the tail of
// the next, the frames between them cut out, pass every CRC.
bool wholeFramesLong(std::uint64_t bytes, const FrameHeader& h) {
  const SizeRange r = sizeRange(h);
  const std::uint64_t frames = bytes / r.lo;
  return frames > 0 && bytes <= frames * r.hi;
}

// Whether the len bytes at p are the AC-3 frame whose header they begin with, with junk put in
// somewhere after the header: taking the surplus out at some place makes every CRC check.
// E-AC-3 is not tried: its frames repeat their first bytes, so the head of one frame with the
// rest of the next, the bytes between them lost, would pass for a frame with junk in it.
bool holdsFrameWithJunkInside(const std::uint8_t* p, std::size_t len, const FrameHeader& h) {
  if (h.eac3) return false;
  const std::size_t size = h.size;
  const std::size_t extra = len - size;
  // A CRC run on from remainder c over n more bytes is c * x^(8n) plus the CRC of those bytes
  // alone, so every place can be tried from running remainders, front and back.
  std::vector<std::uint16_t> power(size + 1);
  power[0] = 1;
  for (std::size_t n = 1; n <= size; ++n) power[n] = crc16MulMod(power[n - 1], 0x0100);
  // back[q]: CRC of the frame's bytes from q on, read after the surplus.
  std::vector<std::uint16_t> back(size + 1, 0);
  for (std::size_t q = size; q-- > kHeaderBytes;) {
    back[q] = crc16MulMod(crc16(0, p + q + extra, 1), power[size - q - 1]) ^ back[q + 1];
  }
  // The first 5/8 and the rest check apart, so what is cut there always checks: the head of
  // one frame and the tail of the next, with the bytes between them lost.
  const std::size_t seam = crc1Boundary(size);
  std::uint16_t front = crc16(0, p + 2, kHeaderBytes - 2);
  for (std::size_t q = kHeaderBytes; q < size; front = crc16(front, p + q, 1), ++q) {
    if (q != seam && (crc16MulMod(front, power[size - q]) ^ back[q]) == 0) return true;
  }
  return false;
}

}  // namespace

void Gap::closeStretch(const ScannedFrame& f, const UnitPattern& units, const FrameHeader* lastGood) {
  const std::uint64_t len = f.pos - cursor;
  std::uint64_t count = 0;
  if (len == 0) {
    count = units.stepsTo(next, substreamKind(f.header));
  } else if (header && len > header->size && len <= f.behind && !lostWithinStretch() &&
             !wholeFramesLong(len - header->size, *header) &&
             holdsFrameWithJunkInside(f.data - len, static_cast<std::size_t>(len), *header)) {
    // Junk put into a frame: that frame, then the kinds up to the target's.
    const std::size_t frame = units.stepsTo(next, substreamKind(*header));
    const std::size_t after = (next + frame + 1) % units.unit().size();
    count = frame + 1 + units.stepsTo(after, substreamKind(f.header));
    junkInside += len - header->size;
  } else {
    // Lost packets only remove bytes: a stretch that begins with a frame header, ends with a
    // frame's intact tail or holds data the container marked lost is what is left of frames.
    // Otherwise it is junk put in between frames, unless it is exactly as long as whole
    // frames (overwritten, headers and all).
    const bool remnant = header.has_value() || lostWithinStretch() || endsWithFrameTail(f, len, units);
    count = stretchSlots(len, f.header, remnant, units);
    if (count == 0) {
      junkBytes += len;
    } else {
      lostBytes += len;
      // A header that claims another rate than the stream's was damaged, not cut short.
      if (lastGood && len < header->size && count == 1 && lastGood->sameStream(*header)) {
        cutShort = len;
        cutShortOf = header->size;
      }
    }
  }
  slots += count;
  next = (next + count) % units.unit().size();
}

bool Gap::lostWithinStretch() const {
  // The container fills what it lost with zeros: those bytes stand for frames, never for junk.
  return lostAt && *lostAt >= cursor;
}

std::uint64_t Gap::stretchSlots(std::uint64_t len, const FrameHeader& target, bool remnant,
                                const UnitPattern& units) const {
  // The kinds that must come before target's, then whole units: as few as can hold len bytes.
  const auto& u = units.unit();
  const unsigned kind = substreamKind(target);
  const std::size_t lead = units.stepsTo(next, kind);
  SizeRange before{0, 0};
  SizeRange whole{0, 0};
  // A stretch that begins with a header of the size of the frame after it: the frame size
  // changed at its start, and its frames of that kind are all of the new size. Otherwise they
  // are of the size before: the timeline fills what a loss across a change took at the old
  // size, up to the first frame of the new size that came.
  const SizeRange after = sizeRange(target);
  const bool changedAtStart = header && substreamKind(*header) == kind && sizeRange(*header).lo == after.lo &&
                              sizeRange(*header).hi == after.hi;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const Slot& slot = u[(next + i) % u.size()];
    const FrameHeader* latest = units.latest(slot.kind);
    SizeRange r = sizeRange(latest ? *latest : slot.header);
    if (slot.kind == kind && changedAtStart) r = after;
    if (i < lead) before = {before.lo + r.lo, before.hi + r.hi};
    whole = {whole.lo + r.lo, whole.hi + r.hi};
  }
  const std::uint64_t wholeUnits = len > before.hi ? (len - before.hi + whole.hi - 1) / whole.hi : 0;
  const bool wholeFrames = len >= before.lo + wholeUnits * whole.lo;
  return remnant || wholeFrames ? lead + wholeUnits * u.size() : lead;
}

bool Gap::endsWithFrameTail(const ScannedFrame& f, std::uint64_t len, const UnitPattern& units) const {
  // An AC-3 frame's last 3/8 carry a CRC of their own: intact, they end a frame for certain.
  const auto& u = units.unit();
  const std::size_t at = next + units.stepsTo(next, substreamKind(f.header));
  const FrameHeader& previous = u[(at + u.size() - 1) % u.size()].header;
  for (const FrameHeader* h : {&previous, &f.header}) {
    if (h->eac3) continue;
    const SizeRange r = sizeRange(*h);
    for (const std::uint64_t size : {r.lo, r.hi}) {
      const std::size_t tail = static_cast<std::size_t>(size - crc1Boundary(static_cast<std::size_t>(size)));
      if (tail > len || tail > f.behind) continue;
      const std::uint8_t* p = f.data - tail;
      // Zeros pass any CRC; zero padding is junk.
      if (std::all_of(p, p + tail, [](std::uint8_t b) { return b == 0; })) continue;
      if (crc16(0, p, tail) == 0) return true;
    }
  }
  return false;
}

}  // namespace tolvek
