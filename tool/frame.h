// AC-3 and E-AC-3 syncframe headers: what the scanner needs to size, check and describe a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// Parses the header at p (which must start with 0x0B77); nullopt when any field is invalid.
std::optional<FrameHeader> parseHeader(const std::uint8_t* p, std::size_t avail);

// AC-3 frame size in bytes, or 0 for an invalid fscod/frmsizecod.
std::uint32_t ac3FrameBytes(unsigned fscod, unsigned frmsizecod);

// Bytes covered by AC-3's crc1, from the frame start: the 5/8 point.
inline std::size_t crc1Boundary(std::size_t frameBytes) { return ((frameBytes >> 2) + (frameBytes >> 4)) << 1; }

// True when every CRC of the frame checks: crc1 and crc2 for AC-3, the frame CRC for E-AC-3.
bool frameCrcOk(const std::uint8_t* frame, const FrameHeader& h);

}  // namespace tolvek
