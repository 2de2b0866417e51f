#include "frame.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "crc16.h"
#include "formats.h"

namespace tolvek {
namespace {

constexpr std::array<unsigned, 19> kBitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr std::array<std::uint32_t, 3> kRates = {48000, 44100, 32000};

std::string layoutName(unsigned acmod, unsigned lfeon) {
  static const char* const kNames[8] = {"1+1", "mono", "stereo", "3/0", "2/1", "3/1", "2/2", "3/2"};
  if (acmod == 7 && lfeon) return "5.1";
  return std::string(kNames[acmod & 7]) + (lfeon ? "+LFE" : "");
}

}  // namespace

std::uint32_t ac3FrameBytes(unsigned fscod, unsigned frmsizecod) {
  if (fscod > 2 || frmsizecod > 37) return 0;
  const unsigned kbps = kBitRates[frmsizecod >> 1];
  unsigned words = 0;
  switch (fscod) {
    case 0:
      words = 2 * kbps;
      break;
    case 1:
      words = 320 * kbps / 147 + (frmsizecod & 1);
      break;
    default:
      words = 3 * kbps;
      break;
  }
  return words * 2;
}

std::optional<FrameHeader> parseHeader(const std::uint8_t* p, std::size_t avail) {
  if (avail < kHeaderBytes || !startsWithSyncword(p)) return std::nullopt;
  FrameHeader h;
  h.bsid = static_cast<std::uint8_t>(p[5] >> 3);
  if (h.bsid > 16) return std::nullopt;
  if (h.bsid <= 10) {
    h.fscod = static_cast<std::uint8_t>(p[4] >> 6);
    h.frmsizecod = static_cast<std::uint8_t>(p[4] & 0x3F);
    h.size = ac3FrameBytes(h.fscod, h.frmsizecod);
    if (h.size == 0) return std::nullopt;
    h.bsmod = static_cast<std::uint8_t>(p[5] & 7);
    h.acmod = static_cast<std::uint8_t>(p[6] >> 5);
    // lfeon follows the optional mix-level fields that acmod calls for.
    int bit = 3;
    if ((h.acmod & 1) && h.acmod != 1) bit += 2;
    if (h.acmod & 4) bit += 2;
    if (h.acmod == 2) bit += 2;
    const unsigned word = (static_cast<unsigned>(p[6]) << 8) | p[7];
    h.lfeon = static_cast<std::uint8_t>((word >> (15 - bit)) & 1);
    // bsid 9 and 10 halve and quarter the sample rate.
    const unsigned shift = h.bsid > 8 ? h.bsid - 8u : 0u;
    h.sampleRate = kRates[h.fscod] >> shift;
    h.samples = 1536;
    return h;
  }
  h.eac3 = true;
  h.strmtyp = static_cast<std::uint8_t>(p[2] >> 6);
  if (h.strmtyp == 3) return std::nullopt;
  h.substreamid = static_cast<std::uint8_t>((p[2] >> 3) & 7);
  const unsigned frmsiz = ((p[2] & 7u) << 8) | p[3];
  h.size = (frmsiz + 1) * 2;
  if (h.size < kHeaderBytes) return std::nullopt;
  h.fscod = static_cast<std::uint8_t>(p[4] >> 6);
  unsigned blocks = 6;
  if (h.fscod == 3) {
    const unsigned fscod2 = (p[4] >> 4) & 3;
    if (fscod2 == 3) return std::nullopt;
    h.sampleRate = kRates[fscod2] / 2;
  } else {
    static constexpr unsigned kBlocks[4] = {1, 2, 3, 6};
    blocks = kBlocks[(p[4] >> 4) & 3];
    h.sampleRate = kRates[h.fscod];
  }
  h.acmod = static_cast<std::uint8_t>((p[4] >> 1) & 7);
  h.lfeon = static_cast<std::uint8_t>(p[4] & 1);
  h.samples = 256 * blocks;
  return h;
}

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
