#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "crc16.h"
#include "formats.h"
#include "frame.h"

namespace tolvek {
namespace {

// Data held after a loss while waiting for the next timestamp; beyond this it goes out as is.
constexpr std::size_t kMaxHeld = 1u << 20;
// A PES header with a timestamp: what a lost one most likely took.
constexpr std::size_t kTypicalPesHeader = 14;

}  // namespace

std::size_t TimelineSource::fill(std::uint8_t* dst, std::size_t cap) {
  std::size_t produced = 0;
  while (produced < cap) {
    if (zerosPos_ < zeros_.size() && zeros_[zerosPos_].at == readyPos_) {
      Zeros& z = zeros_[zerosPos_];
      const std::size_t n = std::min(z.count, cap - produced);
      std::memset(dst + produced, 0, n);
      produced += n;
      z.count -= n;
      if (z.count == 0) ++zerosPos_;
      continue;
    }
    if (readyPos_ == ready_.size()) {
      ready_.clear();
      readyPos_ = 0;
      zeros_.clear();
      zerosPos_ = 0;
      if (ended_) break;
      if (!readUnit()) {
        ended_ = true;
        units_.close(held_.losses());
        releaseAtEnd();
      }
      continue;
    }
    const std::size_t upTo = zerosPos_ < zeros_.size() ? zeros_[zerosPos_].at : ready_.size();
    const std::size_t n = std::min(upTo - readyPos_, cap - produced);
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
  if (!unitSeen_) return;                             // nothing of the stream has been passed on yet
  if (!anchored_) {
    addMark({StreamMark::Kind::PacketsLost, outPos_, fileOffset, packets, 0, StreamMark::Sign::Jump, true});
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
    bool expectedKnown = false;
    bool expectedWithoutSync = false;
    if (walking_) {
      const JoinedBytes data{held_.bytes(), p, n};
      const std::size_t i = static_cast<std::size_t>(walkPos_ - outPos_);
      const auto next = i >= held_.size() ? std::optional<std::size_t>(i) : grid_.nextFrameStart(data, i);
      if (next && *next != FrameGrid::kNoFrame && *next >= held_.size()) {
        expected = *next - held_.size();
        expectedKnown = !holding_;
        const auto after = grid_.nextFrameStart(data, *next);
        expectedWithoutSync = after && *after != FrameGrid::kNoFrame;
      }
    }
    for (std::size_t i = 0; unitPts_ && i + 1 < n; ++i) {
      const bool sync = isSyncword(p[i], p[i + 1]);
      // Before where the frames so far put the next one, a syncword is most likely in the
      // tail of the frame before: it counts only if its own frame checks.
      const bool early = expectedKnown && i < expected;
      const bool frame =
          sync && (!early || checksOut(p + i, n - i)) && learnFrame(p + i, n - i, outPos_ + held_.size() + i);
      if (!frame && !(i == expected && (sync || expectedWithoutSync))) continue;
      append(p, i, fileOffset);
      p += i;
      n -= i;
      fileOffset += i;
      judge(*unitPts_, unitFlagged_, fileOffset);
      break;
    }
  }
  const std::size_t skip = std::min(skipBytes_, n);
  skipBytes_ -= skip;
  append(p + skip, n - skip, fileOffset + skip);
}

bool TimelineSource::checksOut(const std::uint8_t* p, std::size_t n) {
  const auto h = parseHeader(p, n);
  if (!h) return false;
  if (h->size <= n) return frameCrcOk(p, *h);
  const std::size_t boundary = crc1Boundary(h->size);
  return !h->eac3 && boundary <= n && crc16(0, p + 2, boundary - 2) == 0;
}

bool TimelineSource::learnFrame(const std::uint8_t* p, std::size_t n, std::uint64_t pos) {
  const auto h = parseHeader(p, n);
  const bool changes = h && grid_.learned() && !grid_.fits(*h);
  const FrameGrid before = grid_;
  if (!grid_.learn(p, n)) return false;
  if (changes && !grid_.fits(*h)) {
    // Not borne out yet: the frame is looked at again once it is all here, by the walk or,
    // while data is held, as it comes.
    if (h->size > n) unverified_ = pos;
    return true;
  }
  if (unverified_ && *unverified_ <= pos) unverified_.reset();
  if (changes && anchored_ && pos >= anchorPos_) {
    // A new frame size (an ad break's new layout or bit rate): the bytes before it count at
    // the old size, the ones after it at the new. With nothing lost since the anchor, the
    // timeline is measured from here on; after a loss, the timestamp that places the loss
    // counts the bytes on each side of the change at their own size.
    if (!holding_) {
      anchorTime_ += before.bytesToTicks(static_cast<std::int64_t>(pos - anchorPos_));
      anchorPos_ = pos;
      change_.reset();
    } else {
      change_ = SizeChange{pos, before.meanFrameBytes(), before.frameTicks(), before.evenFrames(), false, false};
    }
  }
  return true;
}

void TimelineSource::anchor(std::uint64_t pos, std::int64_t time) {
  anchored_ = true;
  anchorPos_ = pos;
  anchorTime_ = time;
  walking_ = true;
  walkPos_ = pos;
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
    if (unverified_ && *unverified_ >= outPos_) {
      const std::vector<std::uint8_t>& held = held_.bytes();
      const std::size_t at = static_cast<std::size_t>(*unverified_ - outPos_);
      const auto h = at + kHeaderBytes <= held.size() ? parseHeader(&held[at], held.size() - at) : std::nullopt;
      if (!h || at + h->size <= held.size()) {
        const std::uint64_t pos = *unverified_;
        unverified_.reset();
        if (h) learnFrame(&held[at], held.size() - at, pos);
      }
    }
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
    const std::vector<std::uint8_t>& held = held_.bytes();
    if (i + kHeaderBytes <= held.size() && isSyncword(held[i], held[i + 1])) {
      // A frame of a new size inside a PES packet: the size changes from here on if the
      // frame bears it out.
      if (const auto h = parseHeader(&held[i], held.size() - i); h && !grid_.fits(*h)) {
        learnFrame(&held[i], held.size() - i, walkPos_);
      }
    }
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

std::optional<std::int64_t> TimelineSource::againstVideo(std::uint64_t streamPos) const {
  if (!anchored_ || !videoTime_) return std::nullopt;
  const std::int64_t bytes = static_cast<std::int64_t>(streamPos) - static_cast<std::int64_t>(firstPos_);
  return firstTime_ + grid_.bytesToTicks(bytes) - *videoTime_;
}

std::optional<std::int64_t> TimelineSource::pictureEndAfter(std::uint64_t streamPos) const {
  // A program stream (no counters) stamps only some of its pictures, the last one seldom:
  // where its picture ends is not known.
  const auto end = clocks_.pictureEnd();
  if (!anchored_ || !end || !firstVideoPts_ || !hasCounters_) return std::nullopt;
  // Both on the audio's timeline, from its first timestamp, through any splice since.
  const std::int64_t audio = anchorTime_ + grid_.bytesToTicks(static_cast<std::int64_t>(streamPos) -
                                                              static_cast<std::int64_t>(anchorPos_));
  return ptsToTicks(unwrapped_ + ptsDelta(lastPts_, *end)) - audio;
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
