// A silent AC-3 frame built for a stream's own parameters, used to conceal damaged frames.
#pragma once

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

}  // namespace tolvek
