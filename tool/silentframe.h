// A silent AC-3 frame built for a stream's own parameters, used to conceal damaged frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Fills in crc2, then crc1, of an AC-3 frame of size bytes whose other bits are final. When
// crc2 would read as a syncword, flips crcrsv, the bit before it, first.
void sealAc3Frame(std::uint8_t* frame, std::size_t size);

}  // namespace tolvek
