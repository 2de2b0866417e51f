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

// Memory held after a loss while waiting for the next timestamp, the data with what is kept of
// each piece and loss in it; beyond this it goes out as is.
constexpr std::size_t kMaxHeld = 1u << 20;
// A PES header with a timestamp: what a lost one most likely took.
constexpr std::size_t kTypicalPesHeader = 14;

}  // namespace

Timeline::Timeline(std::unique_ptr<CaptureReader> reader)
    : reader_(std::move(reader)), traits_([this] {
        CaptureTraits t = reader_->traits();
        t.readsPictures = t.readsPictures && t.firstVideoPts;
        return t;
      }()) {}

std::size_t Timeline::fill(std::uint8_t* dst, std::size_t cap) {
  std::size_t produced = 0;
  while (produced < cap) {
    if (out_.zerosPos < out_.zeros.size() && out_.zeros[out_.zerosPos].at == out_.readyPos) {
      Release::Zeros& z = out_.zeros[out_.zerosPos];
      const std::size_t n = std::min(z.count, cap - produced);
      std::memset(dst + produced, 0, n);
      produced += n;
      z.count -= n;
      if (z.count == 0) ++out_.zerosPos;
      continue;
    }
    if (out_.readyPos == out_.ready.size()) {
      out_.ready.clear();
      out_.readyPos = 0;
      out_.zeros.clear();
      out_.zerosPos = 0;
      if (out_.ended) break;
      if (!readEvents()) {
        out_.ended = true;
        units_.close(held_.losses());
        releaseAtEnd();
      }
      continue;
    }
    const std::size_t upTo = out_.zerosPos < out_.zeros.size() ? out_.zeros[out_.zerosPos].at : out_.ready.size();
    const std::size_t n = std::min(upTo - out_.readyPos, cap - produced);
    std::memcpy(dst + produced, out_.ready.data() + out_.readyPos, n);
    out_.readyPos += n;
    produced += n;
  }
  return produced;
}

bool Timeline::readEvents() {
  events_.clear();
  const bool more = reader_->read(events_);
  for (const CaptureEvent& e : events_) take(e);
  if (!more && awaited_) settleAwaited(PacketEnd::Cut);
  return more;
}

void Timeline::take(const CaptureEvent& event) {
  const auto* data = std::get_if<Payload>(&event);
  const std::optional<PesStart> hidden = data ? pesStartIn(*data) : std::nullopt;
  if (awaited_) {
    // The packet whose timestamp waits goes on, the other clocks in their place; anything
    // else ends it.
    if (data && !hidden) {
      payload(*data);
      return;
    }
    if (const auto* read = std::get_if<ClockRead>(&event)) {
      awaited_->clocks.emplace_back(awaited_->bytes.size(), *read);
      return;
    }
    const bool cut =
        std::holds_alternative<Loss>(event) || std::holds_alternative<StreamMoved>(event) || units_.cameShort();
    settleAwaited(cut ? PacketEnd::Cut : PacketEnd::Whole);
  }
  if (const auto* start = hidden ? &*hidden : std::get_if<PesStart>(&event)) {
    unitStart(*start);
    payload(start->first, start);
  } else if (data) {
    payload(*data);
  } else if (const auto* loss = std::get_if<Loss>(&event)) {
    lost(*loss);
  } else if (const auto* read = std::get_if<ClockRead>(&event)) {
    if (read->clock == ClockRead::Clock::Picture)
      clocks_.picture(read->value, read->fileOffset);
    else if (read->clock == ClockRead::Clock::UnstampedPicture)
      clocks_.unstampedPicture();
    else
      clocks_.pcr(read->value, read->fileOffset);
  } else if (const auto* moved = std::get_if<StreamMoved>(&event)) {
    addMark({moved->toPid ? StreamMark::Kind::Moved : StreamMark::Kind::Ended, out_.outPos, moved->fileOffset,
             moved->toPid.value_or(0), 0, StreamMark::Sign::Jump, false});
    // What the old PID left unsent is judged as any loss is, by the new PID's timestamps.
    if (moved->toPid) lost(Loss{0, 0, moved->fileOffset, false});
  }
}

void Timeline::unitStart(const PesStart& start) {
  if (!unitInSector_ || !start.inSector) {
    // Only what is held can still take a loss.
    const std::uint64_t heldFrom = held_.pieces().empty() ? UINT64_MAX : held_.pieces().front().fileOffset;
    unsureBreaks_.erase(std::remove_if(unsureBreaks_.begin(), unsureBreaks_.end(),
                                       [heldFrom](std::uint64_t at) { return at < heldFrom; }),
                        unsureBreaks_.end());
    unsureBreaks_.push_back(start.first.fileOffset);
  }
  unitInSector_ = start.inSector;
  units_.close(held_.losses());
  units_.start(start.declaredBytes);
  unitSeen_ = true;
}

void Timeline::lost(const Loss& loss) {
  out_.lostPackets += loss.packets;
  if (!unitSeen_ || !clock_.anchored) out_.lostAtLeast = true;  // no PES length will tell these
  if (!unitSeen_) return;                                       // nothing of the stream has been passed on yet
  if (!clock_.anchored) {
    addMark({StreamMark::Kind::PacketsLost, out_.outPos, loss.fileOffset, loss.packets, 0, StreamMark::Sign::Jump,
             true});
    return;
  }
  // Data past the end the PES packet declared begins the next one: the loss took that one's
  // header, whose size is not known, and what follows belongs to a packet of unknown length.
  std::size_t estimatedBytes = loss.estimatedBytes;
  const bool tookHeader = units_.lossTakesHeader(loss.startedUnit);
  if (tookHeader) {
    units_.close(held_.losses());
    units_.startUnknown();
    estimatedBytes -= std::min(estimatedBytes, kTypicalPesHeader);
  } else {
    units_.lose(estimatedBytes);
  }
  // Without counters the reader tells a loss where a unit should start (zero-filled sectors):
  // it begins right after the data so far, if that ended a PES packet in a sector of its own
  // and the loss begins a sector.
  const bool placed = !traits_.hasCounters && tookHeader && unitInSector_ && loss.atSector;
  judge_.holding = true;
  held_.losses().push_back(
      {held_.size(), estimatedBytes, loss.packets, loss.fileOffset, units_.current(), false, tookHeader, placed});
}

void Timeline::payload(const Payload& data, const PesStart* stamp) {
  // Bytes before the first PES start belong to a packet whose timestamp is gone.
  if (!unitSeen_) return;
  // A damaged adaptation field length passes the stuffing before the payload on as payload:
  // bytes of 0xFF there, as many as run past the length the PES packet declared, are that.
  const std::size_t stuffing = units_.stuffing(data.data, data.bytes);
  const std::uint8_t* p = data.data + stuffing;
  std::size_t n = data.bytes - stuffing;
  std::uint64_t fileOffset = data.fileOffset + stuffing;
  units_.receive(n);
  if (awaited_) {
    awaitFrame(p, n, fileOffset, units_.complete());
    return;
  }
  if (stamp && stamp->pts) {
    const std::size_t at = firstFrameAt(p, n, units_.complete() ? PacketEnd::Whole : PacketEnd::Open);
    if (at == kNotYet) {
      awaited_ = Awaited{Pts(*stamp->pts), stamp->discontinuity, {}, {}, {}};
      awaitFrame(p, n, fileOffset, false);
      return;
    }
    if (at != kNoFrameStart) {
      append(p, at, fileOffset);
      p += at;
      n -= at;
      fileOffset += at;
      judge(Pts(*stamp->pts), stamp->discontinuity, fileOffset);
    }
  }
  const std::size_t skip = std::min(out_.skipBytes, n);
  out_.skipBytes -= skip;
  append(p + skip, n - skip, fileOffset + skip);
}

bool Timeline::learnFrame(const std::uint8_t* p, std::size_t n, std::uint64_t pos) {
  const auto h = parseHeader(p, n);
  const bool changes = h && grid_.learned() && !grid_.fits(*h);
  const FrameGrid before = grid_;
  if (!grid_.learn(p, n)) return false;
  if (changes && !grid_.fits(*h)) {
    // Not borne out yet: the frame is looked at again once it is all here, by the walk or,
    // while data is held, as it comes.
    if (h->size > n) judge_.unverified = pos;
    return true;
  }
  if (judge_.unverified && *judge_.unverified <= pos) judge_.unverified.reset();
  if (changes && clock_.anchored && pos < clock_.startGridEnd)
    clock_.startGridEnd = std::max(pos, clock_.firstPos);
  if (changes && clock_.anchored && pos >= clock_.anchorPos) {
    // A new frame size (an ad break's new layout or bit rate): the bytes before it count at
    // the old size, the ones after it at the new. With nothing lost since the anchor, the
    // timeline is measured from here on; after a loss, the timestamp that places the loss
    // counts the bytes on each side of the change at their own size.
    if (!judge_.holding) {
      clock_.anchorTime += before.ticksBetween(clock_.anchorPos, pos);
      clock_.anchorPos = pos;
      judge_.change.reset();
    } else {
      judge_.change = SizeChange{pos, before.meanFrameBytes(), before.frameDuration(), before.evenFrames(),
                                 SizeChange::Found::Seen};
    }
  }
  return true;
}

void Timeline::append(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
  if (n == 0) return;
  if (!judge_.holding && !judge_.walking) {
    commit(p, n, fileOffset);
    return;
  }
  // Held: after a loss until the next timestamp; or while walking, from the last frame
  // start seen where it belongs, until the next one is.
  held_.append(p, n, fileOffset);
  if (judge_.holding) {
    if (judge_.unverified && *judge_.unverified >= out_.outPos) {
      const std::vector<std::uint8_t>& held = held_.bytes();
      const std::size_t at = heldAt(*judge_.unverified);
      const auto h = at + kHeaderBytes <= held.size() ? parseHeader(&held[at], held.size() - at) : std::nullopt;
      if (!h || at + h->size <= held.size()) {
        const std::uint64_t pos = *judge_.unverified;
        judge_.unverified.reset();
        if (h) learnFrame(&held[at], held.size() - at, pos);
      }
    }
    if (held_.footprint() > kMaxHeld) releaseAtEnd();
    return;
  }
  walk();
}

void Timeline::walk() {
  std::size_t verified = 0;
  bool any = false;
  while (judge_.walkPos + 1 < out_.outPos + held_.size()) {
    const std::size_t i = heldAt(judge_.walkPos);
    const std::vector<std::uint8_t>& held = held_.bytes();
    if (i + kHeaderBytes <= held.size() && isSyncword(held[i], held[i + 1])) {
      // A frame of a new size inside a PES packet: the size changes from here on if the
      // frame bears it out.
      if (const auto h = parseHeader(&held[i], held.size() - i); h && !grid_.fits(*h)) {
        learnFrame(&held[i], held.size() - i, judge_.walkPos);
      }
    }
    const auto next = grid_.nextFrameStart(JoinedBytes{held_.bytes(), nullptr, 0}, i);
    if (!next) break;
    if (*next == FrameGrid::kNoFrame) {
      // A frame that does not start where the last one's size says: data went missing that
      // the packet counters did not show (a multiple of sixteen packets, or no counters).
      const HeldLoss loss = lossAfter(i >= grid_.frameBytes() ? i - grid_.frameBytes() : 0);
      judge_.walking = false;
      judge_.holding = true;
      held_.losses().push_back(loss);
      return;
    }
    verified = i;
    any = true;
    judge_.walkPos = out_.outPos + *next;
  }
  if (any) commitHeld(verified);
}

std::optional<std::int64_t> Timeline::againstVideo(std::uint64_t streamPos) const {
  if (!clock_.anchored || !clock_.videoTime) return std::nullopt;
  // Each side of the first change of size at its own size.
  const std::uint64_t change = std::max(clock_.firstPos, clock_.startGridEnd);
  const Ticks sinceFirst = streamPos < change ? clock_.startGrid.ticksBetween(clock_.firstPos, streamPos)
                                              : clock_.startGrid.ticksBetween(clock_.firstPos, change) +
                                                    grid_.ticksBetween(change, streamPos);
  return (clock_.firstTime + sinceFirst - *clock_.videoTime).count();
}

std::optional<std::int64_t> Timeline::pictureEndAfter(std::uint64_t streamPos) const {
  // A program stream (no counters) stamps only some of its pictures, the last one seldom:
  // where its picture ends is not known.
  const auto end = clocks_.pictureEnd();
  if (!clock_.anchored || !end || !traits_.firstVideoPts || !traits_.hasCounters) return std::nullopt;
  // Both on the audio's timeline, from its first timestamp, through any splice since.
  const Ticks audio = clock_.anchorTime + grid_.ticksBetween(clock_.anchorPos, streamPos);
  return ((clock_.unwrapped + Pts(*end).since(clock_.lastPts)).ticks() - audio).count();
}

std::optional<TimestampSummary> Timeline::timestamps() const {
  if (!clock_.anchored) return std::nullopt;
  const Ticks tail = clock_.anchorTime + grid_.ticksBetween(clock_.anchorPos, out_.outPos);
  TimestampSummary s;
  s.spanTicks = clock_.closedSpan + (tail - clock_.segmentStart).atLeastZero();
  if (traits_.hasCounters) s.lostPackets = out_.lostPackets;
  s.lostPacketsAtLeast = out_.lostAtLeast;
  if (const TransportChecks* checks = reader_->checks()) s.checks = *checks;
  const auto end = clocks_.pictureEnd();
  if (end && traits_.firstVideoPts && traits_.hasCounters) {
    const std::int64_t picture = Pts(*end).since(Pts(*traits_.firstVideoPts)).ticks().count();
    if (picture > 0) s.pictureTicks = static_cast<std::uint64_t>(picture);
  }
  return s;
}

}  // namespace tolvek
