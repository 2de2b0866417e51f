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
constexpr Ticks kSplice = Ticks::seconds(5);
// Far above any real dropout: a jump further forward is a splice whatever the other clocks say.
constexpr Ticks kMaxDropout = Ticks::seconds(10 * 60);
// Re-sent data goes back a PES packet or so. Counters that jump right where the timestamps go
// back further than this are another capture joined on (cat a.ts b.ts), not data sent again.
constexpr Ticks kBackwardSplice = Ticks::seconds(1);

}  // namespace

void Timeline::locateChange() {
  judge_.change->found = SizeChange::Found::Looked;
  const std::vector<HeldLoss>& losses = held_.losses();
  const std::vector<std::uint8_t>& held = held_.bytes();
  if (losses.empty() || judge_.change->pos < out_.outPos) return;
  const std::size_t end = heldAt(judge_.change->pos);
  const auto newFrameAt = [this, &held](std::size_t k) {
    if (k + kHeaderBytes > held.size() || !isSyncword(held[k], held[k + 1])) return std::optional<FrameHeader>();
    const auto h = parseHeader(&held[k], held.size() - k);
    return h && grid_.fits(*h) ? h : std::nullopt;
  };
  // Where the frames the walk followed from the anchor end, before the loss: a frame of the
  // new size there is the change, and the time up to it is counted at the old size.
  if (judge_.walking && judge_.walkPos >= out_.outPos && judge_.walkPos >= clock_.anchorPos &&
      judge_.walkPos < judge_.change->pos) {
    const std::size_t k = heldAt(judge_.walkPos);
    if (k <= losses.front().at && newFrameAt(k)) {
      clock_.anchorTime += Ticks(std::llround(static_cast<double>(judge_.walkPos - clock_.anchorPos) *
                                              static_cast<double>(judge_.change->frameDuration.count()) /
                                              judge_.change->meanFrameBytes));
      clock_.anchorPos = judge_.walkPos;
      judge_.change.reset();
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
      judge_.change->pos = out_.outPos + k;
      judge_.change->found = SizeChange::Found::Located;
      return;
    }
  }
}

void Timeline::judge(Pts pts, bool flagged, std::uint64_t fileOffset) {
  judgeStamp(pts, flagged, fileOffset);
  judge_.lastStampOffset = fileOffset;
}

Ticks Timeline::longestLoss() const { return traits_.readsPictures ? kMaxDropout : kSplice; }

StreamMark::Sign Timeline::forwardSign(Ticks off) const {
  return off > kSplice && off <= kMaxDropout && !traits_.readsPictures ? StreamMark::Sign::NoPicture
                                                                       : StreamMark::Sign::Jump;
}

void Timeline::judgeStamp(Pts pts, bool flagged, std::uint64_t fileOffset) {
  if (judge_.change && judge_.change->found == SizeChange::Found::Seen) locateChange();
  const std::uint64_t pos = out_.outPos + held_.size();
  if (!clock_.anchored) {
    startTimeline(pos, pts);
    return;
  }
  judge_.beforeLast = {clock_.unwrapped, clock_.lastPts};
  clock_.unwrapped += pts.since(clock_.lastPts);
  clock_.lastPts = pts;
  const Ticks time = clock_.unwrapped.ticks();
  if (flagged) {
    splice(pos, time, time - clock_.anchorTime - grid_.ticksBetween(clock_.anchorPos, pos),
           StreamMark::Sign::Flag);
    return;
  }
  judgeTime(pts, time, fileOffset);
}

void Timeline::judgeTime(Pts pts, Ticks time, std::uint64_t fileOffset) {
  const std::uint64_t pos = out_.outPos + held_.size();
  const Ticks elapsed = grid_.ticksBetween(clock_.anchorPos, pos);
  // Positive: the timestamp puts this frame later than the bytes before it do.
  const Stamp stamp{pos, time, elapsed, time - clock_.anchorTime - elapsed, fileOffset, pts};
  // Without counters, frames that follow each other exactly from the last timestamp on show
  // that no pack went missing, unless whole frames went in whole packs: the next timestamp
  // tells that from a damaged one, as it does after sixteen transport packets.
  const bool inStep = !judge_.walking || judge_.walkPos == pos;
  const bool unbroken = !judge_.holding && inStep && (traits_.hasCounters || judge_.walking);
  if (unbroken) {
    judgeInRun(stamp);
  } else if (judge_.oneBit) {
    judgeOneBitOff(stamp);
  } else {
    judgeAfterLoss(stamp, inStep);
  }
}

void Timeline::startTimeline(std::uint64_t pos, Pts pts) {
  clock_.lastPts = pts;
  clock_.firstPos = pos;
  clock_.firstTime = clock_.segmentStart = Ticks();
  clock_.startGrid = grid_;
  if (traits_.firstVideoPts) clock_.videoTime = Pts(*traits_.firstVideoPts).since(pts).ticks();
  anchor(pos, Ticks());
}

void Timeline::judgeInRun(const Stamp& stamp) {
  const auto [pos, time, elapsed, off, stampAt, pts] = stamp;
  const Ticks half = grid_.frameDuration().half();
  // Nothing was lost since the last timestamp and the frames follow each other exactly:
  // the run is right, and a timestamp that disagrees is damaged, unless the next one
  // agrees with it (a new time base).
  if (off.abs() < half) {
    judge_.suspect.reset();
    anchor(pos, clock_.anchorTime + elapsed);
  } else if (judge_.unverified == pos && off.abs() <= elapsed) {
    // A frame of a new size starts here, and the bytes since the last timestamp may hold
    // frames of both sizes: with nothing lost, the timestamp places it. A jump further than
    // those bytes last is no such doubt, but time lost or a timestamp damaged.
    judge_.suspect.reset();
    anchor(pos, time);
  } else if (judge_.suspect && (off - *judge_.suspect).abs() < half) {
    splice(pos, time, off, forwardSign(off));
  } else if (off > Ticks() && off <= longestLoss() && grid_.wholeFrames(off)) {
    // Whole PES packets lost, sixteen transport packets or a multiple, bring the counter
    // round and leave the frames in step: the data waits for the next timestamp to tell
    // a loss from a damaged timestamp.
    judge_.holding = true;
    held_.losses().push_back({held_.size(), 0, 0, fileOffset(pos), units_.current(), false});
    judge_.candidate = Candidate{pos, time, held_.losses().size(), off, off, judge_.lastStampOffset, stampAt};
  } else {
    addMark({StreamMark::Kind::BadTimestamp, pos, fileOffset(pos), 0, off.count()});
    judge_.suspect = off;
  }
}

void Timeline::judgeAfterLoss(const Stamp& stamp, bool inStep) {
  const auto [pos, time, elapsed, off, stampAt, pts] = stamp;
  const Ticks half = grid_.frameDuration().half();
  judge_.suspect.reset();
  const bool mayBeLost = off >= -kSplice && off <= longestLoss();
  if (!mayBeLost || (off < -kBackwardSplice && counterJumpedHere())) {
    jumpAfterLoss(stamp);
    return;
  }
  if (!judge_.holding) {
    if (inStep && off.abs() < half) {
      anchor(pos, clock_.anchorTime + elapsed);
      return;
    }
    // Out of step, or no counters: only the timestamps show what is missing.
    const std::size_t at = held_.pieces().empty() ? held_.size() : held_.pieces().back().at;
    const HeldLoss loss =
        judge_.walking ? lossAfter(0) : HeldLoss{at, 0, 0, fileOffset(out_.outPos + at), units_.current(), false};
    judge_.holding = true;
    held_.losses().push_back(loss);
  }
  // A timestamp after a loss counts once the next one agrees with it, as a damaged one
  // would put hours of silence or a lost stretch of sound in.
  bool lossBetween = judge_.candidate && held_.losses().size() > judge_.candidate->losses;
  const bool agrees =
      judge_.candidate &&
      (time - judge_.candidate->time - grid_.ticksBetween(judge_.candidate->pos, pos)).abs() < half;
  if (judge_.candidate && !agrees && !lossBetween && !traits_.hasCounters) {
    // Without counters, two timestamps that disagree are the sign of a second loss.
    const std::size_t at = lossPoint(heldAt(judge_.candidate->pos));
    held_.losses().push_back({at, 0, 0, fileOffset(out_.outPos + at), units_.current(), false});
    lossBetween = true;
  }
  if (lossBetween) {
    // The losses before the first timestamp are placed by it alone; the later ones wait.
    const Candidate c = *judge_.candidate;
    judge_.candidate.reset();
    settle(c, c, true);
    if (judge_.holding)
      judge_.candidate = Candidate{out_.outPos + held_.size(), time,   held_.losses().size(), std::nullopt, off,
                                   judge_.lastStampOffset,     stampAt};
    return;
  }
  if (!judge_.candidate || !agrees) {
    if (judge_.candidate && judge_.candidate->unbrokenOff) reportBadTimestamp(*judge_.candidate);
    judge_.candidate =
        Candidate{pos, time, held_.losses().size(), std::nullopt, off, judge_.lastStampOffset, stampAt};
    return;
  }
  // A long jump waits until the picture has gone on after it, to tell a dropout from a splice.
  if (judge_.candidate->jump > kSplice && jumpedAlike(*judge_.candidate) == OtherClocks::Verdict::NotYet) {
    judge_.candidate->confirmed = true;
    return;
  }
  const Candidate c = *judge_.candidate;
  judge_.candidate.reset();
  settle(c, Candidate{pos, time, held_.losses().size()}, false);
}

void Timeline::jumpAfterLoss(const Stamp& stamp) {
  // One bit flipped in a timestamp makes as far a jump: the next timestamp tells.
  if (judge_.holding && oneBitOff(stamp.pts, stamp.off)) {
    judge_.oneBit = Candidate{
        stamp.pos, stamp.time, held_.losses().size(), std::nullopt, stamp.off, judge_.lastStampOffset, stamp.at};
    judge_.beforeOneBit = judge_.beforeLast;
    return;
  }
  splice(stamp.pos, stamp.time, stamp.off, forwardSign(stamp.off));
}

bool Timeline::oneBitOff(Pts pts, Ticks off) const {
  const std::int64_t jump = off.at90k().count();
  for (unsigned bit = 0; bit < 33; ++bit) {
    // The timestamp as sent: this one with the bit flipped back, as far off from the frames.
    const std::int64_t flip = std::int64_t{1} << bit;
    std::int64_t sent = jump + ((pts.value() & static_cast<std::uint64_t>(flip)) ? -flip : flip);
    const auto wrap = static_cast<std::int64_t>(kPtsWrap);
    if (sent > wrap / 2) sent -= wrap;
    if (sent <= -wrap / 2) sent += wrap;
    const Ticks lost = Ticks90k(sent).ticks();
    if (lost >= -kSplice && lost <= longestLoss() && !(lost < -kBackwardSplice && counterJumpedHere()))
      return true;
  }
  return false;
}

void Timeline::judgeOneBitOff(const Stamp& stamp) {
  const Candidate c = *judge_.oneBit;
  judge_.oneBit.reset();
  const Ticks since = stamp.time - c.time - grid_.ticksBetween(c.pos, stamp.pos);
  if (since.abs() >= grid_.frameDuration().half()) {
    // Back on the frames' grid, or anywhere else but where the jump put it: the jump was a
    // damaged timestamp, and this one is judged as the first after the loss.
    addMark({StreamMark::Kind::BadTimestamp, c.pos, fileOffset(c.pos), 0, (-since).count(),
             StreamMark::Sign::Neighbours});
    // Counted from the timestamp before it, as the wrap-around of a high bit's jump can put
    // this one a whole turn of the clock off.
    clock_.unwrapped = judge_.beforeOneBit.unwrapped + stamp.pts.since(judge_.beforeOneBit.lastPts);
    judgeTime(stamp.pts, clock_.unwrapped.ticks(), stamp.at);
    return;
  }
  judge_.candidate.reset();
  spliceAt(c, forwardSign(c.jump));
  judgeTime(stamp.pts, stamp.time, stamp.at);
}

OtherClocks::Verdict Timeline::jumpedAlike(const Candidate& c) const {
  return clocks_.jumpedAlike(c.jump.at90k().count(), c.since, c.at);
}

void Timeline::settle(const Candidate& first, const Candidate& c, bool onlyUpToIt) {
  if (first.jump > kSplice) {
    // Every stream stopped: the time lost is filled. A jump the picture did not make (or
    // has not made by the end) is the audio's alone: a splice.
    if (jumpedAlike(first) != OtherClocks::Verdict::Alike) {
      spliceAt(first);
      return;
    }
    const auto& losses = held_.losses();
    const std::uint64_t pos = losses.empty() ? first.pos : out_.outPos + losses.front().at;
    addMark({StreamMark::Kind::Dropout, pos, losses.empty() ? first.at : losses.front().fileOffset, 0,
             first.jump.count()});
  }
  resolve(c, onlyUpToIt);
}

void Timeline::spliceAt(const Candidate& c, StreamMark::Sign sign) {
  const Ticks elapsed = clock_.anchorTime + grid_.ticksBetween(clock_.anchorPos, c.pos);
  // A counter that jumped right where the timestamps jump belongs to the splice.
  auto& losses = held_.losses();
  const std::size_t at = c.pos >= out_.outPos ? heldAt(c.pos) : SIZE_MAX;
  while (!losses.empty() && losses.back().at == at && losses.back().packets > 0) {
    out_.lostPackets -= std::min<std::uint64_t>(out_.lostPackets, losses.back().packets);
    losses.pop_back();
  }
  clock_.closedSpan += (elapsed - clock_.segmentStart).atLeastZero();
  clock_.segmentStart = c.time;
  judge_.suspect.reset();
  judge_.change.reset();
  const std::uint64_t before = out_.outPos + held_.size();
  releaseHeld(std::nullopt);
  const std::uint64_t after = out_.outPos + held_.size();
  clock_.anchorPos = c.pos + (after - before);
  clock_.anchorTime = c.time;
  addMark({StreamMark::Kind::Splice, clock_.anchorPos, c.at, 0, (c.time - elapsed).count(), sign});
}

bool Timeline::counterJumpedHere() const {
  const auto& losses = held_.losses();
  return !losses.empty() && losses.back().at == held_.size() && losses.back().packets > 0;
}

void Timeline::splice(std::uint64_t pos, Ticks time, Ticks off, StreamMark::Sign sign) {
  addMark({StreamMark::Kind::Splice, pos, fileOffset(pos), 0, off.count(), sign});
  // A counter that jumped right where the timestamps jump belongs to the splice: a stream
  // joined on (cat a.ts b.ts) starts its counters afresh. Nothing was lost there.
  auto& losses = held_.losses();
  while (counterJumpedHere()) {
    out_.lostPackets -= std::min<std::uint64_t>(out_.lostPackets, losses.back().packets);
    losses.pop_back();
  }
  clock_.closedSpan +=
      (clock_.anchorTime + grid_.ticksBetween(clock_.anchorPos, pos) - clock_.segmentStart).atLeastZero();
  clock_.segmentStart = time;
  judge_.suspect.reset();
  judge_.candidate.reset();
  judge_.oneBit.reset();
  judge_.change.reset();
  if (judge_.holding) releaseHeld(std::nullopt);
  anchor(out_.outPos + held_.size(), time);
}

void Timeline::resolve(const Candidate& c, bool onlyUpToIt) {
  // Where the frame at c.pos belongs: whole frames after the anchor, as its timestamp says.
  const bool changed = judge_.change && judge_.change->pos > clock_.anchorPos && judge_.change->pos <= c.pos;
  std::int64_t missing = changed ? missingAcrossChange(c) : 0;
  if (!changed) {
    const std::int64_t frames = (c.time - clock_.anchorTime).roundedFrames(grid_.frameDuration());
    const std::int64_t grid = FrameGrid::framesToBytes(frames, grid_.meanFrameBytes(), grid_.evenFrames());
    missing = static_cast<std::int64_t>(clock_.anchorPos) + grid - static_cast<std::int64_t>(c.pos);
    if (!grid_.evenFrames() && missing < 0 && static_cast<double>(-missing) < grid_.meanFrameBytes() / 2)
      missing = 0;
  }
  if (missing < -static_cast<std::int64_t>(grid_.frameBytes()) / 2) {
    addMark({StreamMark::Kind::Repeated, out_.outPos, fileOffset(out_.outPos), 0,
             grid_.bytesToTicks(-missing).count()});
  }
  const std::size_t at = c.pos > out_.outPos ? std::min(heldAt(c.pos), held_.size()) : 0;
  const std::uint64_t before = out_.outPos + held_.size();
  releaseHeld(missing, onlyUpToIt ? std::optional<std::size_t>(at) : std::nullopt);
  const std::uint64_t after = out_.outPos + held_.size();
  if (!onlyUpToIt && after >= before && out_.skipBytes == 0) {
    // A confirmed timestamp's frame, the losses before it filled, is where the next loss is
    // measured from: the guess about this one, to a few bytes at 44.1 kHz, stays behind it.
    clock_.anchorPos = c.pos + (after - before);
    clock_.anchorTime = c.time;
    if (changed) judge_.change.reset();
  }
}

std::int64_t Timeline::missingAcrossChange(const Candidate& c) const {
  // The frames from the change on are whole frames of the new size, each of the new size's
  // duration; the time before it, from the timestamp the anchor took, is whole frames of the
  // old size. Where the loss took the change, it is counted where the new size was seen: the
  // frames lost are taken at the old size, as the repair counts them.
  const SizeChange& ch = *judge_.change;
  const Ticks after = grid_.ticksBetween(ch.pos, c.pos);
  const std::int64_t before = (c.time - after - clock_.anchorTime).roundedFrames(ch.frameDuration);
  const std::int64_t gap = static_cast<std::int64_t>(ch.pos) - static_cast<std::int64_t>(clock_.anchorPos);
  return FrameGrid::framesToBytes(before, ch.meanFrameBytes, ch.evenFrames) - gap;
}

void Timeline::reportBadTimestamp(const Candidate& c) {
  addMark({StreamMark::Kind::BadTimestamp, c.pos, fileOffset(c.pos), 0, c.unbrokenOff->count()});
}

void Timeline::anchor(std::uint64_t pos, Ticks time) {
  clock_.anchored = true;
  clock_.anchorPos = pos;
  clock_.anchorTime = time;
  judge_.walking = true;
  judge_.walkPos = pos;
}

void Timeline::releaseAtEnd() {
  if (judge_.oneBit) {
    // Nothing tells the jump from damage: it stands, as a splice.
    const Candidate c = *judge_.oneBit;
    judge_.oneBit.reset();
    judge_.candidate.reset();
    spliceAt(c, forwardSign(c.jump));
    return;
  }
  if (judge_.candidate && judge_.candidate->unbrokenOff && !judge_.candidate->confirmed) {
    // Nothing confirms it: the run stands.
    reportBadTimestamp(*judge_.candidate);
    judge_.candidate.reset();
    releaseHeld(0);
  } else if (judge_.candidate) {
    const Candidate c = *judge_.candidate;
    judge_.candidate.reset();
    settle(c, c, false);
  } else if (judge_.holding || !held_.empty()) {
    releaseHeld(std::nullopt);
  }
}

}  // namespace tolvek
