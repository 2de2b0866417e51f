// The picture alignment: where the audio of a capture starts against its first video frame,
// and, unless the audio keeps its own span, how many frames to put before it or leave out so
// that it starts with the picture.
#pragma once

#include <cstdint>
#include <string>

namespace tolvek {

struct VideoAlignment {
  std::string line;        // for the report
  bool align = false;      // the start and the end are to meet the picture's
  std::uint64_t pad = 0;   // frames of silence before the audio
  std::uint64_t skip = 0;  // frames of audio before the picture, left out
};

// against: where the audio starts against the first video frame, in ticks of kTicksPerSecond
// (negative: before it); frameTicks: what one frame lasts; align: meet the picture, or only
// tell.
VideoAlignment alignmentToVideo(std::int64_t against, std::uint64_t frameTicks, bool align);

// Frames of silence that make audio ending ticks before the picture end no earlier than it;
// 0 when the picture ends too far after the audio to be believed (a damaged timestamp).
std::uint64_t framesToPictureEnd(std::int64_t ticks, std::uint64_t frameTicks);

}  // namespace tolvek
