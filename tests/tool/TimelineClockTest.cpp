// The timeline's clocks: 33-bit PES timestamps, the 90 kHz clock and the ticks frames are counted in.
#include <gtest/gtest.h>

#include "formats.h"
#include "frame.h"
#include "timeline/clock.h"

namespace tolvek::test {
namespace {

TEST(TimelineClock, PtsDeltaRunsOnAcrossTheWrap) {
  const std::int64_t wrap = static_cast<std::int64_t>(kPtsWrap);
  struct Case {
    std::uint64_t from, to;
    std::int64_t delta;
  };
  // The delta is the shorter way round the wrap: from kPtsWrap - 10 to 5 is 10 + 5 = 15. Exactly
  // half the wrap counts as forward; one more turns negative, as kPtsWrap / 2 + 1 - kPtsWrap.
  const Case cases[] = {
      {1000, 4000, 3000},      {4000, 1000, -3000},         {kPtsWrap - 10, 5, 15},
      {5, kPtsWrap - 10, -15}, {0, kPtsWrap / 2, wrap / 2}, {0, kPtsWrap / 2 + 1, -(wrap / 2) + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Pts(c.to).since(Pts(c.from)).count(), c.delta) << c.from << " to " << c.to;
}

TEST(TimelineClock, NinetyKilohertzToTicksAndBack) {
  EXPECT_EQ(Ticks90k(90000).ticks(), Ticks::seconds(1));
  // One frame of 1536 samples at 48 kHz lasts 32 ms, which is 2880 at 90 kHz.
  EXPECT_EQ(Ticks90k(2880).ticks(), Ticks::of(1536 * kTicksPerSecond / 48000));
  EXPECT_EQ(Ticks90k(-90000).ticks(), -Ticks::seconds(1));
  EXPECT_EQ(Ticks::seconds(8).at90k().count(), 8 * 90000);
  // One tick short of a whole 90 kHz step gives 0: the remainder is dropped, not rounded up.
  EXPECT_EQ(Ticks::of(kTicksPerSecond / 90000 - 1).at90k().count(), 0);
}

TEST(TimelineClock, RoundedFramesRoundHalvesAwayFromZero) {
  // 5 / 2 is 2.5, a tie, so it goes to 3, and its negative to -3; 4 / 3 is below the half and goes
  // to 1.
  EXPECT_EQ(Ticks(5).roundedFrames(Ticks(2)), 3);
  EXPECT_EQ(Ticks(-5).roundedFrames(Ticks(2)), -3);
  EXPECT_EQ(Ticks(4).roundedFrames(Ticks(3)), 1);
  EXPECT_EQ(Ticks(-4).roundedFrames(Ticks(3)), -1);
  EXPECT_EQ(Ticks(0).roundedFrames(Ticks(7)), 0);
}

}  // namespace
}  // namespace tolvek::test
