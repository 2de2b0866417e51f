// The picture alignment: where the audio of a capture starts against its first video frame,
// and, with --align-to-video, how many frames to pad or leave out so that it starts with it.
#pragma once

#include <cstdint>
#include <string>

namespace tolvek {

struct VideoAlignment {
  std::string line;        // for the report
  std::uint64_t pad = 0;   // frames to put before the first one
  std::uint64_t skip = 0;  // leading frames to leave out
};

// against: where the audio starts against the first video frame, in ticks of kTicksPerSecond
// (negative: before it); frameTicks: what one frame lasts; align: pad or trim, or only tell.
VideoAlignment alignmentToVideo(std::int64_t against, std::uint64_t frameTicks, bool align);

}  // namespace tolvek
