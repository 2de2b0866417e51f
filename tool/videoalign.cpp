#include "videoalign.h"

#include <algorithm>

#include "frame.h"

namespace tolvek {
namespace {

// The same for the end, where the audio may have been lost for a while before the picture ends.
constexpr std::int64_t kMaxEndPadTicks = 10 * 60 * static_cast<std::int64_t>(kTicksPerSecond);

}  // namespace

VideoAlignment alignmentToVideo(std::int64_t against, std::uint64_t frameTicks, bool align) {
  VideoAlignment a;
  a.against = against;
  if (!align) return a;
  const std::uint64_t apart = static_cast<std::uint64_t>(against < 0 ? -against : against);
  if (apart > kMaxAlignTicks) {
    a.plan = VideoAlignment::Plan::TooFarApart;
    return a;
  }
  a.plan = VideoAlignment::Plan::Aligned;
  const std::uint64_t n = frameTicks == 0 ? 0 : (apart + frameTicks / 2) / frameTicks;
  (against > 0 ? a.pad : a.skip) = n;
  return a;
}

std::uint64_t framesToPictureEnd(std::int64_t ticks, std::uint64_t frameTicks) {
  if (ticks <= 0 || ticks > kMaxEndPadTicks || frameTicks == 0) return 0;
  // To the nearest frame, as the start is: the output ends as close to the picture as frames can.
  return (static_cast<std::uint64_t>(ticks) + frameTicks / 2) / frameTicks;
}

std::optional<VideoAlignment> PictureAlignment::place(std::uint64_t frameTicks) {
  placed_ = true;
  // Where the audio starts, whatever became of the frames there.
  const auto against = timing_ ? timing_->againstVideo(0) : std::nullopt;
  if (!against) return std::nullopt;
  frameTicks_ = frameTicks;
  const VideoAlignment a = alignmentToVideo(*against, frameTicks_, meet_);
  aligning_ = a.plan == VideoAlignment::Plan::Aligned && frameTicks_ > 0;
  trimming_ = aligning_ && a.skip > 0;
  padAtStart_ = aligning_ ? a.pad : 0;
  return a;
}

bool PictureAlignment::leavesOut(std::uint64_t pos, std::uint64_t end) {
  if (!trimming_) return false;
  // Each frame is placed by the timestamps, damaged or not: frames lost or damaged at the
  // start do not move where the picture starts.
  const auto against = timing_ ? timing_->againstVideo(pos) : std::nullopt;
  if (!against || *against > -static_cast<std::int64_t>(frameTicks_ / 2)) {
    trimming_ = false;
    return false;
  }
  leftOutEnd_ = end;
  return true;
}

PictureAlignment::StartPad PictureAlignment::startPad(std::uint64_t pos) const {
  if (!aligning_) return {};
  // Counted on the timestamps from the first frame in the file, so that frames lost or
  // damaged there are not taken for time before the audio.
  const auto against = timing_->againstVideo(pos);
  const std::int64_t ticks = against ? *against : 0;
  const std::uint64_t pad = ticks > 0 ? (static_cast<std::uint64_t>(ticks) + frameTicks_ / 2) / frameTicks_ : 0;
  const std::uint64_t picture = std::min(pad, padAtStart_);
  return {picture, pad - picture};
}

PictureAlignment::EndPad PictureAlignment::endPad(std::uint64_t lastEnd, std::uint64_t concealedAtEnd) const {
  const auto after = aligning_ && timing_ ? timing_->pictureEndAfter(lastEnd) : std::nullopt;
  if (!after) return {};
  const std::int64_t ticks = *after - static_cast<std::int64_t>(concealedAtEnd);
  return {framesToPictureEnd(ticks, frameTicks_), ticks};
}

}  // namespace tolvek
