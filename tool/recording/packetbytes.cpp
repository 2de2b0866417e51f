/*
 * Reads and builds transport packets in buffers the caller owns; nothing here keeps state or
 * checks a buffer's size. Timestamps are reduced to the 33-bit clock before they are written, and
 * differences are taken modulo the same wrap, so times may run past either end of it.
 */
#include "recording/packetbytes.h"

#include <cstring>

#include "formats.h"
#include "recording/repairedframes.h"

namespace tolvek::tsrewrite {
namespace {

std::int64_t wrapped(std::int64_t t) {
  // The remainder keeps the sign of t, so a time of -1 has to be lifted to kPesWrap - 1.
  const std::int64_t v = t % kPesWrap;
  return v < 0 ? v + kPesWrap : v;
}

}  // namespace

std::int64_t wrapDiff(std::int64_t a, std::int64_t b) {
  // With a = 5 and b = kPesWrap - 5 the result is 10, not almost a whole wrap back.
  std::int64_t d = (a - b) % kPesWrap;
  if (d < 0) d += kPesWrap;
  return d >= kPesWrap / 2 ? d - kPesWrap : d;
}

std::uint64_t readPts(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>((p[0] >> 1) & 7) << 30) | (static_cast<std::uint64_t>(p[1]) << 22) |
         (static_cast<std::uint64_t>(p[2] >> 1) << 15) | (static_cast<std::uint64_t>(p[3]) << 7) | (p[4] >> 1);
}

void writePts(std::uint8_t* p, std::int64_t t) {
  const auto pts = static_cast<std::uint64_t>(wrapped(t));
  // The 33 bits go out as 3, 15 and 15, each group closed by a marker bit of 1 that readPts shifts
  // away.
  p[0] = static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E));
  p[1] = static_cast<std::uint8_t>(pts >> 22);
  p[2] = static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1);
  p[3] = static_cast<std::uint8_t>(pts >> 7);
  p[4] = static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1);
}

void nullPacket(std::uint8_t* p) {
  p[0] = kTsSyncByte;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  std::memset(p + 4, 0xFF, kPayloadMax);
}

void payloadPacket(std::uint8_t* p, unsigned pid, bool unitStart, unsigned cc, const std::uint8_t* payload,
                   std::size_t n) {
  p[0] = kTsSyncByte;
  p[1] = static_cast<std::uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<std::uint8_t>(pid);
  if (n == kPayloadMax) {
    p[3] = static_cast<std::uint8_t>(0x10 | cc);
    std::memcpy(p + 4, payload, n);
    return;
  }
  p[3] = static_cast<std::uint8_t>(0x30 | cc);
  // The length byte does not count itself: n = 183 gives 0 and no flags byte; n = 100 gives 83, a
  // flags byte and 82 of stuffing.
  const std::size_t field = kPayloadMax - 1 - n;
  p[4] = static_cast<std::uint8_t>(field);
  if (field > 0) {
    p[5] = 0;
    std::memset(p + 6, 0xFF, field - 1);
  }
  std::memcpy(p + 5 + field, payload, n);
}

Header parse(const std::uint8_t* p) {
  Header h{};
  h.pid = ((p[1] & 0x1Fu) << 8) | p[2];
  h.unitStart = (p[1] & 0x40) != 0;
  h.cc = p[3] & 0x0F;
  const unsigned control = (p[3] >> 4) & 3;
  std::size_t at = 4;
  if (control & 2) {
    // A length of 183 or more leaves no room for payload; the test against kTs below then reports
    // none.
    at = 5 + p[4];
    h.pcr = p[4] > 0 && (p[5] & 0x10);
  }
  h.payloadAt = (control & 1) && at < kTs ? at : kTs;
  return h;
}

std::uint32_t timeCodeOf(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void writeTimeCode(std::uint8_t* p, std::uint32_t code) {
  p[0] = static_cast<std::uint8_t>(code >> 24);
  p[1] = static_cast<std::uint8_t>(code >> 16);
  p[2] = static_cast<std::uint8_t>(code >> 8);
  p[3] = static_cast<std::uint8_t>(code);
}

}  // namespace tolvek::tsrewrite
