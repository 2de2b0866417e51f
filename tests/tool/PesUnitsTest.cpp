// PES unit accounting: what the length of a PES packet tells about the losses inside it.
#include <gtest/gtest.h>

#include <vector>

#include "timeline/pesunits.h"

namespace tolvek::test {
namespace {

// Both flags start false, so an exact loss in the tests can only come from close(). A packets
// value of 0 stands for a loss whose packet count isn't known.
HeldLoss lossIn(std::uint64_t unit, unsigned packets, std::size_t estimatedBytes) {
  return HeldLoss{0, estimatedBytes, packets, 0, unit, false, false};
}

// The losses together must account for declared minus received. With 1000 declared and 500
// received, 500 bytes are missing: the first loss keeps 184 and the last gets 500 - 184 = 316. One
// loss of 2 packets holds at most 368, so 500 missing can't fit and the estimate stays, not exact.
TEST(PesUnits, TheLengthSizesTheLossesInThePacket) {
  struct Case {
    const char* name;
    std::size_t declared;
    std::size_t received;
    std::vector<HeldLoss> losses;  // in the packet under way (unit 1), or another
    std::vector<std::size_t> sized;
    bool exact;
  };
  const Case cases[] = {
      {"one loss takes what is missing", 1000, 700, {lossIn(1, 2, 368)}, {300}, true},
      {"the first keeps its estimate, the last takes the rest",
       1000,
       500,
       {lossIn(1, 1, 184), lossIn(1, 2, 368)},
       {184, 316},
       true},
      {"a length asking for more than the packets held is damaged", 1000, 500, {lossIn(1, 2, 368)}, {368}, false},
      {"without a packet count any length fits", 4000, 500, {lossIn(1, 0, 0)}, {3500}, true},
      {"a loss in another packet is left alone", 1000, 700, {lossIn(0, 2, 368)}, {368}, false},
  };
  for (const Case& c : cases) {
    PesUnits units;
    // The first start() makes unit 1 current, which is why lossIn(1, ...) belongs to this packet
    // and lossIn(0, ...) to what came before it.
    units.start(c.declared);
    units.receive(c.received);
    std::vector<HeldLoss> losses = c.losses;
    units.close(losses);
    for (std::size_t i = 0; i < losses.size(); ++i) {
      EXPECT_EQ(losses[i].estimatedBytes, c.sized[i]) << c.name;
      EXPECT_EQ(losses[i].exact, c.exact) << c.name;
    }
  }
}

TEST(PesUnits, NothingIsSizedWithoutADeclaredLengthOrPastIt) {
  // With no length there is nothing to subtract from; with 100 declared and 150 received the
  // difference would fall below zero. Both must leave the estimate of 184 alone.
  for (const bool overrun : {false, true}) {
    PesUnits units;
    units.start(overrun ? std::optional<std::size_t>(100) : std::nullopt);
    units.receive(150);
    std::vector<HeldLoss> losses{lossIn(1, 1, 184)};
    units.close(losses);
    EXPECT_EQ(losses[0].estimatedBytes, 184u);
    EXPECT_FALSE(losses[0].exact);
  }
}

TEST(PesUnits, ALossTakesTheNextHeaderOnceThePacketIsWhole) {
  PesUnits units;
  units.start(300);
  units.receive(200);
  EXPECT_FALSE(units.lossTakesHeader(false));
  // At 200 of 300 bytes the packet is still open, so the argument decides; once 300 are in, false
  // gives true as well.
  EXPECT_TRUE(units.lossTakesHeader(true));
  units.receive(100);
  EXPECT_TRUE(units.lossTakesHeader(false));
  units.startUnknown();
  EXPECT_EQ(units.current(), 2u);
  // Without a declared length no number of bytes makes the packet whole.
  units.receive(5000);
  EXPECT_FALSE(units.lossTakesHeader(false));
}

TEST(PesUnits, StuffingPastTheDeclaredLength) {
  PesUnits units;
  units.start(10);
  units.receive(6);
  const std::uint8_t stuffed[] = {0xFF, 0xFF, 0x0B, 0x77, 1, 2, 3, 4};
  // 8 bytes where 4 are left: the first 4 run past the length, but only two are stuffing.
  EXPECT_EQ(units.stuffing(stuffed, sizeof stuffed), 0u);
  const std::uint8_t ff[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0B, 0x77};
  // 6 bytes where 4 are left: the 2 in excess are counted from the front, both 0xFF, and the last
  // 4 complete the packet. Asking doesn't use up the length; only receive() does.
  EXPECT_EQ(units.stuffing(ff, sizeof ff), 2u);
  EXPECT_EQ(units.stuffing(ff, 4), 0u);  // within the length: data
  units.receive(4);
  EXPECT_EQ(units.stuffing(ff, sizeof ff), 0u);  // a packet already whole: the next one's data
}

}  // namespace
}  // namespace tolvek::test
