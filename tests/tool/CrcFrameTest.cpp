// CRC-16, the frame-size table and the header parser.
#include <gtest/gtest.h>

#include <random>

#include "Support.h"
#include "crc16.h"
#include "frame.h"

namespace tolvek::test {
namespace {

std::uint16_t bitwiseCrc(const Bytes& data) {
  unsigned crc = 0;
  for (std::uint8_t b : data) {
    crc ^= static_cast<unsigned>(b) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
    crc &= 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

TEST(Crc16, MatchesBitwiseReferenceForEveryLengthAndSplit) {
  std::mt19937 rng(7);
  // Past 128 bytes the folding path takes over, with a running CRC from the split.
  Bytes data(1300);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t len = 0; len <= data.size(); ++len) {
    const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
    ASSERT_EQ(crc16(0, part.data(), len), bitwiseCrc(part)) << "length " << len;
    const std::size_t half = len / 3;
    ASSERT_EQ(crc16(crc16(0, part.data(), half), part.data() + half, len - half), bitwiseCrc(part));
  }
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16(0, check.data(), check.size()), 0xFEE8);  // CRC-16/UMTS check value
}

TEST(Crc16, InversePowerUndoesShifts) {
  // x^n * x^-n = 1 for shifts the size of real frames.
  for (std::uint64_t n : {1u, 15u, 16u, 1000u, 8 * 3840u}) {
    std::uint16_t xn = 1;
    for (std::uint64_t i = 0; i < n; ++i) xn = crc16MulMod(xn, 2);
    EXPECT_EQ(crc16MulMod(xn, crc16InversePower(n)), 1) << n;
  }
}

// The remainders after each byte, and a CRC over any range from two of them: what the
// scanner judges overlapping candidates in junk by.
TEST(Crc16, RemaindersAfterEachByteGiveTheCrcOfAnyRange) {
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 151 + 7) >> 1);
  std::vector<std::uint16_t> rem(data.size() + 1);
  rem[0] = 0x1234;
  crc16Each(rem[0], data.data(), data.size(), rem.data() + 1);
  for (std::size_t len = 0; len <= data.size(); ++len) ASSERT_EQ(rem[len], crc16(0x1234, data.data(), len)) << len;
  for (std::size_t from : {0u, 1u, 2u, 77u}) {
    for (std::size_t to : {from, from + 1, from + 5, std::size_t{299}}) {
      std::uint16_t power = 1;
      for (std::size_t i = from; i < to; ++i) power = crc16MulMod(power, 0x0100);
      EXPECT_EQ(rem[to] ^ crc16MulMod(rem[from], power), crc16(0, data.data() + from, to - from))
          << from << " " << to;
    }
  }
}

TEST(Crc16, ProductMatchesShiftAndAdd) {
  const auto slow = [](std::uint16_t a, std::uint16_t b) {
    std::uint32_t r = 0;
    for (int i = 15; i >= 0; --i) {
      r <<= 1;
      if (r & 0x10000) r ^= 0x18005;
      if ((b >> i) & 1) r ^= a;
    }
    return static_cast<std::uint16_t>(r);
  };
  for (unsigned a = 0; a < 0x10000; a += 251) {
    for (unsigned b = 0; b < 0x10000; b += 4093) {
      ASSERT_EQ(crc16MulMod(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)),
                slow(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)))
          << a << " " << b;
    }
  }
}

TEST(FrameSize, TableCorners) {
  struct Row {
    unsigned fscod, frmsizecod, bytes;
  };
  for (const Row& r : {Row{0, 0, 128}, Row{1, 0, 138}, Row{2, 0, 192}, Row{1, 1, 140}, Row{0, 37, 2560},
                       Row{1, 37, 2788}, Row{2, 37, 3840}, Row{0, 20, 768}, Row{3, 0, 0}, Row{0, 38, 0}}) {
    EXPECT_EQ(ac3FrameBytes(r.fscod, r.frmsizecod), r.bytes) << r.fscod << "/" << r.frmsizecod;
  }
}

TEST(Header, RejectsInvalidFields) {
  Bytes f = makeFrame({0, 20, 8, 0, 2, 0}, 1);
  ASSERT_TRUE(parseHeader(f.data(), f.size()));
  auto broken = [&](std::size_t at, std::uint8_t value) {
    Bytes g = f;
    g[at] = value;
    return !parseHeader(g.data(), g.size());
  };
  EXPECT_TRUE(broken(4, 0xC0 | 20));  // fscod 3
  EXPECT_TRUE(broken(4, 38));         // frmsizecod 38
  EXPECT_TRUE(broken(5, 17 << 3));    // bsid 17
  EXPECT_TRUE(broken(1, 0x78));       // no syncword
  EXPECT_FALSE(parseHeader(f.data(), kHeaderBytes - 1));
}

// A frame start cut off after its sync word, with zeros standing in for the lost data, has
// a valid header (mono 1+1, 32 kb/s) and CRCs of zero.
TEST(Header, ZerosAfterSyncWordAreNoFrame) {
  Bytes zeros(128, 0);
  zeros[0] = 0x0B;
  zeros[1] = 0x77;
  const auto h = parseHeader(zeros.data(), zeros.size());
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size, zeros.size());
  EXPECT_FALSE(frameCrcOk(zeros.data(), *h));
  const Bytes real = makeFrame({0, 0, 8, 0, 0, 0}, 1);
  EXPECT_TRUE(frameCrcOk(real.data(), *parseHeader(real.data(), real.size())));
}

TEST(Header, ReadsLayoutAndRate) {
  const auto h = parseHeader(makeFrame({1, 21, 6, 3, 7, 1}, 2).data(), 64);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->eac3);
  EXPECT_EQ(h->sampleRate, 44100u);
  EXPECT_EQ(h->size, 836u);
  EXPECT_EQ(h->bsmod, 3);
  EXPECT_EQ(h->acmod, 7);
  EXPECT_EQ(h->lfeon, 1);
  const Bytes e = makeEac3Frame(0, 6, 1, 1024, 3);
  const auto he = parseHeader(e.data(), e.size());
  ASSERT_TRUE(he);
  EXPECT_TRUE(he->eac3);
  EXPECT_EQ(he->size, 1024u);
  EXPECT_EQ(he->acmod, 6);
  EXPECT_TRUE(frameCrcOk(e.data(), *he));
}

}  // namespace
}  // namespace tolvek::test
