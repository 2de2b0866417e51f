// Finds the frames in a stream: good ones (every CRC checks) and damaged ones (intact header,
// bad CRC, but the next frame starts exactly where the size says, or the stream ends there).
#pragma once

#include <cstdint>
#include <functional>

#include "frame.h"
#include "streamsource.h"

namespace tolvek {

struct ScannedFrame {
  std::uint64_t pos = 0;               // stream position
  std::uint64_t fileOffset = 0;        // where it sits in the input file
  std::uint64_t endFileOffset = 0;     // where the bytes after it sit (the next burst, in IEC 61937)
  const std::uint8_t* data = nullptr;  // valid during the call only
  std::size_t behind = 0;              // valid bytes before data: kScanBehind or more, or all since the start
  FrameHeader header;
  bool good = false;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // What the container told about the stream (a loss, a splice), before the frame at or after
  // its position, or the end.
  virtual void onMark(const StreamMark& mark) = 0;
  virtual void onFrame(const ScannedFrame& frame) = 0;
  // A valid header that made no frame: a frame cut short, or a syncword in junk.
  virtual void onHeader(std::uint64_t pos, const FrameHeader& header) = 0;
  virtual void onEnd(std::uint64_t streamEnd) = 0;
};

constexpr std::size_t kDefaultScanBuffer = 1u << 20;
// Bytes kept before a frame: enough for the largest frame with as much again of junk in it.
constexpr std::size_t kScanBehind = 2 * kMaxFrameBytes;

// Reads the whole stream through a fixed buffer (at least kMinScanBuffer bytes); progress gets
// the input offset reached.
constexpr std::size_t kMinScanBuffer = kScanBehind + 2 * (kMaxFrameBytes + kHeaderBytes);
void scanStream(StreamSource& source, FrameSink& sink, const std::function<void(std::uint64_t)>& progress = {},
                std::size_t bufferBytes = kDefaultScanBuffer);

}  // namespace tolvek
