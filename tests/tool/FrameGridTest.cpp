// The frame grid: what it learns from a frame, and where it puts the next frame start when
// headers and syncwords are damaged.
#include <gtest/gtest.h>

#include "Support.h"
#include "frame.h"
#include "timeline/framegrid.h"

namespace tolvek::test {
namespace {

constexpr SilentFrameParams k48k192{0, 20, 8, 0, 2, 0};  // 768-byte frames
constexpr SilentFrameParams k44k192{1, 20, 8, 0, 2, 0};  // 835 bytes, 836 with the padding word

Bytes frames48k(unsigned count) {
  std::vector<Bytes> parts;
  for (unsigned i = 0; i < count; ++i) parts.push_back(makeFrame(k48k192, i));
  return concat(parts);
}

std::optional<std::size_t> nextStart(const FrameGrid& grid, const Bytes& data, std::size_t i) {
  return grid.nextFrameStart(JoinedBytes{data, nullptr, 0}, i);
}

TEST(FrameGrid, LearnsSizeAndDurationOfEvenFrames) {
  const Bytes frame = makeFrame(k48k192, 1);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
  EXPECT_EQ(grid.frameBytes(), 768u);
  EXPECT_EQ(grid.frameTicks(), 1536 * kTicksPerSecond / 48000);
  EXPECT_TRUE(grid.evenFrames());
  EXPECT_EQ(grid.meanFrameBytes(), 768.0);
  EXPECT_EQ(grid.bytesToTicks(3 * 768), grid.frameDuration() * 3);
}

TEST(FrameGrid, FramesAt44kAverageTheirPaddingWord) {
  const Bytes frame = makeFrame(k44k192, 1);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
  EXPECT_FALSE(grid.evenFrames());
  // 640 x 192 kb/s / 147 bytes: the padding word in some frames and not in others.
  EXPECT_DOUBLE_EQ(grid.meanFrameBytes(), 640.0 * 192 / 147);
}

// E-AC-3 at 44.1 kHz, 192 kb/s, as encoders write it: 836 bytes a frame, one in twenty-three
// a word shorter. A frame of either size is the same stream, and the mean is the bit rate's,
// whichever size was learnt, so that a gap after hundreds of frames is still counted right.
TEST(FrameGrid, Eac3At44kAveragesFramesAWordApart) {
  const double mean = 192000.0 * 1536 / 44100 / 8;
  for (const std::size_t learnt : {834u, 836u}) {
    SCOPED_TRACE(learnt);
    const Bytes frame = makeEac3Frame(1, 2, 0, learnt, 1);
    FrameGrid grid;
    ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
    EXPECT_FALSE(grid.evenFrames());
    EXPECT_NEAR(grid.meanFrameBytes(), mean, 1e-9);
    const Bytes other = makeEac3Frame(1, 2, 0, learnt == 834 ? 836 : 834, 2);
    EXPECT_TRUE(grid.fits(*parseHeader(other.data(), other.size())));
    const Bytes apart = makeEac3Frame(1, 2, 0, learnt + 4, 3);
    EXPECT_FALSE(grid.fits(*parseHeader(apart.data(), apart.size())));
    const Bytes stream = concat({other, frame});
    EXPECT_EQ(nextStart(grid, stream, 0), other.size());
    EXPECT_EQ(grid.bytesToTicks(std::llround(300 * mean)).roundedFrames(grid.frameDuration()), 300);
  }
  // At 48 kHz a frame of another size is another stream.
  const Bytes frame = makeEac3Frame(0, 2, 0, 768, 1);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
  const Bytes other = makeEac3Frame(0, 2, 0, 770, 2);
  EXPECT_FALSE(grid.fits(*parseHeader(other.data(), other.size())));
}

TEST(FrameGrid, DependentSubstreamsBelongToTheFrame) {
  const Bytes unit = concat({makeEac3Frame(0, 2, 0, 512, 1), makeEac3Frame(0, 2, 0, 256, 2, 1)});
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(unit.data(), unit.size()));
  EXPECT_EQ(grid.frameBytes(), 768u);
}

TEST(FrameGrid, NoFrameIsNotLearned) {
  const Bytes junk(100, 0x55);
  FrameGrid grid;
  EXPECT_FALSE(grid.learn(junk.data(), junk.size()));
}

TEST(FrameGrid, AHeaderClaimingAnotherRateChangesNothingUnlessTheBytesBearItOut) {
  const Bytes first = makeFrame(k48k192, 1);
  Bytes hit = makeFrame(k48k192, 2);
  hit[4] = static_cast<std::uint8_t>((hit[4] & 0xC0) | 30);  // frmsizecod 30: 1792-byte frames
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(first.data(), first.size()));
  EXPECT_TRUE(grid.learn(hit.data(), hit.size()));
  EXPECT_EQ(grid.frameBytes(), 768u);
  // A frame of the new rate whose CRCs check is a change of stream.
  const Bytes changed = makeFrame(SilentFrameParams{0, 30, 8, 0, 2, 0}, 3);
  ASSERT_TRUE(grid.learn(changed.data(), changed.size()));
  EXPECT_EQ(grid.frameBytes(), 1792u);
}

TEST(FrameGrid, NextFrameStartFollowsDamage) {
  const Bytes intact = frames48k(3);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(intact.data(), intact.size()));
  struct Case {
    const char* name;
    std::size_t at;  // the byte damaged in the second frame
    std::uint8_t value;
    std::optional<std::size_t> next;  // from the second frame's start
  };
  const Case cases[] = {
      {"intact", 0, 0x0B, 2 * 768},
      {"syncword hit, the next frame where the size says", 0, 0x0A, 2 * 768},
      {"size code hit", 4, 0x3F, 2 * 768},
  };
  for (const Case& c : cases) {
    Bytes data = intact;
    data[768 + c.at] = c.value;
    EXPECT_EQ(nextStart(grid, data, 768), c.next) << c.name;
  }
}

TEST(FrameGrid, NoFrameWhereNeitherTheSyncwordNorTheNextFrameIsThere) {
  Bytes data = frames48k(3);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(data.data(), data.size()));
  data[768] = 0;
  data[2 * 768] = 0;
  EXPECT_EQ(nextStart(grid, data, 768), FrameGrid::kNoFrame);
}

TEST(FrameGrid, WaitsUntilTheBytesTell) {
  const Bytes data = frames48k(2);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(data.data(), data.size()));
  EXPECT_EQ(nextStart(grid, Bytes(data.begin(), data.begin() + 4), 0), std::nullopt);
  // A damaged syncword: only the next frame's start can tell, and it is not here yet.
  Bytes cut(data.begin(), data.begin() + 769);
  cut[0] = 0;
  EXPECT_EQ(nextStart(grid, cut, 0), std::nullopt);
}

TEST(FrameGrid, ReadsAcrossHeldBytesAndTheNextPayload) {
  const Bytes data = frames48k(2);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(data.data(), data.size()));
  const Bytes held(data.begin(), data.begin() + 3);
  EXPECT_EQ(grid.nextFrameStart(JoinedBytes{held, data.data() + 3, data.size() - 3}, 0), 768u);
}

TEST(FrameGrid, WholeFramesWithinAnEighth) {
  const Bytes frame = makeFrame(k48k192, 1);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
  const std::int64_t f = grid.frameDuration().count();
  EXPECT_TRUE(grid.wholeFrames(Ticks(3 * f)));
  EXPECT_TRUE(grid.wholeFrames(Ticks(3 * f + f / 10)));
  EXPECT_TRUE(grid.wholeFrames(Ticks(3 * f - f / 10)));
  EXPECT_FALSE(grid.wholeFrames(Ticks(3 * f + f / 2)));
  EXPECT_FALSE(grid.wholeFrames(Ticks(3 * f + f / 7)));
}

TEST(FrameGrid, ZerosPutTheFirstFrameAfterALossOnTheGrid) {
  const Bytes frame = makeFrame(k48k192, 1);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
  // After the loss at 1000, 100 bytes of a broken frame, then a frame: it lands at 1100 plus
  // the zeros, which must make it a multiple of 768 from the anchor at 0.
  const Bytes after = concat({Bytes(100, 0), frame});
  struct Case {
    std::size_t estimated;
    std::size_t zeros;
  };
  for (const Case c : {Case{0, 436}, Case{500, 436}, Case{1300, 436 + 768}, Case{2000, 436 + 2 * 768}}) {
    EXPECT_EQ(grid.zerosToGrid(c.estimated, after.data(), after.size(), 1000, 0), c.zeros) << c.estimated;
  }
  // No frame to land: the estimate stands.
  EXPECT_EQ(grid.zerosToGrid(500, after.data(), 100, 1000, 0), 500u);
  // A syncword in the broken frame's mantissas, with a header of another rate, is not the
  // frame the stream goes on with.
  Bytes falseSync = after;
  const std::uint8_t header[] = {0x0B, 0x77, 0xB4, 0xB6, 0x89, 0x13};  // 32 kHz, as found in an encode
  std::copy(std::begin(header), std::end(header), falseSync.begin() + 40);
  EXPECT_EQ(grid.zerosToGrid(184, falseSync.data(), falseSync.size(), 1000, 0), 436u);
}

// Frames of two sizes: a loss of 100 bytes from byte 600 of an 836-byte frame after an
// 834-byte one, the next frame after it. The header of the frame it cut says how long it was.
TEST(FrameGrid, ZerosEndTheFrameTheLossCut) {
  const Bytes a = makeFrame(k44k192, 1);
  const Bytes b = makeFrame({1, 21, 8, 0, 2, 0}, 2);
  const Bytes c = makeFrame(k44k192, 3);
  ASSERT_EQ(b.size(), 836u);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(a.data(), a.size()));
  const Bytes after = concat({Bytes(b.begin() + 700, b.end()), c});
  Bytes falseSync = a;
  std::copy(a.begin(), a.begin() + 6, falseSync.begin() + 300);
  struct Case {
    const char* name;
    Bytes before;
    std::size_t avail;  // of after
    std::size_t estimated;
    std::size_t zeros;
  };
  const Case cases[] = {
      {"a packet's worth estimated", concat({a, Bytes(b.begin(), b.begin() + 600)}), after.size(), 184, 100},
      {"a syncword of the stream in a frame's mantissas", concat({falseSync, Bytes(b.begin(), b.begin() + 600)}),
       after.size(), 184, 100},
      {"the cut frame's header alone", Bytes(b.begin(), b.begin() + 600), after.size(), 184, 100},
      {"more than a frame more estimated: frames lost whole", concat({a, Bytes(b.begin(), b.begin() + 600)}),
       after.size(), 184 + 836, 184 + 836},
      {"more lost than estimated", concat({a, Bytes(b.begin(), b.begin() + 600)}), after.size(), 60, 60},
      {"no frame after the loss", concat({a, Bytes(b.begin(), b.begin() + 600)}), 136, 184, 184},
      {"no header before it", Bytes(b.begin() + 10, b.begin() + 600), after.size(), 184, 184},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(grid.zerosToFrameEnd(k.estimated, k.before.data(), k.before.size(), after.data(), k.avail), k.zeros)
        << k.name;
  }
}

TEST(FrameGrid, FramesOfTwoSizesPutNoGridUnderALoss) {
  const Bytes frame = makeFrame(k44k192, 1);
  FrameGrid grid;
  ASSERT_TRUE(grid.learn(frame.data(), frame.size()));
  EXPECT_EQ(grid.zerosToGrid(500, frame.data(), frame.size(), 1000, 0), 500u);
}

}  // namespace
}  // namespace tolvek::test
