#include "unitpattern.h"

namespace tolvek {
namespace {

// A unit holds at most eight programs of up to nine frames each; a stream that never starts a
// unit must not make one grow without end.
constexpr std::size_t kMaxUnitFrames = 72;

}  // namespace

void UnitPattern::note(unsigned kind, const FrameHeader& h) {
  if (building_.size() == kMaxUnitFrames) building_.clear();
  if (h.startsUnit()) {
    if (!building_.empty() && building_.front().header.startsUnit()) pattern_.swap(building_);
    building_.clear();
  }
  Slot& slot = building_.emplace_back();
  slot.kind = kind;
  slot.header = h;
}

std::size_t UnitPattern::slotAfter(unsigned kind) const {
  const auto& u = unit();
  for (std::size_t i = u.size(); i-- > 0;) {
    if (u[i].kind == kind) return (i + 1) % u.size();
  }
  return 0;
}

std::size_t UnitPattern::stepsTo(std::size_t from, unsigned kind) const {
  const auto& u = unit();
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[(from + i) % u.size()].kind == kind) return i;
  }
  return 0;
}

}  // namespace tolvek
