#include "capturestart.h"

#include <algorithm>
#include <vector>

#include "formats.h"
#include "readers.h"

namespace tolvek {

std::optional<DataStart> findDataStart(RandomAccessInput& in, std::uint64_t searchEnd,
                                       StreamStartTest streamStarts) {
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
      if (p[0] == kTsSyncByte) {
        if (const auto packetSize = transportStartsAt(p, avail))
          return DataStart{Packing::Transport, pos + i, *packetSize};
      } else if (p[0] == 0) {
        if (programStartsAt(p, avail)) return DataStart{Packing::Program, pos + i, 0};
      } else if (!streamSeen && streamStarts(p, avail)) {
        streamSeen = true;
        streamAt = pos + i;
        walkEnd = std::min<std::uint64_t>(walkEnd, streamAt + kStartSearch);
      }
    }
    if (lastWindow) break;
  }
  if (streamSeen) return DataStart{Packing::Raw, streamAt, 0};
  return std::nullopt;
}

}  // namespace tolvek
