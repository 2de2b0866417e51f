// PES packet headers, shared by the transport and program stream readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats.h"

namespace tolvek {

struct PesHeader {
  std::uint8_t streamId = 0;
  std::size_t headerBytes = 0;       // from the start code to the payload
  std::size_t packetLength = 0;      // PES_packet_length: the bytes after it; 0 = unbounded
  std::optional<std::uint64_t> pts;  // 33 bits at 90 kHz; none when absent or its marker bits are wrong
};

// The header of the PES packet at p (00 00 01 stream_id ...), in MPEG-2 or MPEG-1 syntax;
// nullopt when it does not parse within avail bytes.
std::optional<PesHeader> parsePesHeader(const std::uint8_t* p, std::size_t avail);

// Private stream 1, MPEG audio, and the extended stream id that Blu-ray captures use for AC-3.
inline bool isAudioStreamId(unsigned id) {
  return id == kPrivateStream1 || (id >= 0xC0 && id <= 0xDF) || id == 0xFD;
}
inline bool isVideoStreamId(unsigned id) { return id >= 0xE0 && id <= 0xEF; }

// Where the picture's time starts: the timestamp of the first picture sent. ffmpeg takes a
// stream's start from its first timestamp in decoding order, not from the B-pictures sent
// after it that show earlier (in a recording cut inside a group of pictures, they refer to
// pictures not in the file), and a remux starts a stream without timestamps of its own there.
class PictureStart {
 public:
  void take(std::uint64_t pts) {
    if (!start_) start_ = pts;
  }
  bool complete() const { return start_.has_value(); }
  std::optional<std::uint64_t> pts() const { return start_; }

 private:
  std::optional<std::uint64_t> start_;
};

// Whether an AC-3 or E-AC-3 frame header starts at p; its bsid says which.
std::optional<bool> frameAtIsEac3(const std::uint8_t* p, std::size_t avail);

}  // namespace tolvek
