#include "frame.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "crc16.h"
#include "formats.h"

namespace tolvek {
namespace {

std::string layoutName(unsigned acmod, unsigned lfeon) {
  static const char* const kNames[8] = {"1+1", "mono", "stereo", "3/0", "2/1", "3/1", "2/2", "3/2"};
  if (acmod == 7 && lfeon) return "5.1";
  return std::string(kNames[acmod & 7]) + (lfeon ? "+LFE" : "");
}

}  // namespace

std::uint64_t FrameHeader::durationTicks() const {
  if (!startsUnit()) return 0;
  return static_cast<std::uint64_t>(samples) * (kTicksPerSecond / sampleRate);
}

std::string FrameHeader::describe() const {
  char text[96];
  const unsigned khz10 = (sampleRate + 50) / 100;
  if (eac3) {
    std::snprintf(text, sizeof text, "E-AC-3 %s %u.%u kHz %u bytes/frame", layoutName(acmod, lfeon).c_str(),
                  khz10 / 10, khz10 % 10, size);
  } else {
    std::snprintf(text, sizeof text, "AC-3 %s %u.%u kHz %u kb/s", layoutName(acmod, lfeon).c_str(), khz10 / 10,
                  khz10 % 10, kBitRates[frmsizecod >> 1]);
  }
  std::string s = text;
  // "48.0 kHz" reads better as "48 kHz".
  const auto zero = s.find(".0 kHz");
  if (zero != std::string::npos) s.erase(zero, 2);
  return s;
}

bool FrameHeader::sameStream(const FrameHeader& o) const {
  if (eac3 != o.eac3 || acmod != o.acmod || lfeon != o.lfeon || sampleRate != o.sampleRate) return false;
  if (eac3) return strmtyp == o.strmtyp;
  return bsid == o.bsid && (frmsizecod >> 1) == (o.frmsizecod >> 1);
}

bool frameCrcOk(const std::uint8_t* frame, const FrameHeader& h) {
  // Zeros check out against any CRC: a sync word with nothing but zeros after it is a frame
  // start whose data was lost and filled with zeros, never a frame.
  if (std::all_of(frame + 2, frame + h.size, [](std::uint8_t b) { return b == 0; })) return false;
  if (h.eac3) return crc16(0, frame + 2, h.size - 2) == 0;
  // With crc1's region at remainder 0, continuing over the rest yields crc2's own remainder.
  const std::size_t boundary = crc1Boundary(h.size);
  if (crc16(0, frame + 2, boundary - 2) != 0) return false;
  return crc16(0, frame + boundary, h.size - boundary) == 0;
}

}  // namespace tolvek
