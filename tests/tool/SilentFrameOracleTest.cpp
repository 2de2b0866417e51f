// ffmpeg's verdict on the silent frames: every one decodes, with no CRC or bitstream error, to
// exact digital zero.
#include <gtest/gtest.h>

#include <algorithm>

#include "Support.h"
#include "silentframe.h"

namespace tolvek::test {
namespace {

// ffmpeg decodes stream, with no CRC or bitstream error, to exactly expectedBytes of digital zero.
void expectDecodesToZero(const TempDir& dir, const Bytes& stream, std::size_t expectedBytes,
                         const std::string& where = "") {
  const std::string in = dir / "silence.in";
  const std::string pcm = dir / "silence.pcm";
  writeFile(in, stream);
  const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-err_detect", "crccheck+bitstream+explode",
                           "-xerror", "-i", in, "-f", "s16le", pcm});
  ASSERT_EQ(r.status, 0) << where << r.err;
  ASSERT_EQ(r.err, "") << where;
  const Bytes samples = readFile(pcm);
  EXPECT_EQ(samples.size(), expectedBytes) << where;
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::uint8_t b) { return b == 0; })) << where;
}

constexpr unsigned kFullBand[8] = {2, 1, 2, 3, 3, 4, 4, 5};

std::string rateAndLayout(unsigned fscod, unsigned acmod, unsigned lfeon) {
  return std::to_string(fscod) + "/" + std::to_string(acmod) + "/" + std::to_string(lfeon);
}

// One test per sample rate (fscod), so that the three run side by side.
class SilentFrameAtRate : public ::testing::TestWithParam<unsigned> {};

// All 1824 combinations through ffmpeg: one file per rate and layout holding every bit rate,
// which must decode with no CRC or bitstream error to exact digital zero.
TEST_P(SilentFrameAtRate, DecodesToDigitalZeroInFfmpeg) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const unsigned fscod = GetParam();
  for (unsigned acmod = 0; acmod < 8; ++acmod)
    for (unsigned lfeon = 0; lfeon < 2; ++lfeon) {
      std::vector<Bytes> frames;
      for (unsigned code = 0; code < 38; ++code)
        frames.push_back(buildSilentFrame({fscod, code, 8, 0, acmod, lfeon}));
      expectDecodesToZero(dir, concat(frames), 38u * 1536 * (kFullBand[acmod] + lfeon) * 2,
                          rateAndLayout(fscod, acmod, lfeon));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SilentFrameAtRate, ::testing::Values(0u, 1u, 2u));

class SilentEac3FrameAtRate : public ::testing::TestWithParam<unsigned> {};

// ffmpeg decodes every layout, rate and block count to exact digital zero, with no CRC or
// bitstream error.
TEST_P(SilentEac3FrameAtRate, DecodesToDigitalZeroInFfmpeg) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  constexpr unsigned kBlocks[4] = {1, 2, 3, 6};
  const unsigned fscod = GetParam();
  for (unsigned acmod = 0; acmod < 8; ++acmod)
    for (unsigned lfeon = 0; lfeon < 2; ++lfeon) {
      std::vector<Bytes> frames;
      unsigned samples = 0;
      for (unsigned code = 0; code < 4; ++code)
        for (unsigned size : {128u, 642u, 4096u}) {
          SilentEac3Params p;
          p.size = size;
          p.fscod = fscod;
          p.numblkscod = code;
          p.acmod = acmod;
          p.lfeon = lfeon;
          frames.push_back(buildSilentEac3Frame(p));
          samples += 256 * kBlocks[code];
        }
      expectDecodesToZero(dir, concat(frames), std::size_t{samples} * (kFullBand[acmod] + lfeon) * 2,
                          rateAndLayout(fscod, acmod, lfeon));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SilentEac3FrameAtRate, ::testing::Values(0u, 1u, 2u));

// 7.1 as broadcast: a 5.1 independent substream and a dependent one that carries the back
// surround pair by its channel map. ffmpeg joins them into eight silent channels.
TEST(SilentEac3Frame, DependentSubstreamDecodesToSilenceBesideItsIndependentOne) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  SilentEac3Params independent;
  independent.size = 1024;
  independent.acmod = 7;
  independent.lfeon = 1;
  SilentEac3Params dependent;
  dependent.strmtyp = 1;
  dependent.size = 512;
  dependent.acmod = 2;
  dependent.chanmap = 0x0200;  // Lrs/Rrs
  std::vector<Bytes> frames;
  for (int unit = 0; unit < 10; ++unit) {
    frames.push_back(buildSilentEac3Frame(independent));
    frames.push_back(buildSilentEac3Frame(dependent));
  }
  expectDecodesToZero(dir, concat(frames), 10u * 1536 * 8 * 2);
}

}  // namespace
}  // namespace tolvek::test
