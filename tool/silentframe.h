// Silent AC-3 and E-AC-3 frames built for a stream's own parameters, used to conceal damaged frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "frame.h"

namespace tolvek {

struct SilentFrameParams {
  unsigned fscod = 0;       // 0-2
  unsigned frmsizecod = 0;  // 0-37
  unsigned bsid = 8;        // 0-10
  unsigned bsmod = 0;
  unsigned acmod = 2;
  unsigned lfeon = 0;

  bool operator==(const SilentFrameParams& o) const {
    return fscod == o.fscod && frmsizecod == o.frmsizecod && bsid == o.bsid && bsmod == o.bsmod &&
           acmod == o.acmod && lfeon == o.lfeon;
  }
};

// A complete frame, both CRCs set, that decodes to digital zero on every channel: no coupling,
// no dither, exponents held high and the SNR offset at its lowest, so no mantissa gets a bit.
std::vector<std::uint8_t> buildSilentFrame(const SilentFrameParams& params);

// An E-AC-3 frame's parameters: those its header names, and the dependent substream's channel map.
struct SilentEac3Params {
  unsigned strmtyp = 0;  // 0 independent, 1 dependent, 2 converted from AC-3
  unsigned substreamid = 0;
  unsigned size = 0;   // bytes, even, 8 to 4096
  unsigned fscod = 0;  // 3: half rate, fscod2 gives the rate
  unsigned fscod2 = 0;
  unsigned numblkscod = 3;  // 1, 2, 3 or 6 blocks; always 6 at half rate
  unsigned acmod = 2;
  unsigned lfeon = 0;
  unsigned bsid = 16;
  std::optional<std::uint16_t> chanmap;  // dependent substreams only

  bool operator==(const SilentEac3Params& o) const {
    return strmtyp == o.strmtyp && substreamid == o.substreamid && size == o.size && fscod == o.fscod &&
           fscod2 == o.fscod2 && numblkscod == o.numblkscod && acmod == o.acmod && lfeon == o.lfeon &&
           bsid == o.bsid && chanmap == o.chanmap;
  }
};

// The same for E-AC-3, its one CRC set. Empty when the frame size is too small to hold the
// exponents of every channel (below about 70 bytes for 5.1).
std::vector<std::uint8_t> buildSilentEac3Frame(const SilentEac3Params& params);

// The parameters of the E-AC-3 frame of size bytes at frame, which must have a valid header:
// what a silent frame needs to stand in for it.
SilentEac3Params eac3ParamsOf(const std::uint8_t* frame, std::size_t size);

// Fills in crc2, then crc1, of an AC-3 frame of size bytes whose other bits are final. When
// crc2 would read as a syncword, flips crcrsv, the bit before it, first.
void sealAc3Frame(std::uint8_t* frame, std::size_t size);

// The silent frames a repair puts in, built once for each set of parameters it meets.
class SilentFrames {
 public:
  // For the AC-3 frame h.
  const std::vector<std::uint8_t>& ac3(const FrameHeader& h);
  // For the E-AC-3 frame h, whose bytes like are, when not null; empty when the frame is too
  // small to hold one.
  const std::vector<std::uint8_t>& eac3(const FrameHeader& h, const std::uint8_t* like);

 private:
  SilentFrameParams ac3Params_;
  std::vector<std::uint8_t> ac3_;
  std::vector<std::pair<SilentEac3Params, std::vector<std::uint8_t>>> eac3_;
};

}  // namespace tolvek
