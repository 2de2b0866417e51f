#include "pes.h"

#include <algorithm>

#include "frame.h"

namespace tolvek {
namespace {

// The 5-byte timestamp field: 3 + 15 + 15 bits, each part followed by a marker bit of 1.
std::optional<std::uint64_t> readTimestamp(const std::uint8_t* p) {
  if (!(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1)) return std::nullopt;
  return (static_cast<std::uint64_t>((p[0] >> 1) & 7) << 30) | (static_cast<std::uint64_t>(p[1]) << 22) |
         (static_cast<std::uint64_t>(p[2] >> 1) << 15) | (static_cast<std::uint64_t>(p[3]) << 7) | (p[4] >> 1);
}

// Streams whose PES packets carry no header fields after the length.
bool hasNoHeaderFields(unsigned id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

// Bytes of the optional fields that the flags of the MPEG-2 PES header at p announce; nullopt
// when they run past avail.
std::optional<std::size_t> headerFieldBytes(const std::uint8_t* p, std::size_t avail) {
  const std::uint8_t flags = p[7];
  const unsigned timestamps = flags >> 6;
  std::size_t at = 9 +
                   (timestamps == 3   ? 10
                    : timestamps == 2 ? 5
                                      : 0) +
                   ((flags & 0x20) ? 6 : 0) + ((flags & 0x10) ? 3 : 0) + ((flags & 0x08) ? 1 : 0) +
                   ((flags & 0x04) ? 1 : 0) + ((flags & 0x02) ? 2 : 0);
  if (flags & 0x01) {
    // The extension: its own flags, then private data, a pack header, a sequence counter, a
    // buffer size and a second extension with its length.
    if (at >= avail) return std::nullopt;
    const std::uint8_t extension = p[at++];
    at += ((extension & 0x80) ? 16 : 0);
    if (extension & 0x40) {
      if (at >= avail) return std::nullopt;
      at += 1 + p[at];
    }
    at += ((extension & 0x20) ? 2 : 0) + ((extension & 0x10) ? 2 : 0);
    if (extension & 0x01) {
      if (at >= avail) return std::nullopt;
      at += 1 + (p[at] & 0x7F);
    }
  }
  if (at > avail) return std::nullopt;
  return at - 9;
}

}  // namespace

std::optional<PesHeader> parsePesHeader(const std::uint8_t* p, std::size_t avail) {
  if (avail < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xBC) return std::nullopt;
  PesHeader h;
  h.streamId = p[3];
  h.packetLength = (static_cast<std::size_t>(p[4]) << 8) | p[5];
  if (hasNoHeaderFields(h.streamId)) {
    h.headerBytes = 6;
    return h;
  }
  if ((p[6] & 0xC0) == 0x80) {
    h.headerBytes = 9 + static_cast<std::size_t>(p[8]);
    if (h.headerBytes > avail) return std::nullopt;
    if ((p[7] & 0x80) && p[8] >= 5) h.pts = readTimestamp(p + 9);
    // What the header holds beyond its fields is stuffing (0xFF, here and there a bit hit):
    // anything else there means the header length was hit, and the payload starts where the
    // fields end.
    const auto fields = headerFieldBytes(p, avail);
    const auto stuffing = [](std::uint8_t b) { return __builtin_popcount(b) >= 7; };
    if (h.pts && fields && 9 + *fields < h.headerBytes &&
        !std::all_of(p + 9 + *fields, p + h.headerBytes, stuffing)) {
      h.headerBytes = 9 + *fields;
    }
  } else {
    // MPEG-1: up to 16 stuffing bytes, an optional buffer size, then the timestamps.
    std::size_t i = 6;
    while (i < avail && i < 6 + 16 && p[i] == 0xFF) ++i;
    if (i + 2 < avail && (p[i] & 0xC0) == 0x40) i += 2;
    if (i >= avail) return std::nullopt;
    const unsigned kind = p[i] >> 4;
    if (kind == 2 || kind == 3) {
      const std::size_t fields = kind == 2 ? 5 : 10;
      if (i + fields > avail) return std::nullopt;
      h.pts = readTimestamp(p + i);
      i += fields;
    } else if (p[i] == 0x0F) {
      ++i;
    } else {
      return std::nullopt;
    }
    h.headerBytes = i;
  }
  if (h.packetLength != 0 && h.headerBytes > h.packetLength + 6) return std::nullopt;
  return h;
}

std::optional<bool> frameAtIsEac3(const std::uint8_t* p, std::size_t avail) {
  const auto h = parseHeader(p, avail);
  if (!h) return std::nullopt;
  return h->eac3;
}

}  // namespace tolvek
