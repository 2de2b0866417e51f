/*
 * Stateless integer arithmetic that turns wrapping timestamps into signed distances and tick
 * counts.
 */
#include "clock.h"

#include "formats.h"
#include "frame.h"

namespace tolvek {

std::int64_t ptsDelta(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t d = (to - from) & (kPtsWrap - 1);
  // More than half the wrap counts as backwards: from 0 to 2^33 - 1 gives -1.
  return d > kPtsWrap / 2 ? static_cast<std::int64_t>(d) - static_cast<std::int64_t>(kPtsWrap)
                          : static_cast<std::int64_t>(d);
}

std::int64_t ptsToTicks(std::int64_t pts) {
  return pts * static_cast<std::int64_t>(kTicksPerSecond) / static_cast<std::int64_t>(kPtsPerSecond);
}

// Needs b positive; -7 / 2 becomes (-7 - 1) / 2 = -4.
std::int64_t roundedDivision(std::int64_t a, std::int64_t b) { return (a >= 0 ? a + b / 2 : a - b / 2) / b; }

}  // namespace tolvek
