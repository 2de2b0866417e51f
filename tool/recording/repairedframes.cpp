/*
 * Turns the growing scratch file into timed units. nextPts loads a unit if none is pending and
 * gives its time, unit() then holds its bytes, and pop moves the clock past it. Reads wait for the
 * repairing thread, so a unit is complete only once the next one's header, or the file's end, is
 * there.
 */
#include "recording/repairedframes.h"

#include <algorithm>

#include "errors.h"

namespace tolvek {
namespace {

// About a second of 5.1 AC-3 at 448 kb/s; a unit longer than that is read whole all the same.
constexpr std::size_t kReadBytes = 64u << 10;

}  // namespace

std::int64_t ticksTo90k(std::int64_t ticks) {
  const std::int64_t scaled = ticks * 90000;
  const auto per = static_cast<std::int64_t>(kTicksPerSecond);
  // Division truncates towards zero, so the half added takes the sign of the value.
  return (scaled >= 0 ? scaled + per / 2 : scaled - per / 2) / per;
}

std::optional<std::int64_t> RepairedFrames::nextPts() {
  while (true) {
    if (!loaded_) load();
    if (unit_.empty()) return std::nullopt;
    const std::int64_t pts = timeAfter(ticksBefore_);
    // Doubling avoids halving an odd duration: with 2880, a frame 1440 early stays and one 1441
    // early goes.
    if (!notBefore_ || 2 * (pts - *notBefore_) >= -duration()) return pts;
    pop();
  }
}

// Needs a unit loaded by nextPts; a second call without it would count the same duration twice.
void RepairedFrames::pop() {
  ticksBefore_ += unitTicks_;
  loaded_ = false;
}

// Only the origin shifts: with start_ 1000 and 2880 elapsed, restarting at 9000 makes start_ 6120.
void RepairedFrames::restartAt(std::int64_t start) { start_ = start - (timeAfter(ticksBefore_) - start_); }

const std::uint8_t* RepairedFrames::bytesAt(std::uint64_t pos, std::size_t len) {
  if (pos >= readFrom_ && pos - readFrom_ + len <= read_.size()) return &read_[pos - readFrom_];
  const std::uint64_t there = file_.waitFor(pos + len);
  if (there < pos + len) return nullptr;
  read_.clear();
  read_.resize(
      static_cast<std::size_t>(std::max<std::uint64_t>(len, std::min<std::uint64_t>(kReadBytes, there - pos))));
  if (file_.readAt(read_.data(), read_.size(), pos) < read_.size()) {
    read_.clear();
    return nullptr;
  }
  readFrom_ = pos;
  return read_.data();
}

bool RepairedFrames::frameAt(std::uint64_t pos, FrameHeader& h) {
  const std::uint8_t* head = bytesAt(pos, kHeaderBytes);
  if (!head) return false;
  const auto parsed = parseHeader(head, kHeaderBytes);
  if (!parsed) throw IoError("a repaired stream could not be read back");
  h = *parsed;
  return true;
}

void RepairedFrames::load() {
  loaded_ = true;
  unit_.clear();
  FrameHeader h;
  // The empty unit left here is what nextPts takes for the end.
  if (!frameAt(pos_, h)) return;
  unitTicks_ = h.durationTicks();
  std::uint64_t end = pos_ + h.size;
  // The dependent substreams and further independent ones of the same unit.
  while (frameAt(end, h) && !h.startsUnit()) end += h.size;
  // Looking for the next header may have refilled read_ further on, so the unit is fetched again,
  // whole.
  const std::uint8_t* bytes = bytesAt(pos_, static_cast<std::size_t>(end - pos_));
  if (!bytes) throw IoError("a repaired stream could not be read back");
  unit_.assign(bytes, bytes + (end - pos_));
  pos_ = end;
}

}  // namespace tolvek
