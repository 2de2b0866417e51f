#include "videoalign.h"

#include "frame.h"
#include "report.h"

namespace tolvek {
namespace {

// Audio and video that start further apart than this belong to different recordings, or one
// timestamp is damaged: no start is padded or trimmed by that much.
constexpr std::uint64_t kMaxAlignTicks = 10 * kTicksPerSecond;

}  // namespace

VideoAlignment alignmentToVideo(std::int64_t against, std::uint64_t frameTicks, bool align) {
  VideoAlignment a;
  const std::uint64_t apart = static_cast<std::uint64_t>(against < 0 ? -against : against);
  a.line = "audio starts " + formatTime(apart) + (against < 0 ? " before" : " after") + " the first video frame";
  const std::uint64_t frames = frameTicks == 0 ? 0 : (apart + frameTicks / 2) / frameTicks;
  if (align && apart > kMaxAlignTicks) {
    a.line += "; too far apart to align (more than " + formatTime(kMaxAlignTicks) + "), left as it is";
  } else if (align && frames > 0) {
    if (against > 0) {
      a.pad = frames;
      a.line += "; padded with " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    } else {
      a.skip = frames;
      a.line += "; " + std::to_string(frames) + (frames == 1 ? " leading frame" : " leading frames") + " left out";
    }
  }
  return a;
}

}  // namespace tolvek
