// The timeline's clocks: 33-bit PES timestamps against the ticks frames are counted in.
#include <gtest/gtest.h>

#include "formats.h"
#include "frame.h"
#include "timeline/clock.h"

namespace tolvek::test {
namespace {

// Pins the signed arithmetic of the timeline: the shorter way between two wrapping timestamps,
// their conversion to ticks, and the rounding of divisions.
TEST(TimelineClock, PtsDeltaRunsOnAcrossTheWrap) {
  const std::int64_t wrap = static_cast<std::int64_t>(kPtsWrap);
  struct Case {
    std::uint64_t from, to;
    std::int64_t delta;
  };
  // A step of exactly half the wrap counts as forward; one more turns negative, as wrap / 2 + 1 -
  // wrap is -(wrap / 2) + 1.
  const Case cases[] = {
      {1000, 4000, 3000},      {4000, 1000, -3000},         {kPtsWrap - 10, 5, 15},
      {5, kPtsWrap - 10, -15}, {0, kPtsWrap / 2, wrap / 2}, {0, kPtsWrap / 2 + 1, -(wrap / 2) + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ptsDelta(c.from, c.to), c.delta) << c.from << " to " << c.to;
}

TEST(TimelineClock, PtsToTicks) {
  EXPECT_EQ(ptsToTicks(90000), static_cast<std::int64_t>(kTicksPerSecond));
  // 2880 / 90000 s is 32 ms, the time 1536 samples take at 48 kHz.
  EXPECT_EQ(ptsToTicks(2880), static_cast<std::int64_t>(1536 * kTicksPerSecond / 48000));
  EXPECT_EQ(ptsToTicks(-90000), -static_cast<std::int64_t>(kTicksPerSecond));
}

TEST(TimelineClock, RoundedDivisionRoundsHalvesAwayFromZero) {
  EXPECT_EQ(roundedDivision(5, 2), 3);
  // -2.5 goes to -3, where plain integer division would give -2.
  EXPECT_EQ(roundedDivision(-5, 2), -3);
  EXPECT_EQ(roundedDivision(4, 3), 1);
  EXPECT_EQ(roundedDivision(-4, 3), -1);
  EXPECT_EQ(roundedDivision(0, 7), 0);
}

}  // namespace
}  // namespace tolvek::test
