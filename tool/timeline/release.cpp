// The held data put on the timeline once a timestamp has placed it: losses filled with zeros on
// the frames' grid, repeated data cut, the rest passed on.
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "clock.h"
#include "formats.h"
#include "frame.h"

namespace tolvek {

void Timeline::commit(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
  addFileRun(out_.outPos, fileOffset);
  out_.ready.insert(out_.ready.end(), p, p + n);
  out_.outPos += n;
}

void Timeline::commitHeld(std::size_t upTo) {
  if (upTo == 0) return;
  passOnHeld(0, upTo);
  held_.dropFront(upTo);
}

void Timeline::passOnHeld(std::size_t from, std::size_t to) {
  if (to == from) return;
  held_.handOn(from, to, [this](const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
    commit(p, n, fileOffset);
  });
  // Data passed on while a loss waits for its timestamp can leave the walk behind: it stops
  // there, as nothing before out_.outPos is held to follow.
  if (judge_.walkPos < out_.outPos) judge_.walking = false;
}

void Timeline::releaseHeld(std::optional<std::int64_t> missing, std::optional<std::size_t> through) {
  std::size_t upTo = through.value_or(held_.size());
  std::vector<HeldLoss> losses;
  std::vector<HeldLoss> later;
  losses.reserve(held_.losses().size());
  for (const HeldLoss& l : held_.losses()) (l.at <= upTo ? losses : later).push_back(l);
  std::size_t estimated = 0;
  for (const HeldLoss& l : losses) estimated += l.estimatedBytes;
  if (missing && *missing < 0 && !losses.empty()) {
    upTo = cutRepeated(losses.back().at, static_cast<std::size_t>(-*missing), later, upTo);
  }
  std::size_t left = missing ? static_cast<std::size_t>(std::max<std::int64_t>(0, *missing)) : estimated;
  // Without counters a loss shows only in the timestamps: the bytes are missing right here.
  if (losses.empty() && left > 0)
    losses.push_back({upTo, 0, 0, fileOffset(out_.outPos + upTo), units_.current(), false});
  held_.losses() = std::move(later);
  // Frames of two sizes put no grid under the bytes: when the PES lengths tell every loss to
  // the byte and the timestamps agree to within half a frame, the lengths count.
  const bool allExact = std::all_of(losses.begin(), losses.end(), [](const HeldLoss& l) { return l.exact; });
  if (!grid_.evenFrames() && allExact && missing &&
      std::fabs(static_cast<double>(*missing) - static_cast<double>(estimated)) < grid_.meanFrameBytes() / 2) {
    left = estimated;
  }
  // Frames of one size: when each loss can be sized so that the first frame after it lands
  // where a frame belongs, and those sizes add up to what the timestamps call for, they hold
  // (a packet lost at the end of a PES packet held less than a whole packet's payload). With
  // no timestamp after them to call for a total (the input's end, a splice), the grid alone
  // sizes them: packets counted whole would put the frames after them late, the end with them.
  std::vector<std::size_t> aligned;
  if (!missing)
    aligned = alignedLosses(losses, upTo, std::nullopt);
  else if (*missing >= 0)
    aligned = alignedLosses(losses, upTo, left);
  const std::size_t consumed = fillLosses(losses, left, aligned);
  commitHeld(upTo - consumed);
  judge_.holding = !held_.losses().empty();
  if (!judge_.holding) {
    commitHeld(held_.size());
    judge_.walking = false;  // until the next timestamp gives the frames a place again
  }
}

std::size_t Timeline::cutRepeated(std::size_t at, std::size_t excess, std::vector<HeldLoss>& later,
                                  std::size_t upTo) {
  // Data behind the timeline repeats what was passed on: it is cut where the data broke
  // off, and what is not held yet is left out as it comes.
  const std::size_t cut = held_.cut(at, excess, later);
  out_.skipBytes = excess - cut;
  return upTo - std::min(cut, upTo - at);
}

std::size_t Timeline::fillLosses(const std::vector<HeldLoss>& losses, std::size_t left,
                                 const std::vector<std::size_t>& aligned) {
  // Each loss gets what its packets held; the rest the timestamps call for goes to the last
  // one that took a PES header with it, else the last whose size is not known for certain,
  // or the last.
  std::size_t rest = losses.size() - 1;
  bool restTookHeader = false;
  for (std::size_t i = 0; i < losses.size(); ++i) {
    if (losses[i].tookHeader || (!losses[i].exact && !restTookHeader)) rest = i;
    restTookHeader = restTookHeader || losses[i].tookHeader;
  }
  // Frames of two sizes put no grid under a loss: one that cut a frame whose header came is as
  // long as puts the next frame where that header says.
  const auto sized = [&](std::size_t k) {
    const HeldLoss& l = losses[k];
    if (grid_.evenFrames()) return l.estimatedBytes;
    const std::uint8_t* held = held_.bytes().data();
    const std::size_t from = k > 0 ? std::min(losses[k - 1].at, l.at) : 0;
    const std::size_t end = std::max(l.at, k + 1 < losses.size() ? losses[k + 1].at : held_.size());
    return grid_.zerosToFrameEnd(l.estimatedBytes, held + from, l.at - from, held + l.at, end - l.at);
  };
  // The held data moves once, after the last loss: a loss can come after every packet.
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < losses.size(); ++i) {
    const HeldLoss& l = losses[i];
    passOnHeld(consumed, l.at);
    consumed = l.at;
    std::size_t zeros = 0;
    if (!aligned.empty()) {
      zeros = aligned[i];
    } else if (i == rest) {
      std::size_t after = 0;
      for (std::size_t k = i + 1; k < losses.size(); ++k) after += sized(k);
      zeros = left - std::min(left, after);
    } else if (i + 1 == losses.size()) {
      zeros = left;
    } else {
      const std::size_t end = losses[i + 1].at;
      const std::size_t avail = end > l.at ? end - l.at : 0;
      const std::uint8_t* after = held_.bytes().data() + l.at;
      zeros = std::min(left, grid_.evenFrames()
                                 ? grid_.zerosToGrid(l.estimatedBytes, after, avail, out_.outPos, clock_.anchorPos)
                                 : sized(i));
    }
    left -= std::min(left, zeros);
    if (l.packets > 0 && !l.exact) out_.lostAtLeast = true;
    if (l.packets > 0 || zeros > 0)
      addMark({StreamMark::Kind::PacketsLost, out_.outPos, l.fileOffset, l.packets, 0, StreamMark::Sign::Jump,
               !l.exact, zeros, l.placed && zeros > 0});
    addFileRun(out_.outPos, l.fileOffset);
    if (zeros > 0) out_.zeros.push_back({out_.ready.size(), zeros});
    out_.outPos += zeros;
  }
  held_.dropFront(consumed);
  return consumed;
}

std::vector<std::size_t> Timeline::alignedLosses(const std::vector<HeldLoss>& losses, std::size_t upTo,
                                                 std::optional<std::size_t> total) const {
  // A total that one loss is to take needs no sizing.
  if (!grid_.evenFrames() || losses.empty() || (total && losses.size() < 2)) return {};
  std::vector<std::size_t> zeros;
  zeros.reserve(losses.size());
  std::uint64_t out = out_.outPos;  // where the held byte at index at goes, the zeros before it added
  std::size_t at = 0;
  std::size_t sum = 0;
  for (std::size_t i = 0; i < losses.size(); ++i) {
    const HeldLoss& l = losses[i];
    out += l.at - at;
    at = l.at;
    const std::size_t end = std::min(i + 1 < losses.size() ? losses[i + 1].at : upTo, held_.size());
    if (out < clock_.anchorPos) return {};
    const bool told = !total && l.exact;
    zeros.push_back(told ? l.estimatedBytes
                         : grid_.zerosToGrid(l.estimatedBytes, held_.bytes().data() + l.at,
                                             end > l.at ? end - l.at : 0, out, clock_.anchorPos));
    out += zeros.back();
    sum += zeros.back();
  }
  return !total || sum == *total ? zeros : std::vector<std::size_t>{};
}

std::size_t Timeline::lossPoint(std::size_t from) const { return held_.lossPoint(from, grid_.frameBytes()); }

HeldLoss Timeline::lossAfter(std::size_t from) const {
  std::size_t at = lossPoint(from);
  bool placed = false;
  // A DVD loses whole sectors, each a pack: where the held data breaks off at one place
  // only, between PES packets that sit in sectors of their own, the loss begins there.
  if (const auto b = traits_.hasCounters ? std::nullopt : held_.soleBreak(from, grid_.frameBytes())) {
    placed = std::find(unsureBreaks_.begin(), unsureBreaks_.end(), b->fileOffset) == unsureBreaks_.end();
    if (placed) at = b->at;
  }
  return {at, 0, 0, fileOffset(out_.outPos + at), units_.current(), false, false, placed};
}

}  // namespace tolvek
