// Which frame a PES timestamp belongs to: the first frame that really starts in the packet,
// told from syncword-like bytes in the tail of the frame before by the frames so far or by
// what follows it; the packet's bytes wait, up to its end, until they tell.
#include <algorithm>
#include <array>
#include <optional>

#include "containers/pes.h"
#include "crc16.h"
#include "formats.h"
#include "frame.h"
#include "timeline.h"

namespace tolvek {
namespace {

// What a timestamp's frame is looked for in, at most: a frame's tail before it, the frame and
// the next one's syncword, at the largest E-AC-3 frame.
constexpr std::size_t kLargestFrame = 4096;
constexpr std::size_t kAwaitedBytes = 3 * kLargestFrame;
// The other clocks read while a packet waits: a picture's PES starts and PCRs, a few a packet.
constexpr std::size_t kAwaitedClocks = 256;

}  // namespace

std::optional<PesStart> Timeline::pesStartIn(const Payload& data) const {
  const std::uint8_t* p = data.data;
  if (!unitSeen_ || !units_.awaitsStart() || data.bytes < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1 ||
      !isAudioStreamId(p[3])) {
    return std::nullopt;
  }
  const auto h = parsePesHeader(p, data.bytes);
  if (!h || h->headerBytes > data.bytes) return std::nullopt;
  const std::optional<std::size_t> declared =
      h->packetLength != 0 && h->packetLength + 6 >= h->headerBytes
          ? std::optional<std::size_t>(h->packetLength + 6 - h->headerBytes)
          : std::nullopt;
  return PesStart{h->pts,
                  false,
                  declared,
                  {p + h->headerBytes, data.bytes - h->headerBytes, data.fileOffset + h->headerBytes}};
}

Timeline::ExpectedFrame Timeline::expectedFrame(const std::uint8_t* p, std::size_t n) const {
  ExpectedFrame e{n};
  if (!judge_.walking) return e;
  const JoinedBytes data{held_.bytes(), p, n};
  const std::size_t i = heldAt(judge_.walkPos);
  const auto next = i >= held_.size() ? std::optional<std::size_t>(i) : grid_.nextFrameStart(data, i);
  if (next && *next != FrameGrid::kNoFrame && *next >= held_.size()) {
    e.at = *next - held_.size();
    e.set = true;
    e.known = !judge_.holding;
    const auto after = grid_.nextFrameStart(data, *next);
    e.withoutSync = after && *after != FrameGrid::kNoFrame;
  }
  return e;
}

std::size_t Timeline::firstFrameAt(const std::uint8_t* p, std::size_t n, PacketEnd end) {
  // The timestamp belongs to the first frame that starts in the payload. A frame start where
  // the last frame's size puts it counts even when its header is damaged, and even without
  // its syncword when the next frame starts where this one's size puts it.
  const ExpectedFrame expected = expectedFrame(p, n);
  // Before the first frame of a packet lies at most the tail of the frame before it, so no
  // two frames start that near its start: a frame further in has one before it whose
  // syncword was hit, to which the timestamp belongs.
  std::size_t learnt = 0;
  if (grid_.learned()) {
    const auto sizes = grid_.frameSizes();
    learnt = *std::max_element(sizes.begin(), sizes.end());
  }
  const std::size_t reach = std::max(grid_.learned() ? learnt : kLargestFrame, expected.set ? expected.at + 1 : 0);
  // Syncwords that nothing bore out yet, or whose CRC failed so far (the first, and how many),
  // and whether the bytes still to come may bring more.
  std::size_t untold = kNoFrameStart;
  std::size_t doubtful = kNoFrameStart;
  unsigned untoldCount = 0;
  unsigned doubtfulCount = 0;
  bool moreToCome = false;
  std::size_t i = 0;
  for (; i + 1 < n && i < reach; ++i) {
    const bool sync = isSyncword(p[i], p[i + 1]);
    const std::uint64_t pos = out_.outPos + held_.size() + i;
    if (sync && expected.known && i < expected.at) {
      // Before where the frames so far put the next one, a syncword is most likely in the
      // tail of the frame before: it counts only if its own frame checks.
      if (checksOut(p + i, n - i) && learnFrame(p + i, n - i, pos)) return i;
    } else if (i == expected.at && (sync || expected.withoutSync)) {
      if (sync) learnFrame(p + i, n - i, pos);
      return i;
    } else if (sync) {
      // With no frames so far to place it (after a loss, or a release), what follows the
      // syncword must bear it out.
      const auto h = parseHeader(p + i, n - i);
      if (!h) {
        moreToCome = moreToCome || n - i < kHeaderBytes;
        continue;
      }
      if (i >= std::max<std::size_t>(h->size, learnt)) continue;
      const FrameEvidence evidence = evidenceAt(p + i, n - i, *h);
      if (evidence == FrameEvidence::Borne && learnFrame(p + i, n - i, pos)) return i;
      // The first syncword not told yet decides before any after it can: wait for its bytes.
      if (end == PacketEnd::Open && evidence != FrameEvidence::Refuted) return kNotYet;
      if (evidence == FrameEvidence::Untold && untoldCount++ == 0) untold = i;
      if (evidence == FrameEvidence::Doubtful && doubtfulCount++ == 0) doubtful = i;
    }
  }
  moreToCome = moreToCome || i < reach || untold != kNoFrameStart || doubtful != kNoFrameStart;
  if (end == PacketEnd::Open && moreToCome) return kNotYet;
  // Only one of them can be the frame: where the packet ended before the bytes told which,
  // the timestamp goes with none. Where a loss cut it short, the frame may be in what was
  // lost: only a syncword at the packet's very start, where a muxer puts a frame, stands.
  std::size_t at = untoldCount == 1 ? untold : untoldCount == 0 && doubtfulCount == 1 ? doubtful : kNoFrameStart;
  if (end == PacketEnd::Cut) at = untold == 0 || doubtful == 0 ? 0 : kNoFrameStart;
  if (at != kNoFrameStart && learnFrame(p + at, n - at, out_.outPos + held_.size() + at)) return at;
  return kNoFrameStart;
}

Timeline::FrameEvidence Timeline::evidenceAt(const std::uint8_t* p, std::size_t n, const FrameHeader& h) const {
  if (h.durationTicks() == 0) return FrameEvidence::Refuted;
  // A frame starts where its size puts the next, or, with its size code hit, where the size
  // learnt does.
  std::array<std::size_t, 4> sizes{h.size};
  if (grid_.learned()) {
    const auto learnt = grid_.frameSizes();
    std::copy(learnt.begin(), learnt.end(), sizes.begin() + 1);
  }
  bool told = true;
  for (const std::size_t size : sizes) {
    if (size == 0) continue;
    if (size + 2 > n) {
      told = false;
    } else if (isSyncword(p[size], p[size + 1])) {
      return FrameEvidence::Borne;
    }
  }
  if (h.size <= n)
    return frameCrcOk(p, h) ? FrameEvidence::Borne : told ? FrameEvidence::Refuted : FrameEvidence::Doubtful;
  const std::size_t boundary = crc1Boundary(h.size);
  if (h.eac3 || boundary > n) return FrameEvidence::Untold;
  return crc16(0, p + 2, boundary - 2) == 0 ? FrameEvidence::Borne : FrameEvidence::Doubtful;
}

bool Timeline::checksOut(const std::uint8_t* p, std::size_t n) {
  const auto h = parseHeader(p, n);
  if (!h) return false;
  if (h->size <= n) return frameCrcOk(p, *h);
  const std::size_t boundary = crc1Boundary(h->size);
  return !h->eac3 && boundary <= n && crc16(0, p + 2, boundary - 2) == 0;
}

void Timeline::awaitFrame(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset, bool complete) {
  Awaited& a = *awaited_;
  if (n > 0) {
    a.pieces.push_back({a.bytes.size(), fileOffset});
    a.bytes.insert(a.bytes.end(), p, p + n);
  }
  const bool last = complete || a.bytes.size() >= kAwaitedBytes || a.clocks.size() >= kAwaitedClocks;
  const std::size_t at = firstFrameAt(a.bytes.data(), a.bytes.size(), last ? PacketEnd::Whole : PacketEnd::Open);
  if (at != kNotYet) settleAwaitedAt(at);
}

void Timeline::settleAwaited(PacketEnd end) {
  settleAwaitedAt(firstFrameAt(awaited_->bytes.data(), awaited_->bytes.size(), end));
}

void Timeline::settleAwaitedAt(std::size_t at) {
  const Awaited a = std::move(*awaited_);
  awaited_.reset();
  std::size_t clock = 0;
  const auto clocksUpTo = [&](std::size_t bytes) {
    while (clock < a.clocks.size() && a.clocks[clock].first <= bytes) take(a.clocks[clock++].second);
  };
  for (std::size_t k = 0; k < a.pieces.size(); ++k) {
    const std::size_t from = a.pieces[k].at;
    const std::size_t end = k + 1 < a.pieces.size() ? a.pieces[k + 1].at : a.bytes.size();
    clocksUpTo(from);
    const std::uint8_t* p = a.bytes.data() + from;
    std::size_t n = end - from;
    std::uint64_t fileOffset = a.pieces[k].fileOffset;
    if (at >= from && at < end) {
      const std::size_t before = at - from;
      append(p, before, fileOffset);
      p += before;
      n -= before;
      fileOffset += before;
      judge(a.pts, a.flagged, fileOffset);
    }
    const std::size_t skip = std::min(out_.skipBytes, n);
    out_.skipBytes -= skip;
    append(p + skip, n - skip, fileOffset + skip);
  }
  clocksUpTo(SIZE_MAX);
}

}  // namespace tolvek
