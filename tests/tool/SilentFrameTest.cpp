// The silent frames: the reference vector and their CRCs everywhere (ffmpeg's verdict on them
// is among the oracle's tests).
#include <gtest/gtest.h>

#include <algorithm>

#include "Support.h"
#include "crc16.h"
#include "frame.h"
#include "silentframe.h"

namespace tolvek::test {
namespace {

TEST(SilentFrame, MatchesReferenceVector) {
  const Bytes f = buildSilentFrame({0, 20, 8, 0, 2, 0});
  const Bytes head = {0x0b, 0x77, 0xd2, 0xb4, 0x14, 0x40, 0x43, 0xe1, 0x00, 0xa1, 0xe0, 0x01, 0xff, 0x3a,
                      0xbe, 0x7c, 0xf9, 0xf1, 0xff, 0x3a, 0xbe, 0x7c, 0xf9, 0xf1, 0x97, 0xf0, 0x02, 0x04};
  ASSERT_EQ(f.size(), 768u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
  EXPECT_TRUE(std::all_of(f.begin() + static_cast<std::ptrdiff_t>(head.size()), f.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// A frame whose crc2 would come out as 0B 77, a syncword a scanner could lock onto two bytes
// before the next frame: crcrsv is flipped so that it does not, and both CRCs still check.
TEST(SilentFrame, SealingKeepsCrc2FromReadingAsASyncword) {
  Bytes f = buildSilentFrame({0, 20, 8, 0, 2, 0});
  const std::size_t size = f.size();
  const std::size_t boundary = crc1Boundary(size);
  bool found = false;
  for (unsigned word = 0; word < 0x10000 && !found; ++word) {
    f[size - 5] = static_cast<std::uint8_t>(word >> 8);
    f[size - 4] = static_cast<std::uint8_t>(word);
    found = crc16(0, f.data() + boundary, size - 2 - boundary) == 0x0B77;
  }
  ASSERT_TRUE(found);
  sealAc3Frame(f.data(), size);
  EXPECT_FALSE(f[size - 2] == 0x0B && f[size - 1] == 0x77);
  EXPECT_EQ(f[size - 3] & 1, 1) << "crcrsv";
  EXPECT_TRUE(frameCrcOk(f.data(), *parseHeader(f.data(), size)));
}

TEST(SilentFrame, EveryCombinationParsesBackWithBothCrcsRight) {
  for (unsigned fscod = 0; fscod < 3; ++fscod)
    for (unsigned acmod = 0; acmod < 8; ++acmod)
      for (unsigned lfeon = 0; lfeon < 2; ++lfeon)
        for (unsigned code = 0; code < 38; ++code) {
          const SilentFrameParams p{fscod, code, 8, 5, acmod, lfeon};
          const Bytes f = buildSilentFrame(p);
          const auto h = parseHeader(f.data(), f.size());
          ASSERT_TRUE(h);
          ASSERT_EQ(h->size, f.size());
          ASSERT_TRUE(frameCrcOk(f.data(), *h)) << fscod << " " << acmod << " " << lfeon << " " << code;
          ASSERT_EQ(h->acmod, acmod);
          ASSERT_EQ(h->lfeon, lfeon);
          ASSERT_EQ(h->bsmod, 5);
        }
}

// E-AC-3 at every layout, rate and block count, independent and dependent: each frame reads
// back with the parameters it was built from, its CRC right.
TEST(SilentEac3Frame, EveryCombinationReadsBackWithItsCrcRight) {
  for (unsigned strmtyp = 0; strmtyp < 3; ++strmtyp)
    for (unsigned fscod = 0; fscod < 4; ++fscod)
      for (unsigned blocks = 0; blocks < 4; ++blocks)
        for (unsigned acmod = 0; acmod < 8; ++acmod)
          for (unsigned lfeon = 0; lfeon < 2; ++lfeon) {
            SilentEac3Params p;
            p.strmtyp = strmtyp;
            p.substreamid = strmtyp == 1 ? 0 : 2;
            p.size = 400 + 2 * acmod;
            p.fscod = fscod;
            p.fscod2 = fscod == 3 ? blocks % 3 : 0;
            p.numblkscod = fscod == 3 ? 3 : blocks;
            p.acmod = acmod;
            p.lfeon = lfeon;
            if (strmtyp == 1 && lfeon) p.chanmap = 0x0201;
            const Bytes f = buildSilentEac3Frame(p);
            const std::string where = std::to_string(strmtyp) + "/" + std::to_string(fscod) + "/" +
                                      std::to_string(blocks) + "/" + std::to_string(acmod) + "/" +
                                      std::to_string(lfeon);
            ASSERT_EQ(f.size(), p.size) << where;
            const auto h = parseHeader(f.data(), f.size());
            ASSERT_TRUE(h) << where;
            EXPECT_TRUE(h->eac3);
            EXPECT_EQ(h->size, f.size());
            EXPECT_TRUE(frameCrcOk(f.data(), *h)) << where;
            EXPECT_TRUE(eac3ParamsOf(f.data(), f.size()) == p) << where;
          }
}

TEST(SilentEac3Frame, TooSmallForTheExponentsIsEmpty) {
  SilentEac3Params p;
  p.acmod = 7;
  p.lfeon = 1;
  p.size = 40;
  EXPECT_TRUE(buildSilentEac3Frame(p).empty());
  p.size = 128;
  EXPECT_FALSE(buildSilentEac3Frame(p).empty());
}

}  // namespace
}  // namespace tolvek::test
