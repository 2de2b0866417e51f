// The block walker on frames whose syntax is known bit for bit (the silent frames), and the
// repair of frames damaged after their blocks. Real encodes are the oracle's.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "BlockFrames.h"
#include "Mux.h"
#include "Pipeline.h"
#include "Support.h"
#include "audioblocks.h"
#include "frame.h"

namespace tolvek::test {
namespace {

struct Layout {
  const char* name;
  SilentFrameParams params;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// Every branch of the syntax that depends on the layout: dual mono's second program, the mix
// levels, stereo's rematrixing, the LFE channel; a small frame and a 44.1 kHz one.
const Layout kLayouts[] = {{"DualMono", {0, 8, 8, 0, 0, 0}},        {"Mono", {0, 8, 8, 0, 1, 0}},
                           {"Stereo", {0, 20, 8, 0, 2, 0}},         {"ThreeZero", {0, 24, 8, 0, 3, 0}},
                           {"TwoOne", {0, 24, 8, 0, 4, 1}},         {"ThreeOne", {1, 25, 8, 0, 5, 0}},
                           {"Quad", {2, 24, 8, 0, 6, 1}},           {"Surround", {0, 30, 8, 0, 7, 1}},
                           {"SurroundSmallest", {0, 0, 8, 0, 7, 1}}};

class BlockWalkOnSilentFrames : public ::testing::TestWithParam<Layout> {};

// The silent frame's blocks: block 0 carries exponents and allocation, blocks 1 to 5 reuse
// them, so each later block is as long as the next and all end long before the 5/8 point.
TEST_P(BlockWalkOnSilentFrames, FindsSixBlocksAndStopsAtTheLimit) {
  const Bytes f = buildSilentFrame(GetParam().params);
  const BlockWalk walk = walkAudioBlocks(f.data(), f.size(), 8 * f.size());
  ASSERT_EQ(walk.blocks, kAc3Blocks);
  for (unsigned b = 2; b < kAc3Blocks; ++b)
    EXPECT_EQ(walk.ends[b] - walk.ends[b - 1], walk.ends[1] - walk.ends[0]);
  EXPECT_GT(walk.ends[0] - 40, walk.ends[1] - walk.ends[0]);
  EXPECT_LE(walk.ends[5], 8 * crc1Boundary(f.size()));
  // A block counts only when all of it lies within the bits allowed.
  for (unsigned b = 0; b < kAc3Blocks; ++b) {
    EXPECT_EQ(walkAudioBlocks(f.data(), f.size(), walk.ends[b]).blocks, b + 1);
    EXPECT_EQ(walkAudioBlocks(f.data(), f.size(), walk.ends[b] - 1).blocks, b);
  }
}

// Rebuilt from its first blocks, the silent frame is the silent frame again: its silent blocks
// are the shortest a block can be, which the rebuilt blocks must not exceed.
TEST_P(BlockWalkOnSilentFrames, KeepingBlocksGivesAFrameThatWalksAndChecks) {
  const Bytes f = buildSilentFrame(GetParam().params);
  const auto h = parseHeader(f.data(), f.size());
  ASSERT_TRUE(h);
  const BlockWalk walk = walkAudioBlocks(f.data(), f.size(), 8 * f.size());
  for (unsigned kept = 1; kept <= kAc3Blocks; ++kept) {
    const Bytes rebuilt = keepBlocks(f.data(), f.size(), walk, kept);
    ASSERT_EQ(rebuilt.size(), f.size());
    EXPECT_TRUE(frameCrcOk(rebuilt.data(), *h)) << kept;
    const BlockWalk again = walkAudioBlocks(rebuilt.data(), rebuilt.size(), 8 * rebuilt.size());
    ASSERT_EQ(again.blocks, kAc3Blocks) << kept;
    for (unsigned b = 0; b < kept; ++b) EXPECT_EQ(again.ends[b], walk.ends[b]) << kept;
    for (unsigned b = kept + 1; b < kAc3Blocks; ++b)
      EXPECT_LE(again.ends[b] - again.ends[b - 1], walk.ends[b] - walk.ends[b - 1]) << kept;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlockWalkOnSilentFrames, ::testing::ValuesIn(kLayouts),
                         [](const auto& param) { return std::string(param.param.name); });

// Sets the bits at bit position pos of a frame.
void setBits(Bytes& f, std::size_t pos, unsigned value, int bits) {
  for (int i = bits - 1; i >= 0; --i, ++pos) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (pos & 7));
    f[pos >> 3] = static_cast<std::uint8_t>(((value >> i) & 1) ? f[pos >> 3] | mask : f[pos >> 3] & ~mask);
  }
}

// Stereo silent frame: the bit positions of its first block's fields.
constexpr std::size_t kStereoBlock0 = 16 + 16 + 8 + 8 + 3 + 2 + 1 + 5 + 3 + 5;  // after the BSI
constexpr std::size_t kStereoBandwidth = kStereoBlock0 + 4 + 1 + 2 + 5 + 4;     // chbwcod of channel 0
constexpr std::size_t kStereoFirstGroup = kStereoBandwidth + 12 + 4;            // its first exponent group

// What a decoder refuses ends the walk before the block: the syntax is not the frame's.
TEST(BlockWalk, StopsAtSyntaxADecoderRefuses) {
  const Bytes silent = buildSilentFrame(kStereo);
  ASSERT_EQ(walkAudioBlocks(silent.data(), silent.size(), 8 * silent.size()).blocks, kAc3Blocks);
  struct Case {
    const char* name;
    std::size_t pos;
    unsigned value;
    int bits;
  };
  for (const Case& c : {Case{"bandwidth past the last bin", kStereoBandwidth, 61, 6},
                        Case{"exponent group past 124", kStereoFirstGroup, 125, 7},
                        Case{"exponent above 24", kStereoFirstGroup + 7, 124, 7},
                        Case{"block 0 reusing exponents", kStereoBlock0 + 4 + 1 + 2 + 5, 0, 2}}) {
    Bytes f = silent;
    setBits(f, c.pos, c.value, c.bits);
    EXPECT_EQ(walkAudioBlocks(f.data(), f.size(), 8 * f.size()).blocks, 0u) << c.name;
  }
}

TEST(BlockWalk, KeepsOnlyAc3FramesWithABlockIntact) {
  const Bytes silent = buildSilentFrame(kStereo);
  const BlockWalk walk = walkAudioBlocks(silent.data(), silent.size(), 8 * silent.size());
  EXPECT_FALSE(keepIntactBlocks(silent.data(), silent.size(), walk.ends[0] / 8 - 1));
  const auto one = keepIntactBlocks(silent.data(), silent.size(), (walk.ends[0] + 7) / 8);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->keptBlocks, 1u);
  SilentEac3Params p;
  p.size = 768;
  const Bytes eac3 = buildSilentEac3Frame(p);
  EXPECT_FALSE(keepIntactBlocks(eac3.data(), eac3.size(), eac3.size()));
}

// The smallest stereo silent frame with block 4 made long by skip bytes, so that block 5 ends 0 to 7 bits
// past bitsLeft before the frame's last 18.
Bytes frameWithLongBlock4(std::size_t bitsLeft) {
  const Bytes silent = buildSilentFrame({0, 0, 8, 0, 2, 0});
  const BlockWalk walk = walkAudioBlocks(silent.data(), silent.size(), 8 * silent.size());
  std::vector<bool> bits;
  for (std::size_t i = 0; i < walk.ends[5]; ++i) bits.push_back((silent[i >> 3] >> (7 - (i & 7))) & 1);
  // The silent blocks end with skiple; block 4's is set, and skipl bytes of zeros follow it.
  const std::size_t skiple = walk.ends[4] - 1;
  const std::size_t room = 8 * silent.size() - 18 - bitsLeft - walk.ends[5] - 9;
  const unsigned skipl = static_cast<unsigned>(room / 8);
  std::vector<bool> skip;
  for (int i = 8; i >= 0; --i) skip.push_back((skipl >> i) & 1);
  skip.resize(skip.size() + 8 * skipl, false);
  bits[skiple] = true;
  bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(skiple + 1), skip.begin(), skip.end());
  Bytes f(silent.size(), 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) f[i >> 3] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
  sealAc3Frame(f.data(), f.size());
  return f;
}

// A block kept near the frame's end leaves no room for the silent blocks after it: the frame
// keeps a block fewer.
TEST(BlockWalk, KeepsFewerBlocksWhereTheSilentOnesWouldNotFit) {
  const Bytes f = frameWithLongBlock4(8);
  const BlockWalk walk = walkAudioBlocks(f.data(), f.size(), 8 * f.size());
  ASSERT_EQ(walk.blocks, kAc3Blocks);
  EXPECT_TRUE(keepBlocks(f.data(), f.size(), walk, 5).empty());
  const auto kept = keepIntactBlocks(f.data(), f.size(), walk.ends[4] / 8 + 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->keptBlocks, 4u);
  EXPECT_EQ(walkAudioBlocks(kept->bytes.data(), kept->bytes.size(), 8 * f.size()).blocks, kAc3Blocks);
}

Bytes flipByte(Bytes b, std::size_t at) {
  b[at] ^= 0x10;
  return b;
}

TEST(BlockWalk, Crc1VouchesForTheFirstFiveEighthsOnly) {
  const Bytes silent = buildSilentFrame(kStereo);
  const std::size_t boundary = crc1Boundary(silent.size());
  EXPECT_EQ(bytesVouchedByCrc1(silent.data(), silent.size()), boundary);
  EXPECT_EQ(bytesVouchedByCrc1(flipByte(silent, boundary).data(), silent.size()), boundary);
  EXPECT_EQ(bytesVouchedByCrc1(flipByte(silent, boundary - 1).data(), silent.size()), 0u);
}

// A loss in a frame with mantissas, in bytes of the frame, as the timeline leaves it (zeros);
// lostEnd at the frame's size where nothing after the loss is trusted.
struct LossPlace {
  const char* name;
  std::function<std::pair<std::size_t, std::size_t>(const BlockWalk& w, std::size_t size)> lost;
  unsigned hit;  // the block the loss begins in; 6 past them all
  enum class Kept {
    AllBlocks,  // the damage lies past them
    HitInPart,  // the blocks before it, and it with its mantissas silenced from the loss on
    AllButHit,  // every block, the one hit with the mantissas the loss met silenced
  } kept;
};

std::size_t byteAfter(std::size_t bit) { return (bit + 7) / 8; }

const LossPlace kLossPlaces[] = {
    {"InsideABlocksMantissas",
     [](const BlockWalk& w, std::size_t) {
       return std::pair{byteAfter(w.mantissas[2]) + 2, byteAfter(w.mantissas[2]) + 12};
     },
     2, LossPlace::Kept::AllButHit},
    {"InsideABlocksMantissasNothingAfterTrusted",
     [](const BlockWalk& w, std::size_t size) {
       return std::pair{byteAfter(w.mantissas[2]) + 2, size};
     },
     2, LossPlace::Kept::HitInPart},
    {"RunningIntoTheNextBlock",
     [](const BlockWalk& w, std::size_t) {
       return std::pair{w.ends[2] / 8 - 4, byteAfter(w.mantissas[3])};
     },
     2, LossPlace::Kept::HitInPart},
    {"InsideTheLastBlocksMantissasToTheEnd",
     [](const BlockWalk& w, std::size_t size) {
       return std::pair{byteAfter(w.mantissas[5]) + 1, size};
     },
     5, LossPlace::Kept::HitInPart},
    {"PastTheLastBlock",
     [](const BlockWalk& w, std::size_t size) {
       return std::pair{byteAfter(w.ends[5]) + 1, size - 4};
     },
     6, LossPlace::Kept::AllBlocks},
};

void PrintTo(const LossPlace& l, std::ostream* os) { *os << l.name; }

class KeepAroundLoss : public ::testing::TestWithParam<LossPlace> {};

// The frame keeps the blocks before the loss, the one it begins in when it begins in its
// mantissas (those it meets silenced, or all from it on when nothing after it is trusted), and
// the blocks after it when it ends within those mantissas.
TEST_P(KeepAroundLoss, KeepsWhatTheLossSpared) {
  const LossPlace& c = GetParam();
  const Bytes f = frameWithMantissas(40, 3);
  ASSERT_FALSE(f.empty());
  const std::size_t size = f.size();
  const BlockWalk walk = walkAudioBlocks(f.data(), size, 8 * size);
  ASSERT_EQ(walk.blocks, kAc3Blocks);
  const auto [begin, end] = c.lost(walk, size);
  Bytes damaged = f;
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(begin),
            damaged.begin() + static_cast<std::ptrdiff_t>(end), 0);
  const auto p = keepAroundLoss(damaged.data(), size, begin, end);
  ASSERT_TRUE(p);
  Bytes expected;
  switch (c.kept) {
    case LossPlace::Kept::AllBlocks:
      EXPECT_EQ(p->keptBlocks, kAc3Blocks);
      expected = keepBlocks(damaged.data(), size, walk, kAc3Blocks);
      break;
    case LossPlace::Kept::HitInPart:
      EXPECT_EQ(p->keptBlocks, c.hit);
      expected = keepBlocks(silenceMantissas(damaged.data(), size, c.hit, 8 * begin, walk.ends[c.hit]).data(),
                            size, walk, c.hit + 1);
      break;
    case LossPlace::Kept::AllButHit:
      EXPECT_EQ(p->keptBlocks, kAc3Blocks - 1);
      expected = keepBlocks(silenceMantissas(damaged.data(), size, c.hit, 8 * begin, 8 * end).data(), size, walk,
                            kAc3Blocks);
      break;
  }
  EXPECT_EQ(p->silencedMantissas, c.kept != LossPlace::Kept::AllBlocks);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(p->bytes, expected);
  // The blocks kept bit for bit are the frame's own, and the silencing touched only block hit.
  const std::size_t hitStart = c.hit < kAc3Blocks ? walk.mantissas[c.hit] : walk.ends[5];
  for (std::size_t bit = 32; bit < hitStart; ++bit)
    ASSERT_EQ((p->bytes[bit >> 3] >> (7 - (bit & 7))) & 1, (f[bit >> 3] >> (7 - (bit & 7))) & 1) << bit;
}

// A loss before block 0's mantissas leaves nothing to keep.
TEST(KeepAroundLoss, NothingWhenTheLossBeginsBeforeTheFirstMantissas) {
  const Bytes f = frameWithMantissas(40, 3);
  ASSERT_FALSE(f.empty());
  const BlockWalk walk = walkAudioBlocks(f.data(), f.size(), 8 * f.size());
  const std::size_t begin = walk.mantissas[0] / 8 - 2;
  Bytes damaged = f;
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(begin),
            damaged.begin() + static_cast<std::ptrdiff_t>(begin + 4), 0);
  EXPECT_FALSE(keepAroundLoss(damaged.data(), f.size(), begin, begin + 4));
}

INSTANTIATE_TEST_SUITE_P(Losses, KeepAroundLoss, ::testing::ValuesIn(kLossPlaces),
                         [](const auto& param) { return std::string(param.param.name); });

// Stereo frames whose blocks are the silent frame's and whose bits after them, which decoders
// read past, are random: damage there leaves every block intact.
std::vector<Bytes> framesWithRandomTails(int n) {
  const Bytes silent = buildSilentFrame(kStereo);
  const BlockWalk walk = walkAudioBlocks(silent.data(), silent.size(), 8 * silent.size());
  std::mt19937 random(7);
  std::vector<Bytes> frames;
  for (int i = 0; i < n; ++i) {
    Bytes f = silent;
    for (std::size_t at = walk.ends[5] / 8 + 1; at + 3 < f.size(); ++at)
      f[at] = static_cast<std::uint8_t>(random());
    sealAc3Frame(f.data(), f.size());
    frames.push_back(f);
  }
  return frames;
}

struct DamageCase {
  const char* name;
  std::function<Bytes(const std::vector<Bytes>& frames)> damage;
  const char* line;                      // what the report says of frame 4
  std::vector<std::size_t> silent = {};  // other frames concealed
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The packets of a transport stream less the third of frame 4's, with one frame a PES.
std::vector<Bytes> losingAPacketOfFrame4(std::vector<Bytes> packets) {
  std::size_t starts = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const bool audioStart = (packets[i][1] & 0x40) && ((packets[i][1] & 0x1F) << 8 | packets[i][2]) == 0x100;
    if (audioStart && starts++ == 4) {
      packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(i + 2));
      break;
    }
  }
  return packets;
}

Bytes tsLosingAPacketOfFrame4(const std::vector<Bytes>& frames) {
  return tsFile(losingAPacketOfFrame4(tsStream(frames)));
}

// A transport stream, one frame a PES, less the first packet of frame 3's and of frame 5's,
// and the last of frame 4's: frame 4's header comes between losses, with nothing after it
// where its size says.
Bytes tsLosingAroundFrame4(const std::vector<Bytes>& frames) {
  std::vector<Bytes> packets = tsStream(frames);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if ((packets[i][1] & 0x40) && ((packets[i][1] & 0x1F) << 8 | packets[i][2]) == 0x100) starts.push_back(i);
  }
  for (const std::size_t lost : {starts[5], starts[5] - 1, starts[3]})
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(lost));
  return tsFile(packets);
}

// A DVD's program stream of the frames cut into PES packets of payloadBytes, each in a pack
// of its own that a padding packet fills to a sector, and stamped when a frame starts in it;
// less the lost-th PES packet: its sector left out, or zero-filled as a read error leaves
// it; or a sector's worth of bytes from the middle of its payload on left out, as a loss that
// keeps to no sector takes them.
enum class PackDamage { LeftOut, ZeroFilled, AcrossTwoPackets };
constexpr std::size_t kSector = 2048;
Bytes psLosingAPack(const std::vector<Bytes>& frames, std::size_t payloadBytes, std::size_t lost, PackDamage how) {
  const Bytes stream = concat(frames);
  const std::size_t frameBytes = frames[0].size();
  Bytes file;
  std::size_t cutFrom = 0, cutTo = 0;
  for (std::size_t at = 0, k = 0; at < stream.size(); at += payloadBytes, ++k) {
    const std::size_t end = std::min(at + payloadBytes, stream.size());
    const std::size_t firstFrame = (at + frameBytes - 1) / frameBytes;
    const bool starts = firstFrame * frameBytes < end;
    const std::size_t pointer = starts ? firstFrame * frameBytes - at + 1 : 0;
    Bytes payload = {0x80, static_cast<std::uint8_t>(starts ? 1 : 0), static_cast<std::uint8_t>(pointer >> 8),
                     static_cast<std::uint8_t>(pointer)};
    payload.insert(payload.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(end));
    Bytes pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    const Bytes pes =
        pesPacket(payload, starts ? std::optional<std::uint64_t>(90000 + firstFrame * kTicks48k) : std::nullopt);
    pack.insert(pack.end(), pes.begin(), pes.end());
    const std::size_t padding = kSector - pack.size() - 6;
    pack.insert(pack.end(),
                {0, 0, 1, 0xBE, static_cast<std::uint8_t>(padding >> 8), static_cast<std::uint8_t>(padding)});
    pack.resize(kSector, 0xFF);
    if (how == PackDamage::AcrossTwoPackets && k == lost) {
      cutFrom = file.size() + kSector - padding - 6 - (end - at) / 2;
      cutTo = cutFrom + kSector;
    } else if (k == lost) {
      if (how == PackDamage::LeftOut) continue;
      std::fill(pack.begin(), pack.end(), 0);
    }
    file.insert(file.end(), pack.begin(), pack.end());
  }
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(cutFrom),
             file.begin() + static_cast<std::ptrdiff_t>(cutTo));
  return file;
}

// Frame 4 damaged where its blocks are intact comes out as those blocks with nothing after
// them: the silent frame itself. Damage that neither a CRC nor the container places is
// concealed whole, as before.
const DamageCase kDamageCases[] = {
    {"BitErrorPastTheFiveEighthsPoint",
     [](const auto& F) {
       return concat({F[0], F[1], F[2], F[3], flipByte(F[4], 600), F[5], F[6], F[7]});
     },
     "CRC mismatch; all 6 blocks kept, the damage lies past them"},
    {"PacketLostBeforeTheFiveEighthsPoint", tsLosingAPacketOfFrame4,
     "all 6 blocks kept, the damage lies past them"},
    {"BitErrorBeforeTheFiveEighthsPoint",
     [](const auto& F) {
       return concat({F[0], F[1], F[2], F[3], flipByte(F[4], 300), F[5], F[6], F[7]});
     },
     "CRC mismatch; replaced by 1 silent frame"},
    // A bit error where nothing was lost shows that reception passes damage on unflagged:
    // bytes before a loss are no longer taken for intact on that word alone.
    {"PacketLostAfterABitErrorElsewhere",
     [](const auto& F) {
       std::vector<Bytes> frames = F;
       frames[1] = flipByte(frames[1], 300);
       return tsLosingAPacketOfFrame4(frames);
     },
     "CRC mismatch; replaced by 1 silent frame",
     {1}},
    {"PacketsLostAroundTheFrame", tsLosingAroundFrame4, "all 6 blocks kept, the damage lies past them", {3, 5}},
    // A VOB shows a lost pack only in its timestamps, but it loses packs whole: with frame 4's
    // first half a PES packet that came whole, and the data breaking off nowhere else before
    // frame 5, the loss begins right after it, before the five-eighths point.
    {"PackLeftOutInsideTheFrame", [](const auto& F) { return psLosingAPack(F, 384, 9, PackDamage::LeftOut); },
     "all 6 blocks kept, the damage lies past them"},
    {"PackZeroFilledInsideTheFrame",
     [](const auto& F) { return psLosingAPack(F, 384, 9, PackDamage::ZeroFilled); },
     "all 6 blocks kept, the damage lies past them"},
    // Packets of a third of a frame: whether the second or the third of frame 4's was lost,
    // the bytes that came are the same, so the loss has no place of its own.
    // Frame 4's first PES packet ran on into bytes after the loss, up to the next start code:
    // the loss lies inside it, not where it ends.
    {"SectorLostAcrossTwoPackets",
     [](const auto& F) { return psLosingAPack(F, 384, 8, PackDamage::AcrossTwoPackets); },
     "replaced by 1 silent frame"},
    {"PackLostWhereTwoBreaksMayHoldIt",
     [](const auto& F) { return psLosingAPack(F, 256, 13, PackDamage::LeftOut); }, "replaced by 1 silent frame"},
};

class RepairKeepsBlocks : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RepairKeepsBlocks, FrameDamagedPastItsBlocks) {
  const std::vector<Bytes> frames = framesWithRandomTails(8);
  const Outcome o = repairBytes(GetParam().damage(frames));
  std::vector<Bytes> expected = frames;
  expected[4] = buildSilentFrame(kStereo);
  for (const std::size_t i : GetParam().silent) expected[i] = buildSilentFrame(kStereo);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(GetParam().line), std::string::npos) << o.report;
  // A frame concealed whole keeps no block, though here its blocks happen to be intact.
  if (std::string(GetParam().line).find("blocks kept") == std::string::npos) {
    EXPECT_EQ(o.report.find("blocks kept"), std::string::npos) << o.report;
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, RepairKeepsBlocks, ::testing::ValuesIn(kDamageCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
