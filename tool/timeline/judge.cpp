// What each timestamp proves: where the frames since the last one belong, a loss to fill, a
// damaged timestamp to ignore, a splice to keep going from, a change of frame size to count at.
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "clock.h"
#include "formats.h"
#include "frame.h"

namespace tolvek {
namespace {

// A jump of the timestamps by more than this is a splice, unless every stream of the capture
// jumps alike: reception stopped for a while (a dropout), and the time lost is filled.
constexpr std::int64_t kSpliceTicks = 5 * static_cast<std::int64_t>(kTicksPerSecond);
// Far above any real dropout: a jump further forward is a splice whatever the other clocks say.
constexpr std::int64_t kMaxDropoutTicks = 10 * 60 * static_cast<std::int64_t>(kTicksPerSecond);
// Re-sent data goes back a PES packet or so. Counters that jump right where the timestamps go
// back further than this are another capture joined on (cat a.ts b.ts), not data sent again.
constexpr std::int64_t kBackwardSpliceTicks = static_cast<std::int64_t>(kTicksPerSecond);

}  // namespace

void TimelineSource::locateChange() {
  change_->looked = true;
  const std::vector<HeldLoss>& losses = held_.losses();
  const std::vector<std::uint8_t>& held = held_.bytes();
  if (losses.empty() || change_->pos < outPos_) return;
  const std::size_t end = static_cast<std::size_t>(change_->pos - outPos_);
  const auto newFrameAt = [this, &held](std::size_t k) {
    if (k + kHeaderBytes > held.size() || !isSyncword(held[k], held[k + 1])) return std::optional<FrameHeader>();
    const auto h = parseHeader(&held[k], held.size() - k);
    return h && grid_.fits(*h) ? h : std::nullopt;
  };
  // Where the frames the walk followed from the anchor end, before the loss: a frame of the
  // new size there is the change, and the time up to it is counted at the old size.
  if (walking_ && walkPos_ >= outPos_ && walkPos_ >= anchorPos_ && walkPos_ < change_->pos) {
    const std::size_t k = static_cast<std::size_t>(walkPos_ - outPos_);
    if (k <= losses.front().at && newFrameAt(k)) {
      anchorTime_ += std::llround(static_cast<double>(walkPos_ - anchorPos_) *
                                  static_cast<double>(change_->frameTicks) / change_->meanFrameBytes);
      anchorPos_ = walkPos_;
      change_.reset();
      return;
    }
  }
  // After the loss: the first frame of the new size from which frames follow each other up
  // to where it was seen.
  for (std::size_t k = losses.back().at; k + kHeaderBytes <= end; ++k) {
    if (!newFrameAt(k)) continue;
    std::size_t at = k;
    for (auto next = newFrameAt(at); at < end && next; next = newFrameAt(at)) at += next->size;
    if (at == end) {
      change_->pos = outPos_ + k;
      change_->located = true;
      return;
    }
  }
}

void TimelineSource::judge(std::uint64_t pts, bool flagged, std::uint64_t fileOffset) {
  judgeStamp(pts, flagged, fileOffset);
  lastStampOffset_ = fileOffset;
}

std::int64_t TimelineSource::longestLoss() const { return readsPictures_ ? kMaxDropoutTicks : kSpliceTicks; }

StreamMark::Sign TimelineSource::forwardSign(std::int64_t off) const {
  return off > kSpliceTicks && off <= kMaxDropoutTicks && !readsPictures_ ? StreamMark::Sign::NoPicture
                                                                          : StreamMark::Sign::Jump;
}

void TimelineSource::judgeStamp(std::uint64_t pts, bool flagged, std::uint64_t fileOffset) {
  if (change_ && !change_->looked) locateChange();
  const std::uint64_t pos = outPos_ + held_.size();
  if (!anchored_) {
    startTimeline(pos, pts);
    return;
  }
  unwrapped_ += ptsDelta(lastPts_, pts);
  lastPts_ = pts;
  const std::int64_t time = ptsToTicks(unwrapped_);
  const std::int64_t elapsed = grid_.bytesToTicks(static_cast<std::int64_t>(pos - anchorPos_));
  // Positive: the timestamp puts this frame later than the bytes before it do.
  const Stamp stamp{pos, time, elapsed, time - anchorTime_ - elapsed, fileOffset};
  if (flagged) {
    splice(pos, time, stamp.off, StreamMark::Sign::Flag);
    return;
  }
  // Without counters, frames that follow each other exactly from the last timestamp on show
  // that no pack went missing, unless whole frames went in whole packs: the next timestamp
  // tells that from a damaged one, as it does after sixteen transport packets.
  const bool inStep = !walking_ || walkPos_ == pos;
  const bool unbroken = !holding_ && inStep && (hasCounters_ || walking_);
  if (unbroken) {
    judgeInRun(stamp);
  } else {
    judgeAfterLoss(stamp, inStep);
  }
}

void TimelineSource::startTimeline(std::uint64_t pos, std::uint64_t pts) {
  lastPts_ = pts;
  firstPos_ = pos;
  firstTime_ = segmentStart_ = 0;
  if (firstVideoPts_) videoTime_ = ptsToTicks(ptsDelta(pts, *firstVideoPts_));
  anchor(pos, 0);
}

void TimelineSource::judgeInRun(const Stamp& stamp) {
  const auto [pos, time, elapsed, off, stampAt] = stamp;
  const std::int64_t half = static_cast<std::int64_t>(grid_.frameTicks() / 2);
  // Nothing was lost since the last timestamp and the frames follow each other exactly:
  // the run is right, and a timestamp that disagrees is damaged, unless the next one
  // agrees with it (a new time base).
  if (std::llabs(off) < half) {
    suspect_.reset();
    anchor(pos, anchorTime_ + elapsed);
  } else if (unverified_ == pos) {
    // A frame of a new size starts here, and the bytes since the last timestamp may hold
    // frames of both sizes: with nothing lost, the timestamp places it.
    suspect_.reset();
    anchor(pos, time);
  } else if (suspect_ && std::llabs(off - *suspect_) < half) {
    splice(pos, time, off, forwardSign(off));
  } else if (off > 0 && off <= longestLoss() && grid_.wholeFrames(off)) {
    // Whole PES packets lost, sixteen transport packets or a multiple, bring the counter
    // round and leave the frames in step: the data waits for the next timestamp to tell
    // a loss from a damaged timestamp.
    holding_ = true;
    held_.losses().push_back({held_.size(), 0, 0, fileOffset(pos), units_.current(), false});
    candidate_ = Candidate{pos, time, held_.losses().size(), off, off, lastStampOffset_, stampAt};
  } else {
    addMark({StreamMark::Kind::BadTimestamp, pos, fileOffset(pos), 0, off});
    suspect_ = off;
  }
}

void TimelineSource::judgeAfterLoss(const Stamp& stamp, bool inStep) {
  const auto [pos, time, elapsed, off, stampAt] = stamp;
  const std::int64_t half = static_cast<std::int64_t>(grid_.frameTicks() / 2);
  suspect_.reset();
  const bool mayBeLost = off >= -kSpliceTicks && off <= longestLoss();
  if (!mayBeLost || (off < -kBackwardSpliceTicks && counterJumpedHere())) {
    splice(pos, time, off, forwardSign(off));
    return;
  }
  if (!holding_) {
    if (inStep && std::llabs(off) < half) {
      anchor(pos, anchorTime_ + elapsed);
      return;
    }
    // Out of step, or no counters: only the timestamps show what is missing.
    const std::size_t at = walking_                  ? lossPoint(0)
                           : held_.anchors().empty() ? held_.size()
                                                     : held_.anchors().back().at;
    holding_ = true;
    held_.losses().push_back({at, 0, 0, fileOffset(outPos_ + at), units_.current(), false});
  }
  // A timestamp after a loss counts once the next one agrees with it, as a damaged one
  // would put hours of silence or a lost stretch of sound in.
  bool lossBetween = candidate_ && held_.losses().size() > candidate_->losses;
  const bool agrees =
      candidate_ && std::llabs(time - candidate_->time -
                               grid_.bytesToTicks(static_cast<std::int64_t>(pos - candidate_->pos))) < half;
  if (candidate_ && !agrees && !lossBetween && !hasCounters_) {
    // Without counters, two timestamps that disagree are the sign of a second loss.
    const std::size_t at = lossPoint(static_cast<std::size_t>(candidate_->pos - outPos_));
    held_.losses().push_back({at, 0, 0, fileOffset(outPos_ + at), units_.current(), false});
    lossBetween = true;
  }
  if (lossBetween) {
    // The losses before the first timestamp are placed by it alone; the later ones wait.
    const Candidate c = *candidate_;
    candidate_.reset();
    settle(c, c, true);
    if (holding_)
      candidate_ = Candidate{outPos_ + held_.size(), time,   held_.losses().size(), std::nullopt, off,
                             lastStampOffset_,       stampAt};
    return;
  }
  if (!candidate_ || !agrees) {
    if (candidate_ && candidate_->unbrokenOff) reportBadTimestamp(*candidate_);
    candidate_ = Candidate{pos, time, held_.losses().size(), std::nullopt, off, lastStampOffset_, stampAt};
    return;
  }
  // A long jump waits until the picture has gone on after it, to tell a dropout from a splice.
  if (candidate_->jump > kSpliceTicks && jumpedAlike(*candidate_) == OtherClocks::Verdict::NotYet) {
    candidate_->confirmed = true;
    return;
  }
  const Candidate c = *candidate_;
  candidate_.reset();
  settle(c, Candidate{pos, time, held_.losses().size()}, false);
}

OtherClocks::Verdict TimelineSource::jumpedAlike(const Candidate& c) const {
  const std::int64_t jump =
      c.jump * static_cast<std::int64_t>(kPtsPerSecond) / static_cast<std::int64_t>(kTicksPerSecond);
  return clocks_.jumpedAlike(jump, c.since, c.at);
}

void TimelineSource::settle(const Candidate& first, const Candidate& c, bool onlyUpToIt) {
  if (first.jump > kSpliceTicks) {
    // Every stream stopped: the time lost is filled. A jump the picture did not make (or
    // has not made by the end) is the audio's alone: a splice.
    if (jumpedAlike(first) != OtherClocks::Verdict::Alike) {
      spliceAt(first);
      return;
    }
    const auto& losses = held_.losses();
    const std::uint64_t pos = losses.empty() ? first.pos : outPos_ + losses.front().at;
    addMark(
        {StreamMark::Kind::Dropout, pos, losses.empty() ? first.at : losses.front().fileOffset, 0, first.jump});
  }
  resolve(c, onlyUpToIt);
}

void TimelineSource::spliceAt(const Candidate& c) {
  const std::int64_t elapsed = anchorTime_ + grid_.bytesToTicks(static_cast<std::int64_t>(c.pos - anchorPos_));
  // A counter that jumped right where the timestamps jump belongs to the splice.
  auto& losses = held_.losses();
  const std::size_t at = c.pos >= outPos_ ? static_cast<std::size_t>(c.pos - outPos_) : SIZE_MAX;
  while (!losses.empty() && losses.back().at == at && losses.back().packets > 0) {
    lostPackets_ -= std::min<std::uint64_t>(lostPackets_, losses.back().packets);
    losses.pop_back();
  }
  closedSpan_ += static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed - segmentStart_));
  segmentStart_ = c.time;
  suspect_.reset();
  change_.reset();
  const std::uint64_t before = outPos_ + held_.size();
  releaseHeld(std::nullopt);
  const std::uint64_t after = outPos_ + held_.size();
  anchorPos_ = c.pos + (after - before);
  anchorTime_ = c.time;
  addMark({StreamMark::Kind::Splice, anchorPos_, c.at, 0, c.time - elapsed, StreamMark::Sign::PictureRuns});
}

bool TimelineSource::counterJumpedHere() const {
  const auto& losses = held_.losses();
  return !losses.empty() && losses.back().at == held_.size() && losses.back().packets > 0;
}

void TimelineSource::splice(std::uint64_t pos, std::int64_t time, std::int64_t off, StreamMark::Sign sign) {
  addMark({StreamMark::Kind::Splice, pos, fileOffset(pos), 0, off, sign});
  // A counter that jumped right where the timestamps jump belongs to the splice: a stream
  // joined on (cat a.ts b.ts) starts its counters afresh. Nothing was lost there.
  auto& losses = held_.losses();
  while (counterJumpedHere()) {
    lostPackets_ -= std::min<std::uint64_t>(lostPackets_, losses.back().packets);
    losses.pop_back();
  }
  closedSpan_ += static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, anchorTime_ + grid_.bytesToTicks(static_cast<std::int64_t>(pos - anchorPos_)) - segmentStart_));
  segmentStart_ = time;
  suspect_.reset();
  candidate_.reset();
  change_.reset();
  if (holding_) releaseHeld(std::nullopt);
  anchor(outPos_ + held_.size(), time);
}

void TimelineSource::resolve(const Candidate& c, bool onlyUpToIt) {
  // Where the frame at c.pos belongs: whole frames after the anchor, as its timestamp says.
  const bool changed = change_ && change_->pos > anchorPos_ && change_->pos <= c.pos;
  std::int64_t missing = changed ? missingAcrossChange(c) : 0;
  if (!changed) {
    const std::int64_t frames =
        roundedDivision(c.time - anchorTime_, static_cast<std::int64_t>(grid_.frameTicks()));
    const double bytes = static_cast<double>(frames) * grid_.meanFrameBytes();
    // With frames of two sizes the mean is not where a frame starts: aim a little short, as a
    // gap a byte too long counts as one frame more and one a few bytes short as the same.
    const std::int64_t grid =
        grid_.evenFrames() ? std::llround(bytes) : static_cast<std::int64_t>(std::floor(bytes)) - 2;
    missing = static_cast<std::int64_t>(anchorPos_) + grid - static_cast<std::int64_t>(c.pos);
    if (!grid_.evenFrames() && missing < 0 && static_cast<double>(-missing) < grid_.meanFrameBytes() / 2)
      missing = 0;
  }
  if (missing < -static_cast<std::int64_t>(grid_.frameBytes()) / 2) {
    addMark({StreamMark::Kind::Repeated, outPos_, fileOffset(outPos_), 0, grid_.bytesToTicks(-missing)});
  }
  const std::size_t at = c.pos > outPos_ ? std::min(static_cast<std::size_t>(c.pos - outPos_), held_.size()) : 0;
  const std::uint64_t before = outPos_ + held_.size();
  releaseHeld(missing, onlyUpToIt ? std::optional<std::size_t>(at) : std::nullopt);
  const std::uint64_t after = outPos_ + held_.size();
  if (!onlyUpToIt && after >= before && skipBytes_ == 0) {
    // A confirmed timestamp's frame, the losses before it filled, is where the next loss is
    // measured from: the guess about this one, to a few bytes at 44.1 kHz, stays behind it.
    anchorPos_ = c.pos + (after - before);
    anchorTime_ = c.time;
    if (changed) change_.reset();
  }
}

std::int64_t TimelineSource::missingAcrossChange(const Candidate& c) const {
  // The frames from the change on are whole frames of the new size; the time before it is
  // counted at the old size. Where the change is not known (the loss took it), the split of
  // the frames before where it was seen is the one that leaves missing what the losses held.
  const SizeChange& ch = *change_;
  const auto onGrid = [](std::int64_t frames, double mean, bool even) {
    const double bytes = static_cast<double>(frames) * mean;
    return even ? std::llround(bytes) : static_cast<std::int64_t>(std::floor(bytes)) - 2;
  };
  const std::int64_t after = grid_.bytesToTicks(static_cast<std::int64_t>(c.pos - ch.pos));
  const std::int64_t before =
      roundedDivision(c.time - after - anchorTime_, static_cast<std::int64_t>(ch.frameTicks));
  const std::int64_t gap = static_cast<std::int64_t>(ch.pos) - static_cast<std::int64_t>(anchorPos_);
  if (ch.located || ch.frameTicks != grid_.frameTicks() || before <= 0) {
    return onGrid(before, ch.meanFrameBytes, ch.evenFrames) - gap;
  }
  std::int64_t estimated = 0;
  for (const HeldLoss& l : held_.losses()) {
    if (outPos_ + l.at <= ch.pos) estimated += static_cast<std::int64_t>(l.estimatedBytes);
  }
  std::optional<std::int64_t> best;
  for (std::int64_t old = before; old >= 0; --old) {
    const std::int64_t missing = onGrid(old, ch.meanFrameBytes, ch.evenFrames) +
                                 onGrid(before - old, grid_.meanFrameBytes(), grid_.evenFrames()) - gap;
    if (missing >= 0 && (!best || std::llabs(missing - estimated) < std::llabs(*best - estimated))) best = missing;
  }
  return best ? *best : onGrid(before, ch.meanFrameBytes, ch.evenFrames) - gap;
}

void TimelineSource::reportBadTimestamp(const Candidate& c) {
  addMark({StreamMark::Kind::BadTimestamp, c.pos, fileOffset(c.pos), 0, *c.unbrokenOff});
}

}  // namespace tolvek
