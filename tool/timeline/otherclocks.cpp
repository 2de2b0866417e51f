#include "otherclocks.h"

#include <cstdlib>

#include "clock.h"
#include "formats.h"

namespace tolvek {
namespace {

// Steps between pictures, or between PCRs, stay well below this; a jump is more.
constexpr std::int64_t kJump = static_cast<std::int64_t>(kPtsPerSecond);
// How closely the jumps of the other clocks must match the audio's.
constexpr std::int64_t kAlike = static_cast<std::int64_t>(kPtsPerSecond);

}  // namespace

std::int64_t OtherClocks::Clock::take(std::uint64_t value, std::uint64_t at) {
  const std::int64_t step = last ? Pts(value).since(Pts(*last)).count() : 0;
  if (step > kJump) {
    jumped = true;
    jump = step;
    jumpAt = at;
  }
  last = value;
  lastAt = at;
  return step;
}

OtherClocks::Verdict OtherClocks::Clock::jumpedAlike(std::int64_t by, std::uint64_t since,
                                                     std::uint64_t upTo) const {
  if (jumped && jumpAt > since && std::llabs(jump - by) < kAlike) return Verdict::Alike;
  return lastAt > upTo ? Verdict::NotAlike : Verdict::NotYet;
}

void OtherClocks::picture(std::uint64_t pts, std::uint64_t fileOffset) {
  const std::int64_t step = picture_.take(pts, fileOffset);
  // The step covers the pictures sent without a timestamp in between too.
  const std::int64_t each = step / (std::int64_t{unstamped_} + 1);
  if (each != 0 && std::llabs(each) < kJump && (pictureTime_ == 0 || std::llabs(each) < pictureTime_))
    pictureTime_ = std::llabs(each);
  afterLatest_ += unstamped_;
  unstamped_ = 0;
  // Pictures are sent in decoding order: the latest shown is the largest timestamp, until the
  // timestamps go back to another time base.
  if (!latest_ || Pts(pts).since(Pts(*latest_)).count() > 0 || step < -kJump) {
    latest_ = pts;
    afterLatest_ = 0;
  }
}

void OtherClocks::pcr(std::uint64_t base, std::uint64_t fileOffset) { pcr_.take(base, fileOffset); }

OtherClocks::Verdict OtherClocks::jumpedAlike(std::int64_t jump, std::uint64_t since, std::uint64_t upTo) const {
  const Verdict picture = picture_.jumpedAlike(jump, since, upTo);
  if (picture != Verdict::Alike || !pcr_.last) return picture;
  return pcr_.jumpedAlike(jump, since, upTo);
}

std::optional<std::uint64_t> OtherClocks::pictureEnd() const {
  if (!latest_) return std::nullopt;
  const std::uint64_t pictures = 1 + afterLatest_ + unstamped_;
  return (*latest_ + pictures * static_cast<std::uint64_t>(pictureTime_)) & (kPtsWrap - 1);
}

}  // namespace tolvek
