// The picture alignment: where the audio of a capture starts against its first video frame,
// and, unless the audio keeps its own span, how many frames to put before it or leave out so
// that it starts with the picture, and how many to put after it so that it ends no earlier.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"
#include "streamsource.h"

namespace tolvek {

// Audio and video that start further apart than this belong to different recordings, or one
// timestamp is damaged: no start is padded or trimmed by that much.
inline constexpr std::uint64_t kMaxAlignTicks = 10 * kTicksPerSecond;

struct VideoAlignment {
  enum class Plan {
    Told,         // the start is only told
    TooFarApart,  // more than kMaxAlignTicks apart: left as it is
    Aligned,      // the start and the end are to meet the picture's
  };
  // Where the audio starts against the first video frame, in ticks of kTicksPerSecond
  // (negative: before it).
  std::int64_t against = 0;
  Plan plan = Plan::Told;
  std::uint64_t pad = 0;   // frames of silence before the audio
  std::uint64_t skip = 0;  // frames of audio before the picture, left out
};

// against: where the audio starts against the first video frame; frameTicks: what one frame
// lasts; align: meet the picture, or only tell.
VideoAlignment alignmentToVideo(std::int64_t against, std::uint64_t frameTicks, bool align);

// Frames of silence that make audio ending ticks before the picture end with it, to the
// nearest frame; 0 when the picture ends too far after the audio to be believed (a damaged
// timestamp).
std::uint64_t framesToPictureEnd(std::int64_t ticks, std::uint64_t frameTicks);

// The alignment as a repair goes through the frames, on the capture's timing.
class PictureAlignment {
 public:
  // timing may be null (a stream without timestamps); meet: the start and end are to meet the
  // picture's, where they can.
  PictureAlignment(const StreamTiming* timing, bool meet) : timing_(timing), meet_(meet) {}

  bool placed() const { return placed_; }
  // At the first frame, of frameTicks: where the audio starts against the picture; nullopt
  // without timestamps or video.
  std::optional<VideoAlignment> place(std::uint64_t frameTicks);
  bool aligning() const { return aligning_; }
  // Whether the frame from pos to end, before the first good one, starts before the picture
  // by half a frame or more and is left out; the first that does not ends the trimming.
  bool leavesOut(std::uint64_t pos, std::uint64_t end);
  // Where the frames left out end; 0 when none were.
  std::uint64_t leftOutEnd() const { return leftOutEnd_; }

  // The frames to put before the audio whose first frame in the file is at pos: silence for
  // the picture, and frames of the audio lost or damaged beyond finding after its start.
  struct StartPad {
    std::uint64_t picture = 0;
    std::uint64_t lost = 0;
  };
  StartPad startPad(std::uint64_t pos) const;
  // The frames of silence after the audio that ends at lastEnd, concealedAtEnd ticks after it
  // concealed, to meet the picture's end; and how long before it the audio ended.
  struct EndPad {
    std::uint64_t frames = 0;
    std::int64_t ticks = 0;
  };
  EndPad endPad(std::uint64_t lastEnd, std::uint64_t concealedAtEnd) const;

 private:
  const StreamTiming* timing_;
  bool meet_;
  bool placed_ = false;
  bool aligning_ = false;
  bool trimming_ = false;  // frames before the picture are still being left out
  std::uint64_t frameTicks_ = 0;
  std::uint64_t padAtStart_ = 0;  // frames of silence that put the audio's start at the picture's
  std::uint64_t leftOutEnd_ = 0;
};

}  // namespace tolvek
