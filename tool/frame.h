// AC-3 and E-AC-3 syncframe headers: what the scanner needs to size, check and describe a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formats.h"

namespace tolvek {

// Largest frame: AC-3 tops out at 3840 bytes, E-AC-3's 11-bit frmsiz at 4096.
constexpr std::size_t kMaxFrameBytes = 4096;
// Bytes from the syncword on that parseHeader reads.
constexpr std::size_t kHeaderBytes = 8;
// 1/14112000 s divides a frame's duration at every sample rate AC-3 and E-AC-3 allow.
constexpr std::uint64_t kTicksPerSecond = 14112000;

struct FrameHeader {
  bool eac3 = false;
  std::uint8_t bsid = 0;
  std::uint8_t fscod = 0;
  std::uint8_t frmsizecod = 0;  // AC-3 only
  std::uint8_t bsmod = 0;       // AC-3 only
  std::uint8_t acmod = 0;
  std::uint8_t lfeon = 0;
  std::uint8_t strmtyp = 0;      // E-AC-3 only; 1 is a dependent substream
  std::uint8_t substreamid = 0;  // E-AC-3 only
  std::uint32_t sampleRate = 0;
  std::uint32_t samples = 0;  // per channel
  std::uint32_t size = 0;     // bytes

  // An independent frame of substream 0 begins a unit of time; the dependent substreams (and
  // further independent ones) that follow it belong to the same unit.
  bool startsUnit() const { return !eac3 || (strmtyp != 1 && substreamid == 0); }
  // Ticks of kTicksPerSecond this frame adds to the timeline; 0 unless it starts a unit.
  std::uint64_t durationTicks() const;
  // Layout, rate and bit rate as a reader would name them, e.g. "AC-3 5.1 48 kHz 448 kb/s".
  std::string describe() const;
  // Same layout, rate and (for AC-3) bit rate; padding differences at 44.1 kHz do not count.
  bool sameStream(const FrameHeader& other) const;
};

// Bit rates by frmsizecod / 2, in kb/s, and sample rates by fscod.
constexpr std::array<unsigned, 19> kBitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr std::array<std::uint32_t, 3> kRates = {48000, 44100, 32000};

// AC-3 frame size in bytes, or 0 for an invalid fscod/frmsizecod.
inline std::uint32_t ac3FrameBytes(unsigned fscod, unsigned frmsizecod) {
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

// Parses the header at p (which must start with 0x0B77); nullopt when any field is invalid.
// Inline: the scanner asks it at every syncword, and junk can hold one every few bytes.
inline std::optional<FrameHeader> parseHeader(const std::uint8_t* p, std::size_t avail) {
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

// Bytes covered by AC-3's crc1, from the frame start: the 5/8 point.
inline std::size_t crc1Boundary(std::size_t frameBytes) { return ((frameBytes >> 2) + (frameBytes >> 4)) << 1; }

// True when every CRC of the frame checks: crc1 and crc2 for AC-3, the frame CRC for E-AC-3.
bool frameCrcOk(const std::uint8_t* frame, const FrameHeader& h);

}  // namespace tolvek
