// MPEG program streams (DVD VOB, .mpg) and files of bare PES packets. AC-3 sits in private
// stream 1, substreams 0x80-0x87, behind a substream id, a frame count and a first-access-unit
// pointer; or a PES payload is the stream itself. Program streams have no packet counters:
// a lost sync is the only sign of lost data.
#include <algorithm>
#include <set>
#include <vector>

#include "bytes.h"
#include "capture.h"
#include "formats.h"
#include "frame.h"
#include "pes.h"
#include "readbuffer.h"
#include "readers.h"

namespace tolvek {
namespace {

constexpr std::size_t kMaxUnit = 6 + 65535;
constexpr std::size_t kSubstreamHeader = 4;
// Units in a row, each starting where the last one ends, that make a program stream.
constexpr unsigned kChain = 3;
// A DVD's sector, which a read error skips or zero-fills whole: each pack fills one.
constexpr std::uint64_t kSector = 2048;

// Bytes of the pack header, end code or PES packet at p; 0 when there is none, or its start
// does not fit in avail.
std::size_t unitBytes(const std::uint8_t* p, std::size_t avail) {
  if (avail < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return 0;
  const unsigned id = p[3];
  if (id == kEndCode) return 4;
  if (id == kPackHeader) {
    if (avail < 14) return 0;
    if ((p[4] & 0xC0) == 0x40) return 14 + (p[13] & 7);  // MPEG-2
    return (p[4] & 0xF0) == 0x20 ? 12 : 0;               // MPEG-1
  }
  if (id < kSystemHeader || avail < 6) return 0;
  const std::size_t length = be16(p + 4);
  return length == 0 ? 0 : 6 + length;
}

// Whether the bytes at p are a start code prefix (00 00 01) with at most one bit flipped.
bool damagedStartCode(const std::uint8_t* p) {
  return __builtin_popcount(p[0]) + __builtin_popcount(p[1]) + __builtin_popcount(p[2] ^ 1u) <= 1;
}

// Whether kChain units follow each other from p.
bool chainAt(const std::uint8_t* p, std::size_t avail) {
  std::size_t at = 0;
  for (unsigned i = 0; i < kChain; ++i) {
    const std::size_t n = unitBytes(p + at, avail - at);
    if (n == 0 || at + n > avail) return false;
    at += n;
  }
  return true;
}

// The bytes of the unit at p as the next unit's start shows them: a damaged length that puts
// the end elsewhere gives way to the next start code that is there. Where the length ends on
// a start code that is itself damaged, the length holds.
std::size_t checkedUnitBytes(const std::uint8_t* p, std::size_t avail) {
  const std::size_t n = unitBytes(p, avail);
  // A pack header inside the unit, with units following it, ends it: a bit hit in the length's
  // high byte moves the end by whole packs, onto another start code.
  for (std::size_t k = 4; n > 0 && k + 4 <= std::min(n, avail); ++k) {
    if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 && p[k + 3] == kPackHeader && chainAt(p + k, avail - k))
      return k;
  }
  if (n == 0 || n + 4 > avail || unitBytes(p + n, avail - n) != 0 || damagedStartCode(p + n)) return n;
  for (std::size_t k = 4; k + 4 <= avail; ++k) {
    if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 && unitBytes(p + k, avail - k) != 0) return k;
  }
  return n;
}

// The AC-3 or E-AC-3 frame nearest the start of a payload, if any.
std::optional<bool> firstFrameIsEac3(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i + kHeaderBytes <= n; ++i) {
    if (isSyncword(p[i], p[i + 1])) {
      if (const auto eac3 = frameAtIsEac3(p + i, n - i)) return eac3;
    }
  }
  return std::nullopt;
}

// Finds the audio streams and the first video timestamp near the start.
void scanStreams(RandomAccessInput& in, Container& c) {
  ReadBuffer buf(in, c.dataStart, std::min(c.dataEnd, c.dataStart + kDataSearch), kReadBufferBytes);
  std::set<unsigned> seen;
  PictureStart pictures;
  while (buf.ensure(kMaxUnit) >= 4) {
    const std::size_t n = unitBytes(buf.data(), buf.available());
    if (n == 0 || n > buf.available()) {
      buf.skip(1);
      continue;
    }
    const std::uint8_t* p = buf.data();
    const auto pes = parsePesHeader(p, n);
    if (pes && pes->headerBytes < n) {
      const std::uint8_t* payload = p + pes->headerBytes;
      const std::size_t bytes = n - pes->headerBytes;
      if (isVideoStreamId(pes->streamId) && pes->pts) pictures.take(*pes->pts);
      std::optional<unsigned> id;
      std::optional<bool> eac3;
      if (pes->streamId == kPrivateStream1 && isAc3Substream(payload[0]) && bytes > kSubstreamHeader) {
        id = payload[0];
        eac3 = firstFrameIsEac3(payload + kSubstreamHeader, bytes - kSubstreamHeader);
      } else if (isAudioStreamId(pes->streamId)) {
        id = pes->streamId;
        eac3 = frameAtIsEac3(payload, bytes);
      }
      if (id && eac3 && seen.insert(*id).second) {
        AudioStream& stream = c.streams.emplace_back();
        stream.id = *id;
        stream.eac3 = *eac3;
      }
    }
    buf.skip(n);
  }
  c.firstVideoPts = pictures.pts();
  std::sort(c.streams.begin(), c.streams.end(),
            [](const AudioStream& a, const AudioStream& b) { return a.id < b.id; });
}

// The chosen stream's PES packets, in order, and the picture's timestamps beside them.
class ProgramReader final : public CaptureReader {
 public:
  ProgramReader(RandomAccessInput& in, const Container& c)
      : traits_{c.firstVideoPts, false, true}, buf_(in, c.dataStart, c.dataEnd, kReadBufferBytes) {
    const unsigned id = c.streams[c.chosen].id;
    streamId_ = isAc3Substream(id) ? kPrivateStream1 : id;
    substream_ = isAc3Substream(id) ? id : 0;
  }

  CaptureTraits traits() const override { return traits_; }

  // Up to one PES packet of the stream, or the end.
  bool read(std::vector<CaptureEvent>& events) override {
    for (;;) {
      if (buf_.ensure(kMaxUnit + 4) < 4) return false;
      const std::size_t unit = std::min(checkedUnitBytes(buf_.data(), buf_.available()), buf_.available());
      if (unit == 0) {
        events.push_back(Loss{0, 0, buf_.fileOffset(), false, buf_.fileOffset() % kSector == 0});
        resync();
        continue;
      }
      const std::uint8_t* p = buf_.data();
      const std::uint64_t offset = buf_.fileOffset();
      buf_.skip(unit);  // p stays valid until the next ensure
      if (p[3] == kPackHeader) packAt_ = offset;
      if (isVideoStreamId(p[3])) {
        if (const auto pes = parsePesHeader(p, unit); pes && pes->pts)
          events.push_back(ClockRead{ClockRead::Clock::Picture, *pes->pts, offset});
        continue;
      }
      if (p[3] != streamId_) continue;
      const auto pes = parsePesHeader(p, unit);
      if (!pes || pes->headerBytes > unit) continue;
      const std::uint8_t* data = p + pes->headerBytes;
      std::size_t bytes = unit - pes->headerBytes;
      if (substream_ != 0) {
        if (bytes < kSubstreamHeader || data[0] != substream_) continue;
        data += kSubstreamHeader;
        bytes -= kSubstreamHeader;
      }
      const bool inSector = packAt_ && *packAt_ % kSector == 0 && offset + unit <= *packAt_ + kSector &&
                            unit == 6 + std::size_t{be16(p + 4)};
      events.push_back(PesStart{
          pes->pts, false, bytes, {data, bytes, offset + static_cast<std::uint64_t>(data - p)}, inSector});
      return true;
    }
  }

 private:
  // Junk or damage where a unit should start: skips to the next start of one.
  void resync() {
    for (;;) {
      const std::size_t avail = buf_.ensure(kMaxUnit);
      for (std::size_t i = 1; i + 4 <= avail; ++i) {
        if (unitBytes(buf_.data() + i, avail - i) != 0) {
          buf_.skip(i);
          return;
        }
      }
      if (avail < kMaxUnit) {
        buf_.skip(avail);
        return;
      }
      buf_.skip(avail - 3);
    }
  }

  CaptureTraits traits_;
  ReadBuffer buf_;
  unsigned streamId_ = 0;
  unsigned substream_ = 0;
  std::optional<std::uint64_t> packAt_;  // the file offset of the last pack header
};

}  // namespace

bool programStartsAt(const std::uint8_t* p, std::size_t avail) {
  static_assert(kChain * kMaxUnit <= kCaptureStartLookahead);
  return chainAt(p, avail);
}

Container probeProgram(RandomAccessInput& in, std::uint64_t start) {
  Container c;
  c.packing = Packing::Program;
  c.dataStart = start;
  c.dataEnd = in.size();
  scanStreams(in, c);
  return c;
}

std::unique_ptr<CaptureReader> openProgram(RandomAccessInput& in, const Container& c) {
  return std::make_unique<ProgramReader>(in, c);
}

}  // namespace tolvek
