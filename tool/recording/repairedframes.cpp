#include "recording/repairedframes.h"

#include "errors.h"

namespace tolvek {

std::int64_t ticksTo90k(std::int64_t ticks) {
  const std::int64_t scaled = ticks * 90000;
  const auto per = static_cast<std::int64_t>(kTicksPerSecond);
  return (scaled >= 0 ? scaled + per / 2 : scaled - per / 2) / per;
}

std::optional<std::int64_t> RepairedFrames::nextPts() {
  while (true) {
    if (!loaded_) load();
    if (unit_.empty()) return std::nullopt;
    const std::int64_t pts = timeAfter(ticksBefore_);
    if (!notBefore_ || 2 * (pts - *notBefore_) >= -duration()) return pts;
    pop();
  }
}

void RepairedFrames::pop() {
  ticksBefore_ += unitTicks_;
  loaded_ = false;
}

void RepairedFrames::restartAt(std::int64_t start) { start_ = start - (timeAfter(ticksBefore_) - start_); }

bool RepairedFrames::frameAt(std::uint64_t pos, FrameHeader& h) {
  std::uint8_t head[kHeaderBytes];
  if (file_.waitFor(pos + sizeof head) < pos + sizeof head) return false;
  if (file_.readAt(head, sizeof head, pos) < sizeof head) return false;
  const auto parsed = parseHeader(head, sizeof head);
  if (!parsed) throw IoError("a repaired stream could not be read back");
  h = *parsed;
  return true;
}

void RepairedFrames::load() {
  loaded_ = true;
  unit_.clear();
  FrameHeader h;
  if (!frameAt(pos_, h)) return;
  unitTicks_ = h.durationTicks();
  std::uint64_t end = pos_ + h.size;
  // The dependent substreams and further independent ones of the same unit.
  while (frameAt(end, h) && !h.startsUnit()) end += h.size;
  unit_.resize(end - pos_);
  if (file_.waitFor(end) < end || file_.readAt(unit_.data(), unit_.size(), pos_) < unit_.size())
    throw IoError("a repaired stream could not be read back");
  pos_ = end;
}

}  // namespace tolvek
