// The bytes of the transport packets that the rewrite writes for a repaired stream: their
// header read, payload and null packets made, PES timestamps read and written on the 33-bit
// clock, and a 192-byte packet's time code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvek::tsrewrite {

inline constexpr std::size_t kTs = 188;
inline constexpr std::size_t kPayloadMax = 184;
inline constexpr unsigned kNullPid = 0x1FFF;
inline constexpr std::uint32_t kTimeCodeMask = (1u << 30) - 1;

// a - b for 33-bit timestamps, the way round that is shorter.
std::int64_t wrapDiff(std::int64_t a, std::int64_t b);

std::uint64_t readPts(const std::uint8_t* p);
void writePts(std::uint8_t* p, std::int64_t t);

void nullPacket(std::uint8_t* p);

// A packet of pid with n bytes of payload (at most 184), the rest adaptation field stuffing.
void payloadPacket(std::uint8_t* p, unsigned pid, bool unitStart, unsigned cc, const std::uint8_t* payload,
                   std::size_t n);

// A packet's header fields, from the 188 bytes at p.
struct Header {
  unsigned pid;
  bool unitStart;
  unsigned cc;
  bool pcr;               // its adaptation field carries a PCR
  std::size_t payloadAt;  // kTs when it carries none
};

Header parse(const std::uint8_t* p);

// The time code before a 192-byte packet, at p, and written there.
std::uint32_t timeCodeOf(const std::uint8_t* p);
void writeTimeCode(std::uint8_t* p, std::uint32_t code);

}  // namespace tolvek::tsrewrite
