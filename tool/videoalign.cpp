#include "videoalign.h"

#include "frame.h"
#include "report.h"

namespace tolvek {
namespace {

// Audio and video that start further apart than this belong to different recordings, or one
// timestamp is damaged: no start is padded or trimmed by that much.
constexpr std::uint64_t kMaxAlignTicks = 10 * kTicksPerSecond;
// The same for the end, where the audio may have been lost for a while before the picture ends.
constexpr std::int64_t kMaxEndPadTicks = 10 * 60 * static_cast<std::int64_t>(kTicksPerSecond);
// Timestamps are rounded to their 90 kHz clock: an audio end this close to the picture's is at it.
constexpr std::int64_t kEndSlackTicks = static_cast<std::int64_t>(kTicksPerSecond / 1000);

std::string frames(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

}  // namespace

VideoAlignment alignmentToVideo(std::int64_t against, std::uint64_t frameTicks, bool align) {
  VideoAlignment a;
  const std::uint64_t apart = static_cast<std::uint64_t>(against < 0 ? -against : against);
  a.line = "audio starts " + formatTime(apart) + (against < 0 ? " before" : " after") + " the first video frame";
  if (!align) return a;
  const std::uint64_t n = frameTicks == 0 ? 0 : (apart + frameTicks / 2) / frameTicks;
  if (apart > kMaxAlignTicks) {
    a.line += "; too far apart to align (more than " + formatTime(kMaxAlignTicks) + "), left as it is";
    return a;
  }
  a.align = true;
  if (n == 0) {
    a.line += "; starts with the picture";
  } else if (against > 0) {
    a.pad = n;
    a.line += "; starts with the picture: " + frames(n) + " of silence put before the audio";
  } else {
    a.skip = n;
    a.line += "; starts with the picture: " + frames(n) + " of audio before the picture left out";
  }
  return a;
}

std::uint64_t framesToPictureEnd(std::int64_t ticks, std::uint64_t frameTicks) {
  if (ticks <= kEndSlackTicks || ticks > kMaxEndPadTicks || frameTicks == 0) return 0;
  const std::uint64_t t = static_cast<std::uint64_t>(ticks - kEndSlackTicks);
  return (t + frameTicks - 1) / frameTicks;
}

}  // namespace tolvek
