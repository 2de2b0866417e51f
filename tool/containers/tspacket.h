// Transport stream packets: 188 bytes from the sync byte, their header and adaptation field,
// shared by the reader (transport.cpp) and the scan of the tables (tstables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "formats.h"

namespace tolvek {

inline constexpr std::size_t kPacket = 188;
// Sync bytes in a row at one stride that make a transport stream, and that end a lost sync.
inline constexpr unsigned kSyncRun = 5;

inline unsigned syncOffsetOf(unsigned packetSize) { return packetSize == 192 ? 4 : 0; }

struct Packet {
  unsigned pid = 0;
  bool error = false;
  bool unitStart = false;
  bool hasPayload = false;
  bool discontinuity = false;
  // transport_scrambling_control set: the payload is encrypted (pay-TV not descrambled).
  bool scrambled = false;
  unsigned cc = 0;
  const std::uint8_t* payload = nullptr;
  std::size_t payloadBytes = 0;
};

// The 188 bytes at p, starting with the sync byte; nullopt when the adaptation field overruns.
inline std::optional<Packet> parsePacket(const std::uint8_t* p) {
  Packet k;
  k.error = (p[1] & 0x80) != 0;
  k.unitStart = (p[1] & 0x40) != 0;
  k.pid = be16(p + 1) & kPidMask;
  const unsigned control = (p[3] >> 4) & 3;
  k.scrambled = (p[3] & 0xC0) != 0;
  k.cc = p[3] & 0x0F;
  std::size_t offset = 4;
  if (control & 2) {
    const std::size_t length = p[4];
    offset = 5 + length;
    if (offset > kPacket) return std::nullopt;
    k.discontinuity = length > 0 && (p[5] & 0x80);
  }
  k.hasPayload = (control & 1) && offset < kPacket;
  k.payload = p + offset;
  k.payloadBytes = kPacket - offset;
  return k;
}

// Consecutive sync bytes at p, p + stride, ... up to kSyncRun, within avail bytes.
inline unsigned syncRun(const std::uint8_t* p, std::size_t avail, std::size_t stride) {
  unsigned run = 0;
  for (std::size_t at = 0; run < kSyncRun && at < avail && p[at] == kTsSyncByte; at += stride) ++run;
  return run;
}

}  // namespace tolvek
