#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "formats.h"
#include "frame.h"

namespace tolvek {
namespace {

// A jump of the timestamps by more than this is a splice, never a gap to fill.
constexpr std::int64_t kSpliceTicks = 5 * static_cast<std::int64_t>(kTicksPerSecond);
// Data held after a loss while waiting for the next timestamp; beyond this it goes out as is.
constexpr std::size_t kMaxHeld = 1u << 20;
// A PES header with a timestamp: what a lost one most likely took.
constexpr std::size_t kTypicalPesHeader = 14;

}  // namespace

std::size_t TimelineSource::fill(std::uint8_t* dst, std::size_t cap) {
  std::size_t produced = 0;
  while (produced < cap) {
    if (readyPos_ == ready_.size()) {
      ready_.clear();
      readyPos_ = 0;
      if (ended_) break;
      if (!readUnit()) {
        ended_ = true;
        units_.close(held_.losses());
        releaseAtEnd();
      }
      continue;
    }
    const std::size_t n = std::min(ready_.size() - readyPos_, cap - produced);
    std::memcpy(dst + produced, ready_.data() + readyPos_, n);
    readyPos_ += n;
    produced += n;
  }
  return produced;
}

void TimelineSource::unitStart(std::optional<std::uint64_t> pts, bool discontinuity,
                               std::optional<std::size_t> payloadBytes) {
  units_.close(held_.losses());
  units_.start(payloadBytes);
  unitSeen_ = true;
  unitPending_ = true;
  unitPts_ = pts;
  unitFlagged_ = discontinuity;
}

void TimelineSource::lost(unsigned packets, std::size_t estimatedBytes, std::uint64_t fileOffset,
                          bool startedUnit) {
  lostPackets_ += packets;
  if (!unitSeen_ || !anchored_) lostAtLeast_ = true;  // no PES length will tell these
  if (!unitSeen_) return;  // nothing of the stream has been passed on yet
  if (!anchored_) {
    addMark({StreamMark::Kind::PacketsLost, outPos_, fileOffset, packets, 0, false, true});
    return;
  }
  // Data past the end the PES packet declared begins the next one: the loss took that one's
  // header, whose size is not known, and what follows belongs to a packet of unknown length.
  const bool tookHeader = units_.lossTakesHeader(startedUnit);
  if (tookHeader) {
    units_.close(held_.losses());
    units_.startUnknown();
    unitPending_ = false;
    estimatedBytes -= std::min(estimatedBytes, kTypicalPesHeader);
  }
  holding_ = true;
  held_.losses().push_back(
      {held_.size(), estimatedBytes, packets, fileOffset, units_.current(), false, tookHeader});
}

void TimelineSource::payload(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
  // Bytes before the first PES start belong to a packet whose timestamp is gone.
  if (!unitSeen_) return;
  // A damaged adaptation field length passes the stuffing before the payload on as payload:
  // bytes of 0xFF there, as many as run past the length the PES packet declared, are that.
  const std::size_t stuffing = units_.stuffing(p, n);
  p += stuffing;
  n -= stuffing;
  fileOffset += stuffing;
  units_.receive(n);
  if (unitPending_) {
    unitPending_ = false;
    // The timestamp belongs to the first frame that starts in the payload. A frame start
    // where the last frame's size puts it counts even when its header is damaged, and even
    // without its syncword when the next frame starts where this one's size puts it.
    std::size_t expected = n;
    bool expectedWithoutSync = false;
    if (walking_) {
      const JoinedBytes data{held_.bytes(), p, n};
      const std::size_t i = static_cast<std::size_t>(walkPos_ - outPos_);
      const auto next = i >= held_.size() ? std::optional<std::size_t>(i) : grid_.nextFrameStart(data, i);
      if (next && *next != FrameGrid::kNoFrame && *next >= held_.size()) {
        expected = *next - held_.size();
        const auto after = grid_.nextFrameStart(data, *next);
        expectedWithoutSync = after && *after != FrameGrid::kNoFrame;
      }
    }
    for (std::size_t i = 0; unitPts_ && i + 1 < n; ++i) {
      const bool sync = isSyncword(p[i], p[i + 1]);
      const bool frame = sync && grid_.learn(p + i, n - i);
      if (!frame && !(i == expected && (sync || expectedWithoutSync))) continue;
      append(p, i, fileOffset);
      p += i;
      n -= i;
      fileOffset += i;
      judge(*unitPts_, unitFlagged_);
      break;
    }
  }
  const std::size_t skip = std::min(skipBytes_, n);
  skipBytes_ -= skip;
  append(p + skip, n - skip, fileOffset + skip);
}

void TimelineSource::anchor(std::uint64_t pos, std::int64_t time) {
  anchored_ = true;
  anchorPos_ = pos;
  anchorTime_ = time;
  walking_ = true;
  walkPos_ = pos;
}

void TimelineSource::judge(std::uint64_t pts, bool flagged) {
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
  const Stamp stamp{pos, time, elapsed, time - anchorTime_ - elapsed};
  if (flagged) {
    splice(pos, time, stamp.off, true);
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
  const auto [pos, time, elapsed, off] = stamp;
  const std::int64_t half = static_cast<std::int64_t>(grid_.frameTicks() / 2);
  // Nothing was lost since the last timestamp and the frames follow each other exactly:
  // the run is right, and a timestamp that disagrees is damaged, unless the next one
  // agrees with it (a new time base).
  if (std::llabs(off) < half) {
    suspect_.reset();
    anchor(pos, anchorTime_ + elapsed);
  } else if (suspect_ && std::llabs(off - *suspect_) < half) {
    splice(pos, time, off, false);
  } else if (off > 0 && off <= kSpliceTicks && grid_.wholeFrames(off)) {
    // Whole PES packets lost, sixteen transport packets or a multiple, bring the counter
    // round and leave the frames in step: the data waits for the next timestamp to tell
    // a loss from a damaged timestamp.
    holding_ = true;
    held_.losses().push_back({held_.size(), 0, 0, fileOffset(pos), units_.current(), false});
    candidate_ = Candidate{pos, time, held_.losses().size(), off};
  } else {
    addMark({StreamMark::Kind::BadTimestamp, pos, fileOffset(pos), 0, off, false});
    suspect_ = off;
  }
}

void TimelineSource::judgeAfterLoss(const Stamp& stamp, bool inStep) {
  const auto [pos, time, elapsed, off] = stamp;
  const std::int64_t half = static_cast<std::int64_t>(grid_.frameTicks() / 2);
  suspect_.reset();
  if (std::llabs(off) > kSpliceTicks) {
    splice(pos, time, off, false);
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
    resolve(*candidate_, true);
    candidate_.reset();
    if (holding_) candidate_ = Candidate{outPos_ + held_.size(), time, held_.losses().size()};
    return;
  }
  if (!candidate_ || !agrees) {
    if (candidate_ && candidate_->unbrokenOff) reportBadTimestamp(*candidate_);
    candidate_ = Candidate{pos, time, held_.losses().size()};
    return;
  }
  candidate_.reset();
  resolve(Candidate{pos, time, held_.losses().size()}, false);
}

void TimelineSource::splice(std::uint64_t pos, std::int64_t time, std::int64_t off, bool flagged) {
  addMark({StreamMark::Kind::Splice, pos, fileOffset(pos), 0, off, flagged});
  // A counter that jumped right where the timestamps jump belongs to the splice: a stream
  // joined on (cat a.ts b.ts) starts its counters afresh. Nothing was lost there.
  auto& losses = held_.losses();
  while (!losses.empty() && losses.back().at == held_.size() && losses.back().packets > 0) {
    lostPackets_ -= std::min<std::uint64_t>(lostPackets_, losses.back().packets);
    losses.pop_back();
  }
  closedSpan_ += static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, anchorTime_ + grid_.bytesToTicks(static_cast<std::int64_t>(pos - anchorPos_)) - segmentStart_));
  segmentStart_ = time;
  suspect_.reset();
  candidate_.reset();
  if (holding_) releaseHeld(std::nullopt);
  anchor(outPos_ + held_.size(), time);
}

void TimelineSource::resolve(const Candidate& c, bool onlyUpToIt) {
  // Where the frame at c.pos belongs: whole frames after the anchor, as its timestamp says.
  const std::int64_t frames = roundedDivision(c.time - anchorTime_, static_cast<std::int64_t>(grid_.frameTicks()));
  const double bytes = static_cast<double>(frames) * grid_.meanFrameBytes();
  // With frames of two sizes the mean is not where a frame starts: aim a little short, as a
  // gap a byte too long counts as one frame more and one a few bytes short as the same.
  const std::int64_t grid =
      grid_.evenFrames() ? std::llround(bytes) : static_cast<std::int64_t>(std::floor(bytes)) - 2;
  std::int64_t missing = static_cast<std::int64_t>(anchorPos_) + grid - static_cast<std::int64_t>(c.pos);
  if (!grid_.evenFrames() && missing < 0 && static_cast<double>(-missing) < grid_.meanFrameBytes() / 2)
    missing = 0;
  if (missing < -static_cast<std::int64_t>(grid_.frameBytes()) / 2) {
    addMark({StreamMark::Kind::Repeated, outPos_, fileOffset(outPos_), 0, grid_.bytesToTicks(-missing), false});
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
  }
}

void TimelineSource::append(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
  if (n == 0) return;
  if (!holding_ && !walking_) {
    commit(p, n, fileOffset);
    return;
  }
  // Held: after a loss until the next timestamp; or while walking, from the last frame
  // start seen where it belongs, until the next one is.
  held_.append(p, n, fileOffset);
  if (holding_) {
    if (held_.size() > kMaxHeld) releaseAtEnd();
    return;
  }
  walk();
}

void TimelineSource::walk() {
  std::size_t verified = 0;
  bool any = false;
  while (walkPos_ + 1 < outPos_ + held_.size()) {
    const std::size_t i = static_cast<std::size_t>(walkPos_ - outPos_);
    const auto next = grid_.nextFrameStart(JoinedBytes{held_.bytes(), nullptr, 0}, i);
    if (!next) break;
    if (*next == FrameGrid::kNoFrame) {
      // A frame that does not start where the last one's size says: data went missing that
      // the packet counters did not show (a multiple of sixteen packets, or no counters).
      const std::size_t at = lossPoint(i >= grid_.frameBytes() ? i - grid_.frameBytes() : 0);
      walking_ = false;
      holding_ = true;
      held_.losses().push_back({at, 0, 0, fileOffset(outPos_ + at), units_.current(), false});
      return;
    }
    verified = i;
    any = true;
    walkPos_ = outPos_ + *next;
  }
  if (any) commitHeld(verified);
}

std::size_t TimelineSource::lossPoint(std::size_t from) const { return held_.lossPoint(from, grid_.frameBytes()); }

void TimelineSource::commit(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
  addAnchor(outPos_, fileOffset);
  ready_.insert(ready_.end(), p, p + n);
  outPos_ += n;
}

void TimelineSource::commitHeld(std::size_t upTo) {
  if (upTo == 0) return;
  held_.takeFront(
      upTo, [this](const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) { commit(p, n, fileOffset); });
  // Data passed on while a loss waits for its timestamp can leave the walk behind: it stops
  // there, as nothing before outPos_ is held to follow.
  if (walkPos_ < outPos_) walking_ = false;
}

void TimelineSource::releaseHeld(std::optional<std::int64_t> missing, std::optional<std::size_t> through) {
  std::size_t upTo = through.value_or(held_.size());
  std::vector<HeldLoss> losses;
  std::vector<HeldLoss> later;
  for (const HeldLoss& l : held_.losses()) (l.at <= upTo ? losses : later).push_back(l);
  std::size_t estimated = 0;
  for (const HeldLoss& l : losses) estimated += l.estimatedBytes;
  if (missing && *missing < 0 && !losses.empty()) {
    upTo = cutRepeated(losses.back().at, static_cast<std::size_t>(-*missing), later, upTo);
  }
  std::size_t left = missing ? static_cast<std::size_t>(std::max<std::int64_t>(0, *missing)) : estimated;
  // Without counters a loss shows only in the timestamps: the bytes are missing right here.
  if (losses.empty() && left > 0)
    losses.push_back({upTo, 0, 0, fileOffset(outPos_ + upTo), units_.current(), false});
  held_.losses() = std::move(later);
  // Frames of two sizes put no grid under the bytes: when the PES lengths tell every loss to
  // the byte and the timestamps agree to within half a frame, the lengths count.
  const bool allExact = std::all_of(losses.begin(), losses.end(), [](const HeldLoss& l) { return l.exact; });
  if (!grid_.evenFrames() && allExact && missing &&
      std::fabs(static_cast<double>(*missing) - static_cast<double>(estimated)) < grid_.meanFrameBytes() / 2) {
    left = estimated;
  }
  const std::size_t consumed = fillLosses(losses, left);
  commitHeld(upTo - consumed);
  holding_ = !held_.losses().empty();
  if (!holding_) {
    commitHeld(held_.size());
    walking_ = false;  // until the next timestamp gives the frames a place again
    candidate_.reset();
  }
}

std::size_t TimelineSource::cutRepeated(std::size_t at, std::size_t excess, std::vector<HeldLoss>& later,
                                        std::size_t upTo) {
  // Data behind the timeline repeats what was passed on: it is cut where the data broke
  // off, and what is not held yet is left out as it comes.
  const std::size_t cut = held_.cut(at, excess, later);
  skipBytes_ = excess - cut;
  return upTo - std::min(cut, upTo - at);
}

std::size_t TimelineSource::fillLosses(const std::vector<HeldLoss>& losses, std::size_t left) {
  // Each loss gets what its packets held; the rest the timestamps call for goes to the last
  // one that took a PES header with it, else the last whose size is not known for certain,
  // or the last.
  std::size_t rest = losses.size() - 1;
  bool restTookHeader = false;
  for (std::size_t i = 0; i < losses.size(); ++i) {
    if (losses[i].tookHeader || (!losses[i].exact && !restTookHeader)) rest = i;
    restTookHeader = restTookHeader || losses[i].tookHeader;
  }
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < losses.size(); ++i) {
    const HeldLoss& l = losses[i];
    commitHeld(l.at - consumed);
    consumed = l.at;
    std::size_t zeros = 0;
    if (i == rest) {
      std::size_t after = 0;
      for (std::size_t k = i + 1; k < losses.size(); ++k) after += losses[k].estimatedBytes;
      zeros = left - std::min(left, after);
    } else if (i + 1 == losses.size()) {
      zeros = left;
    } else {
      const std::size_t end = losses[i + 1].at;
      const std::size_t avail = end > l.at ? end - l.at : 0;
      const std::uint8_t* after = held_.bytes().data() + (l.at - consumed);
      zeros = std::min(left, grid_.zerosToGrid(l.estimatedBytes, after, avail, outPos_, anchorPos_));
    }
    left -= std::min(left, zeros);
    if (l.packets > 0 && !l.exact) lostAtLeast_ = true;
    if (l.packets > 0 || zeros > 0)
      addMark({StreamMark::Kind::PacketsLost, outPos_, l.fileOffset, l.packets, 0, false, !l.exact});
    addAnchor(outPos_, l.fileOffset);
    ready_.resize(ready_.size() + zeros, 0);
    outPos_ += zeros;
  }
  return consumed;
}

void TimelineSource::reportBadTimestamp(const Candidate& c) {
  addMark({StreamMark::Kind::BadTimestamp, c.pos, fileOffset(c.pos), 0, *c.unbrokenOff, false});
}

void TimelineSource::releaseAtEnd() {
  if (candidate_ && candidate_->unbrokenOff) {
    // Nothing confirms it: the run stands.
    reportBadTimestamp(*candidate_);
    candidate_.reset();
    releaseHeld(0);
  } else if (candidate_) {
    resolve(*candidate_, false);
    candidate_.reset();
  } else if (holding_ || !held_.empty()) {
    releaseHeld(std::nullopt);
  }
}

std::optional<std::int64_t> TimelineSource::againstVideo(std::uint64_t streamPos) const {
  if (!anchored_ || !videoTime_) return std::nullopt;
  const std::int64_t bytes = static_cast<std::int64_t>(streamPos) - static_cast<std::int64_t>(firstPos_);
  return firstTime_ + grid_.bytesToTicks(bytes) - *videoTime_;
}

std::optional<TimestampSummary> TimelineSource::timestamps() const {
  if (!anchored_) return std::nullopt;
  const std::int64_t tail = anchorTime_ + grid_.bytesToTicks(static_cast<std::int64_t>(outPos_ - anchorPos_));
  TimestampSummary s;
  s.spanTicks = closedSpan_ + static_cast<std::uint64_t>(std::max<std::int64_t>(0, tail - segmentStart_));
  if (hasCounters_) s.lostPackets = lostPackets_;
  s.lostPacketsAtLeast = lostAtLeast_;
  return s;
}

}  // namespace tolvek
