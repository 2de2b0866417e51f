// The held stretch: pieces of held data keep their file offsets through what is passed on and
// what is cut, and a loss is placed where the data broke off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support.h"
#include "timeline/heldstretch.h"

namespace tolvek::test {
namespace {

struct Piece {
  std::string bytes;
  std::uint64_t fileOffset;
  bool operator==(const Piece& o) const { return bytes == o.bytes && fileOffset == o.fileOffset; }
};

// An empty text goes through as length 0, which the stepwise test below relies on.
void append(HeldStretch& held, const std::string& text, std::uint64_t fileOffset) {
  held.append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), fileOffset);
}

std::string text(const HeldStretch& held) { return std::string(held.bytes().begin(), held.bytes().end()); }

// The front handed on and let go in one step, as the release does with a stretch at a time.
void takeFront(HeldStretch& held, std::size_t upTo, const HeldStretch::Sink& sink) {
  held.handOn(0, upTo, sink);
  held.dropFront(upTo);
}

TEST(HeldStretch, TakingTheFrontHandsOnPiecesWithTheirOffsets) {
  HeldStretch held;
  append(held, "abc", 100);
  append(held, "defg", 500);
  held.losses().push_back(HeldLoss{5, 0, 1, 503});
  std::vector<Piece> out;
  takeFront(held, 4, [&out](const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
    out.push_back({std::string(p, p + n), fileOffset});
  });
  EXPECT_EQ(out, (std::vector<Piece>{{"abc", 100}, {"d", 500}}));
  EXPECT_EQ(text(held), "efg");
  ASSERT_EQ(held.pieces().size(), 1u);
  EXPECT_EQ(held.pieces()[0].at, 0u);
  EXPECT_EQ(held.pieces()[0].fileOffset, 501u);
  EXPECT_EQ(held.losses()[0].at, 1u);
}

// Ranges handed on one after another, then one drop, give what taking the front in steps gives.
TEST(HeldStretch, HandingOnRangesThenDroppingTheFrontMatchesTakingItInSteps) {
  const auto fill = [](HeldStretch& held) {
    append(held, "abc", 100);
    append(held, "", 300);
    append(held, "defg", 500);
    append(held, "hi", 900);
    held.losses().push_back(HeldLoss{8, 0, 1, 901});
  };
  const std::size_t steps[] = {2, 3, 6, 6, 8};
  HeldStretch stepwise;
  HeldStretch ranges;
  fill(stepwise);
  fill(ranges);
  std::vector<Piece> expected;
  std::vector<Piece> out;
  const auto into = [](std::vector<Piece>& pieces) {
    return [&pieces](const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
      pieces.push_back({std::string(p, p + n), fileOffset});
    };
  };
  std::size_t done = 0;
  for (const std::size_t step : steps) {
    takeFront(stepwise, step - done, into(expected));
    ranges.handOn(done, step, into(out));
    done = step;
  }
  ranges.dropFront(done);
  EXPECT_EQ(out, (std::vector<Piece>{{"ab", 100}, {"c", 102}, {"def", 500}, {"g", 503}, {"h", 900}}));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(text(ranges), text(stepwise));
  ASSERT_EQ(ranges.pieces().size(), stepwise.pieces().size());
  for (std::size_t k = 0; k < ranges.pieces().size(); ++k) {
    EXPECT_EQ(ranges.pieces()[k].at, stepwise.pieces()[k].at);
    EXPECT_EQ(ranges.pieces()[k].fileOffset, stepwise.pieces()[k].fileOffset);
  }
  EXPECT_EQ(ranges.losses()[0].at, 0u);
  EXPECT_EQ(stepwise.losses()[0].at, 0u);
}

TEST(HeldStretch, CuttingRepeatedDataKeepsTheOffsetsOfWhatIsLeft) {
  HeldStretch held;
  append(held, "abcd", 100);
  append(held, "efgh", 200);
  append(held, "ijkl", 300);
  std::vector<HeldLoss> later{HeldLoss{3, 0, 0, 0}, HeldLoss{10, 0, 0, 0}};
  EXPECT_EQ(held.cut(2, 4, later), 4u);
  EXPECT_EQ(text(held), "abghijkl");
  ASSERT_EQ(held.pieces().size(), 3u);
  // The piece the cut ran into now starts where the cut ended.
  EXPECT_EQ(held.pieces()[1].at, 2u);
  EXPECT_EQ(held.pieces()[1].fileOffset, 202u);
  EXPECT_EQ(held.pieces()[2].at, 4u);
  EXPECT_EQ(held.pieces()[2].fileOffset, 300u);
  EXPECT_EQ(later[0].at, 2u);
  EXPECT_EQ(later[1].at, 6u);
  // No more is cut than is held.
  EXPECT_EQ(held.cut(6, 100, later), 2u);
  EXPECT_EQ(text(held), "abghij");
}

TEST(HeldStretch, ALossIsPlacedWhereTheDataBrokeOff) {
  const SilentFrameParams params{0, 20, 8, 0, 2, 0};  // 768-byte frames
  const Bytes f0 = makeFrame(params, 1);
  const Bytes f1 = makeFrame(params, 2);
  const Bytes f2 = makeFrame(params, 3);
  const Bytes cutShort(f1.begin(), f1.begin() + 500);
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    std::size_t at;
  };
  const Bytes junk(100, 0);
  const Case cases[] = {
      {"where the next frame starts", {f0, cutShort, f2}, 768 + 500},
      {"at the end of the piece before the next frame start", {f0, cutShort, concat({junk, f2})}, 768 + 500},
      {"at the next frame start when no piece ends before it", {concat({f0, cutShort, junk, f2})}, 768 + 600},
  };
  for (const Case& c : cases) {
    HeldStretch held;
    std::uint64_t offset = 1000;
    for (const Bytes& piece : c.pieces) {
      // Offsets jump by 10000, more than any piece is long, so neighbouring pieces never join up
      // in the file.
      held.append(piece.data(), piece.size(), offset);
      offset += 10000;
    }
    EXPECT_EQ(held.lossPoint(0, 768), c.at) << c.name;
  }
}

}  // namespace
}  // namespace tolvek::test
