// Where the Matroska writer puts each packet copied, on libavformat's timeline at 90 kHz: the
// pictures a program stream sent without a timestamp, the splices that the repaired sound runs
// across, and timestamps that are missing or run back.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "recording/repairedframes.h"
#include "recording/repairedtrack.h"

namespace tolvek::mkv {

// t, a 33-bit timestamp, on libavformat's timeline, which goes on past the wrap: the value
// nearest near.
std::int64_t unwrapNear(std::uint64_t t, std::int64_t near);

std::int64_t to90k(std::int64_t t, AVRational base);

// MPEG-1 and MPEG-2 pictures that a program stream sent without a PTS are timed by their
// temporal reference, their place in display order within the group of pictures, against a
// picture of the same group that had one. Counting frames instead would move every picture
// after a lost one.
class PictureOrder {
 public:
  explicit PictureOrder(std::int64_t frameTicks) : frameTicks_(frameTicks) {}

  // The PTS of the picture in data; pts when it has one, or nullopt when nothing tells.
  std::optional<std::int64_t> ptsOf(const std::uint8_t* data, int size, std::int64_t pts);

 private:
  static std::optional<int> temporalReference(const std::uint8_t* p, int size, bool& groupStarts);

  std::int64_t frameTicks_;
  std::optional<std::pair<int, std::int64_t>> anchor_;  // a temporal reference and its PTS
  std::optional<std::int64_t> last_;                    // the latest PTS of the group so far
};

// For each stream of ic: the order of its pictures, for MPEG-1 and MPEG-2 video of a known rate.
std::vector<std::optional<PictureOrder>> pictureOrders(const AVFormatContext* ic);

// Where the picture's timestamps jump at a splice of the repaired sound's, every stream copied
// moves by the sound's jump, to run on with it. The sound followed is the default track's.
class SpliceFollower {
 public:
  explicit SpliceFollower(const std::vector<RepairedTrack>& tracks);

  // Takes the picture's next DTS, with the repaired frames as far as they have been written.
  void notePicture(std::int64_t dts, const std::vector<RepairedFrames>& frames);
  std::int64_t shift() const { return shift_; }

 private:
  const RepairedTrack* splices_ = nullptr;  // the track whose splices the others follow
  std::size_t spliceTrack_ = 0;
  std::size_t nextSplice_ = 0;
  std::int64_t shift_ = 0;
  std::optional<std::int64_t> lastPictureDts_;
};

struct PacketTimes {
  std::int64_t pts;
  std::int64_t dts;
};

// A packet's timestamps made whole and after the stream's last DTS (lastDts, AV_NOPTS_VALUE
// before the first): one without a DTS takes its PTS, or follows the one before it by its
// duration. nullopt where nothing places it.
std::optional<PacketTimes> placeAfter(std::int64_t pts, std::int64_t dts, std::int64_t lastDts,
                                      std::int64_t duration);

}  // namespace tolvek::mkv
