#include "identify.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "containers/readers.h"
#include "formats.h"

namespace tolvek {
namespace {

struct Signature {
  std::size_t offset;
  // Measured with strlen, so a signature cannot contain a zero byte.
  const char* bytes;
  const char* name;
};

// Formats a user may pick by mistake, known by a few bytes at the start.
const Signature kSignatures[] = {
    {0, "ID3", "an MP3 file"},
    {0, "fLaC", "a FLAC file"},
    {0, "OggS", "an Ogg file"},
    {4, "ftyp", "an MP4 or QuickTime file"},
    {0, "\x1A\x45\xDF\xA3", "a Matroska or WebM file"},
    {8, "AVI ", "an AVI file"},
    {0, "\x89PNG\r\n\x1A\n", "a PNG image"},
    {0, "\xFF\xD8\xFF", "a JPEG image"},
    {0, "%PDF-", "a PDF document"},
};

}  // namespace

std::string describeContent(RandomAccessInput& in) {
  if (in.size() == 0) return kEmptyFile;
  // The header alone: the probe, which walks into the input, had its turn.
  const auto wav = readWavLayout(in);
  const std::uint16_t tag = wav ? wav->tag : 0;
  if (tag == kWavTagPcm || tag == kWavTagFloat) return "a WAV file of plain PCM audio";
  if (tag != 0) {
    char text[48];
    std::snprintf(text, sizeof text, "a WAV file in format 0x%04X", tag);
    return text;
  }
  std::uint8_t head[16] = {};
  const std::size_t got = in.readAt(0, head, sizeof head);
  for (const Signature& s : kSignatures) {
    const std::size_t len = std::strlen(s.bytes);
    if (s.offset + len <= got && std::memcmp(head + s.offset, s.bytes, len) == 0) return s.name;
  }
  return {};
}

}  // namespace tolvek
