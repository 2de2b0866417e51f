// The RIFF/WAVE header: the format tag and where the data chunk lies.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "formats.h"
#include "readers.h"

namespace tolvek {
std::optional<WavLayout> readWavLayout(RandomAccessInput& in) {
  std::uint8_t head[12];
  if (in.readAt(0, head, sizeof head) != sizeof head) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  WavLayout wav;
  std::uint64_t pos = 12;
  const std::uint64_t size = in.size();
  const std::uint64_t headerEnd = std::min(size, kWavHeaderSearch);
  // A damaged header could chain chunks forever; real files have a handful.
  for (int chunk = 0; chunk < 1024 && pos + 8 <= headerEnd; ++chunk) {
    std::uint8_t ch[8];
    if (in.readAt(pos, ch, 8) != 8) break;
    const std::uint32_t len = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      std::uint8_t fmt[26] = {};
      const std::size_t got = in.readAt(pos + 8, fmt, std::min<std::size_t>(len, sizeof fmt));
      if (got >= 2) wav.tag = le16(fmt);
      // WAVE_FORMAT_EXTENSIBLE names the real format in the first word of its sub-format GUID.
      if (wav.tag == kWavTagExtensible && got >= 26) wav.tag = le16(fmt + 24);
    } else if (std::memcmp(ch, "data", 4) == 0) {
      wav.dataStart = pos + 8;
      // Streamed writers leave the size at 0 or all ones: the data then runs to the end.
      const bool sized = len != 0 && len != 0xFFFFFFFFu && wav.dataStart + len <= size;
      wav.dataEnd = sized ? wav.dataStart + len : size;
      return wav;
    }
    pos += 8 + static_cast<std::uint64_t>(len) + (len & 1);
  }
  return std::nullopt;
}

}  // namespace tolvek
