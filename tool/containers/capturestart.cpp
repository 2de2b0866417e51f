#include "capturestart.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats.h"
#include "readers.h"

namespace tolvek {

namespace {

// What a byte can begin, so that the walk looks further only where something may start.
enum Candidate : std::uint8_t { kNothing, kTransport, kProgram, kStream };

}  // namespace

std::optional<DataStart> findDataStart(RandomAccessInput& in, std::uint64_t searchEnd,
                                       StreamStartTest streamStarts,
                                       std::initializer_list<std::uint8_t> streamFirstBytes) {
  std::array<Candidate, 256> candidate{};
  for (const std::uint8_t b : streamFirstBytes) candidate[b] = kStream;
  candidate[kTsSyncByte] = kTransport;
  // A pack header or PES packet starts with the start code prefix 00 00 01.
  candidate[0] = kProgram;
  // Large enough that a read's overhead is nothing beside the walk, small enough for the cache.
  constexpr std::size_t kWindow = 1u << 20;
  const std::uint64_t readEnd = std::min(in.size(), searchEnd + kCaptureStartLookahead);
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow + kCaptureStartLookahead, readEnd)));
  std::uint64_t walkEnd = std::min(searchEnd, readEnd);
  bool streamSeen = false;
  std::uint64_t streamAt = 0;
  for (std::uint64_t pos = 0; pos < walkEnd; pos += kWindow) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), readEnd - pos));
    const std::size_t got = in.readAt(pos, buf.data(), want);
    // The next window starts kWindow on, unless the data ends in this one.
    const bool lastWindow = got < want || pos + got >= readEnd;
    const std::size_t last =
        static_cast<std::size_t>(std::min<std::uint64_t>(walkEnd - pos, lastWindow ? got : kWindow));
    for (std::size_t i = 0; i < last && pos + i < walkEnd; ++i) {
      const std::uint8_t* p = buf.data() + i;
      const std::size_t avail = got - i;
      switch (candidate[p[0]]) {
        case kNothing:
          break;
        case kTransport:
          if (const auto packetSize = transportStartsAt(p, avail))
            return DataStart{Packing::Transport, pos + i, *packetSize};
          break;
        case kProgram:
          if (avail >= 3 && p[1] == 0 && p[2] == 1 && programStartsAt(p, avail))
            return DataStart{Packing::Program, pos + i, 0};
          break;
        case kStream:
          if (!streamSeen && streamStarts(p, avail)) {
            streamSeen = true;
            streamAt = pos + i;
            walkEnd = std::min<std::uint64_t>(walkEnd, streamAt + kStartSearch);
          }
          break;
      }
    }
    if (lastWindow) break;
  }
  if (streamSeen) return DataStart{Packing::Raw, streamAt, 0};
  return std::nullopt;
}

}  // namespace tolvek
