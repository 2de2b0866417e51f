/*
 * Works out times at 90 kHz for the packets copied. PictureOrder fills in missing picture
 * timestamps from the MPEG headers, SpliceFollower adds up the shift that keeps copied streams
 * with the repaired sound, and placeAfter makes each DTS later than the last. PictureOrder and
 * SpliceFollower carry state from picture to picture, so they must be given pictures in stream
 * order.
 */
#include "recording/matroskatiming.h"

#include <algorithm>
#include <cstdlib>

#include "frame.h"
#include "recording/matroskaio.h"

namespace tolvek::mkv {
namespace {

// A jump of the picture's timestamps this long (a second) may be a splice.
constexpr std::int64_t kSpliceTicks = 90000;

}  // namespace

std::int64_t unwrapNear(std::uint64_t t, std::int64_t near) {
  // Whole wraps are added or taken until v lies within half a wrap of near: t = 10 with near =
  // kPesWrap + 5 gives kPesWrap + 10.
  std::int64_t v = static_cast<std::int64_t>(t);
  while (v + kPesWrap / 2 < near) v += kPesWrap;
  while (v - kPesWrap / 2 > near) v -= kPesWrap;
  return v;
}

std::int64_t to90k(std::int64_t t, AVRational base) {
  // The mark for no timestamp must pass unscaled, or it would turn into an ordinary time.
  return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, base, kPesClock);
}

std::optional<std::int64_t> PictureOrder::ptsOf(const std::uint8_t* data, int size, std::int64_t pts) {
  bool groupStarts = false;
  const auto reference = temporalReference(data, size, groupStarts);
  if (groupStarts) {
    // A group's first picture in display order follows the last one of the group before.
    if (last_)
      anchor_ = std::make_pair(-1, *last_);
    else
      anchor_.reset();
    // The new group's latest PTS starts afresh. Anchored at -1, its picture 0 falls one frame
    // after the old group's latest: with that at 90000 and 3600 ticks a frame, reference 2 gives
    // 90000 + 3 * 3600 = 100800.
    last_.reset();
  }
  if (!reference) return pts == AV_NOPTS_VALUE ? std::nullopt : std::optional<std::int64_t>(pts);
  if (pts != AV_NOPTS_VALUE) {
    anchor_ = std::make_pair(*reference, pts);
  } else if (anchor_) {
    pts = anchor_->second + (*reference - anchor_->first) * frameTicks_;
  } else {
    return std::nullopt;
  }
  // Pictures come in decoding order, so the latest PTS need not be the last one seen.
  last_ = last_ ? std::max(*last_, pts) : pts;
  return pts;
}

std::optional<int> PictureOrder::temporalReference(const std::uint8_t* p, int size, bool& groupStarts) {
  // A picture's start code and its 10-bit temporal reference take six bytes; the bytes 0x01 0x40
  // after the code give 5. The scan ends at the first picture, and a group header counts only if
  // it comes before that.
  for (int i = 0; i + 5 < size; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (p[i + 3] == 0xB8) groupStarts = true;
    if (p[i + 3] == 0x00) return (p[i + 4] << 2) | (p[i + 5] >> 6);
  }
  return std::nullopt;
}

std::vector<std::optional<PictureOrder>> pictureOrders(const AVFormatContext* ic) {
  std::vector<std::optional<PictureOrder>> order(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecID id = st->codecpar->codec_id;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // At 25 pictures a second a frame is 3600 ticks; without a rate, references cannot be turned
    // into time.
    if ((id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO) && rate.num > 0)
      order[i].emplace(av_rescale(90000, rate.den, rate.num));
  }
  return order;
}

SpliceFollower::SpliceFollower(const std::vector<RepairedTrack>& tracks) {
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    // The first track stands in until a default one is found. The pointer kept goes into the
    // caller's list, which must outlive this object.
    if (splices_ && !tracks[k].isDefault) continue;
    splices_ = &tracks[k];
    spliceTrack_ = k;
  }
}

void SpliceFollower::notePicture(std::int64_t dts, const std::vector<RepairedFrames>& frames) {
  if (lastPictureDts_ && std::abs(dts - *lastPictureDts_) > kSpliceTicks && splices_ &&
      nextSplice_ < splices_->feed->splices().size() && spliceTrack_ < frames.size()) {
    // Only at the sound's splice: a jump elsewhere is time lost, which the sound filled.
    const std::uint64_t at = frames[spliceTrack_].elapsedTicks();
    const OutputSplice& splice = splices_->feed->splices()[nextSplice_];
    // The ticks are unsigned, so the smaller is taken from the larger.
    const std::uint64_t apart = at > splice.outputTicks ? at - splice.outputTicks : splice.outputTicks - at;
    if (apart < 5 * kTicksPerSecond) {
      shift_ -= ticksTo90k(splice.jumpTicks);
      ++nextSplice_;
    }
  }
  lastPictureDts_ = dts;
}

std::optional<PacketTimes> placeAfter(std::int64_t pts, std::int64_t dts, std::int64_t lastDts,
                                      std::int64_t duration) {
  // A packet without timestamps (a program stream stamps only some pictures) follows the one
  // before it.
  if (dts == AV_NOPTS_VALUE) dts = pts;
  // At least one tick is added, so a packet of unknown duration still moves on: 9000 with duration
  // 1800 gives 10800, with duration 0 it gives 9001.
  if (dts == AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE) dts = lastDts + std::max<std::int64_t>(duration, 1);
  if (dts == AV_NOPTS_VALUE || (lastDts != AV_NOPTS_VALUE && dts <= lastDts)) {
    if (dts == AV_NOPTS_VALUE || lastDts == AV_NOPTS_VALUE) return std::nullopt;
    // A DTS that repeats or runs back goes one tick after the last: 8990 after 9000 becomes 9001.
    dts = lastDts + 1;
  }
  if (pts == AV_NOPTS_VALUE || pts < dts) pts = dts;
  return PacketTimes{pts, dts};
}

}  // namespace tolvek::mkv
