// The block walker against real encodes, and frames rebuilt from their first blocks judged by
// two decoders: ffmpeg's (with its CRC and bitstream checks) and liba52's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>

extern "C" {
#include <a52dec/a52.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "BlockFrames.h"
#include "Mux.h"
#include "Pipeline.h"
#include "Support.h"
#include "audioblocks.h"
#include "frame.h"
#include "silentframe.h"

namespace tolvek::test {
namespace {
// Its own names: the oracle's files are compiled as one.
namespace blockwalk {

struct Encode {
  const char* name;
  std::vector<std::string> options;  // ffmpeg's output options
  const char* layout;
  unsigned rate;
  enum class Coupling { Either, Used, Unused } coupling = Coupling::Either;
};

void PrintTo(const Encode& e, std::ostream* os) { *os << e.name; }

// Each layout the encoders write, at low and high bit rates, coupling on and off, and the
// optional header fields (the alternate syntax, production info, copyright).
const Encode kEncodes[] = {
    {"Mono96k", {"-c:a", "ac3", "-b:a", "96k"}, "mono", 48000, Encode::Coupling::Either},
    {"MonoFixed32k", {"-c:a", "ac3_fixed", "-b:a", "32k"}, "mono", 32000, Encode::Coupling::Either},
    {"Stereo64kCoupled",
     {"-c:a", "ac3", "-b:a", "64k", "-channel_coupling", "1"},
     "stereo",
     48000,
     Encode::Coupling::Used},
    {"Stereo192k",
     {"-c:a", "ac3", "-b:a", "192k", "-channel_coupling", "0"},
     "stereo",
     48000,
     Encode::Coupling::Unused},
    {"Stereo192kCoupled",
     {"-c:a", "ac3", "-b:a", "192k", "-channel_coupling", "1"},
     "stereo",
     48000,
     Encode::Coupling::Used},
    {"StereoFixed192k44k", {"-c:a", "ac3_fixed", "-b:a", "192k"}, "stereo", 44100, Encode::Coupling::Either},
    {"StereoNoRematrix",
     {"-c:a", "ac3", "-b:a", "128k", "-stereo_rematrixing", "0"},
     "stereo",
     44100,
     Encode::Coupling::Either},
    {"StereoCouplingStartsLow",
     {"-c:a", "ac3", "-b:a", "96k", "-channel_coupling", "1", "-cpl_start_band", "1"},
     "stereo",
     48000,
     Encode::Coupling::Used},
    {"TwoOneLfe", {"-c:a", "ac3", "-b:a", "224k"}, "2.1", 48000, Encode::Coupling::Either},
    {"ThreeZero", {"-c:a", "ac3", "-b:a", "256k"}, "3.0", 48000, Encode::Coupling::Either},
    {"ThreeOne", {"-c:a", "ac3_fixed", "-b:a", "256k"}, "4.0", 44100, Encode::Coupling::Either},
    {"Quad", {"-c:a", "ac3", "-b:a", "320k", "-channel_coupling", "1"}, "quad", 48000, Encode::Coupling::Used},
    {"FiveZero", {"-c:a", "ac3", "-b:a", "384k"}, "5.0", 48000, Encode::Coupling::Either},
    {"Surround448k",
     {"-c:a", "ac3", "-b:a", "448k", "-channel_coupling", "0"},
     "5.1",
     48000,
     Encode::Coupling::Unused},
    {"Surround640k", {"-c:a", "ac3", "-b:a", "640k"}, "5.1", 48000, Encode::Coupling::Either},
    {"SurroundFixed448k44k", {"-c:a", "ac3_fixed", "-b:a", "448k"}, "5.1", 44100, Encode::Coupling::Either},
    {"Surround192kCoupled",
     {"-c:a", "ac3", "-b:a", "192k", "-channel_coupling", "1"},
     "5.1",
     48000,
     Encode::Coupling::Used},
    {"SurroundAlternateSyntax",
     {"-c:a", "ac3", "-b:a", "384k", "-dmix_mode", "ltrt", "-ltrt_cmixlev", "0.707", "-ad_conv_type", "hdcd",
      "-room_type", "large", "-mixing_level", "105", "-copyright", "1", "-dsurex_mode", "on"},
     "5.1",
     48000,
     Encode::Coupling::Either},
    {"StereoProductionInfo",
     {"-c:a", "ac3", "-b:a", "160k", "-room_type", "small", "-mixing_level", "90", "-dsur_mode", "on", "-original",
      "0"},
     "stereo",
     48000,
     Encode::Coupling::Either},
};

constexpr unsigned channelsOf(const FrameHeader& h) {
  constexpr unsigned kFullBand[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return kFullBand[h.acmod] + h.lfeon;
}

// A signal with something in every band and channel: tones that differ per channel over noise,
// with a beat that moves the allocation from block to block.
std::string source(const Encode& e, int seconds = 1) {
  std::string exprs;
  for (unsigned c = 0; c < 6; ++c) {
    if (c) exprs += "|";
    const std::string f = std::to_string(220 + 170 * c);
    exprs += "0.25*sin(" + f + "*2*PI*t)*(0.6+0.4*sin(" + std::to_string(2 + c) + "*2*PI*t))+0.08*sin(" +
             std::to_string(5000 + 1300 * c) + "*2*PI*t)+0.05*(random(" + std::to_string(c) + ")-0.5)";
  }
  return "aevalsrc=exprs='" + exprs + "':s=" + std::to_string(e.rate) + ":d=" + std::to_string(seconds);
}

std::string cacheFolder() {
  if (const char* cache = std::getenv("TOLVEK_ORACLE_CACHE")) return cache;
  static const TempDir own;
  return own.path();
}

// The clean encode, made once a run.
Bytes encode(const Encode& e) {
  const std::string path = cacheFolder() + "/blocks_" + e.name + ".ac3";
  if (!std::filesystem::exists(path)) {
    const std::string partial = path + "." + std::to_string(getpid());
    // Six different channels, of which the layout keeps its own.
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     source(e),
                                     "-af",
                                     std::string("aformat=channel_layouts=") + e.layout};
    argv.insert(argv.end(), e.options.begin(), e.options.end());
    argv.insert(argv.end(), {"-f", "ac3", partial});
    const RunResult r = run(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    std::filesystem::rename(partial, path);
  }
  return readFile(path);
}

struct FrameRef {
  std::size_t pos;
  FrameHeader header;
};

std::vector<FrameRef> framesOf(const Bytes& s) {
  std::vector<FrameRef> frames;
  std::size_t pos = 0;
  for (const Bytes& frame : splitFrames(s)) {
    const auto h = parseHeader(frame.data(), frame.size());
    if (!h || h->size != frame.size()) throw std::runtime_error("not a clean stream");
    frames.push_back({pos, *h});
    pos += frame.size();
  }
  return frames;
}

class AudioBlocks : public ::testing::TestWithParam<Encode> {};

// Every frame walks to six blocks, the last one ending where only the zero padding before
// auxdatae, crcrsv and crc2 is left.
TEST_P(AudioBlocks, LastBlockEndsAtThePadding) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Encode& e = GetParam();
  const Bytes s = encode(e);
  bool coupled = false;
  for (const FrameRef& f : framesOf(s)) {
    const std::uint8_t* frame = s.data() + f.pos;
    const BlockWalk walk = walkAudioBlocks(frame, f.header.size, 8 * f.header.size);
    ASSERT_EQ(walk.blocks, kAc3Blocks) << "frame at " << f.pos;
    const std::size_t tail = 8 * f.header.size - 18;
    ASSERT_LE(walk.ends[5], tail) << "frame at " << f.pos;
    for (std::size_t bit = walk.ends[5]; bit < tail; ++bit)
      ASSERT_EQ((frame[bit >> 3] >> (7 - (bit & 7))) & 1, 0) << "frame at " << f.pos << ", bit " << bit;
    for (unsigned b = 1; b < kAc3Blocks; ++b) ASSERT_LT(walk.ends[b - 1], walk.ends[b]);
    coupled = coupled || std::any_of(walk.coupling.begin(), walk.coupling.end(), [](bool c) { return c; });
  }
  if (e.coupling != Encode::Coupling::Either) {
    EXPECT_EQ(coupled, e.coupling == Encode::Coupling::Used);
  }
}

// liba52's decode of a stream, one 256-sample block of every channel after another.
std::vector<float> decodeWithLiba52(const Bytes& s, std::string& errors) {
  a52_state_t* state = a52_init(0);
  std::vector<float> out;
  for (const FrameRef& f : framesOf(s)) {
    int flags = 0, rate = 0, bitrate = 0;
    std::uint8_t* frame = const_cast<std::uint8_t*>(s.data() + f.pos);
    if (a52_syncinfo(frame, &flags, &rate, &bitrate) != static_cast<int>(f.header.size)) {
      errors += "syncinfo refused the frame at " + std::to_string(f.pos) + "\n";
      continue;
    }
    sample_t level = 1;
    if (a52_frame(state, frame, &flags, &level, 0) != 0) {
      errors += "frame at " + std::to_string(f.pos) + " refused\n";
      continue;
    }
    a52_dynrng(state, nullptr, nullptr);
    const unsigned channels = channelsOf(f.header);
    for (int block = 0; block < 6; ++block) {
      if (a52_block(state) != 0)
        errors += "block " + std::to_string(block) + " of the frame at " + std::to_string(f.pos) + " refused\n";
      const sample_t* samples = a52_samples(state);
      out.insert(out.end(), samples, samples + 256 * channels);
    }
  }
  a52_free(state);
  return out;
}

// The clean stream up to frame i, and the same with frame i replaced by a rebuilt one, each
// decoded by ffmpeg (with its CRC and bitstream checks) and liba52. The rebuilt frame is the
// stream's last: the decoders' dither noise runs on from frame to frame, and silent blocks draw
// none.
struct CutDecode {
  std::vector<Bytes> pcm;               // ffmpeg's: clean, cut
  std::vector<std::vector<float>> a52;  // liba52's: clean, cut
  std::string a52errors;
};

CutDecode decodeCut(const TempDir& dir, const Bytes& clean, const FrameRef& f, const Bytes& rebuilt,
                    const std::string& where) {
  CutDecode d;
  const Bytes upTo(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(f.pos + f.header.size));
  Bytes cut = upTo;
  std::copy(rebuilt.begin(), rebuilt.end(), cut.begin() + static_cast<std::ptrdiff_t>(f.pos));
  for (const Bytes* stream : std::initializer_list<const Bytes*>{&upTo, &cut}) {
    writeFile(dir / "in.ac3", *stream);
    const RunResult r =
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-err_detect", "crccheck+bitstream+explode", "-xerror",
             "-i", dir / "in.ac3", "-f", "s16le", dir / "out.pcm"});
    EXPECT_EQ(r.status, 0) << where << r.err;
    EXPECT_EQ(r.err, "") << where;
    d.pcm.push_back(readFile(dir / "out.pcm"));
    d.a52.push_back(decodeWithLiba52(*stream, d.a52errors));
  }
  return d;
}

// What a block of the rebuilt frame decodes to: the clean frame's samples, digital zero, or
// anything (a block whose coefficients changed, or the one after it, which carries its overlap).
enum class Decodes { Clean, Zero, Any };

void expectBlocks(const CutDecode& d, std::size_t i, unsigned channels,
                  const std::array<Decodes, kAc3Blocks>& want, const std::string& where) {
  ASSERT_EQ(d.pcm[0].size(), d.pcm[1].size()) << where;
  ASSERT_EQ(d.a52[0].size(), d.a52[1].size()) << where;
  EXPECT_EQ(d.a52errors, "") << where;
  const std::size_t blockSamples = 256 * channels;
  const auto block16 = [&](const Bytes& p, unsigned block) {
    const std::size_t at = (i * 6 + block) * blockSamples * 2;
    return Bytes(p.begin() + static_cast<std::ptrdiff_t>(at),
                 p.begin() + static_cast<std::ptrdiff_t>(at + blockSamples * 2));
  };
  const auto blockF = [&](const std::vector<float>& p, unsigned block) {
    const std::size_t at = (i * 6 + block) * blockSamples;
    return std::vector<float>(p.begin() + static_cast<std::ptrdiff_t>(at),
                              p.begin() + static_cast<std::ptrdiff_t>(at + blockSamples));
  };
  for (unsigned b = 0; b < kAc3Blocks; ++b) {
    if (want[b] == Decodes::Clean) {
      EXPECT_EQ(block16(d.pcm[1], b), block16(d.pcm[0], b)) << where << ", block " << b;
      EXPECT_EQ(blockF(d.a52[1], b), blockF(d.a52[0], b)) << where << ", block " << b;
    } else if (want[b] == Decodes::Zero) {
      const Bytes samples = block16(d.pcm[1], b);
      EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::uint8_t v) { return v == 0; }))
          << where << ", block " << b;
      const std::vector<float> floats = blockF(d.a52[1], b);
      EXPECT_TRUE(std::all_of(floats.begin(), floats.end(), [](float v) { return v == 0; }))
          << where << ", block " << b;
    }
  }
}

// A frame keeps 1 to 6 of its blocks, the rest silenced. Both decoders take the stream
// without an error; the kept blocks decode to the samples of the clean stream, and from the
// second silent block on the frame is digital zero.
TEST_P(AudioBlocks, FrameCutAfterABlockDecodesToItsKeptBlocks) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Encode& e = GetParam();
  const Bytes clean = encode(e);
  const auto frames = framesOf(clean);
  ASSERT_GE(frames.size(), 20u);
  TempDir dir;
  for (unsigned kept = 1; kept <= kAc3Blocks; ++kept) {
    const std::size_t i = 2 + 3 * kept;
    const FrameRef& f = frames[i];
    const std::string where = "frame " + std::to_string(i) + " keeping " + std::to_string(kept);
    const BlockWalk walk = walkAudioBlocks(clean.data() + f.pos, f.header.size, 8 * f.header.size);
    const Bytes rebuilt = keepBlocks(clean.data() + f.pos, f.header.size, walk, kept);
    ASSERT_EQ(rebuilt.size(), f.header.size) << where;
    ASSERT_TRUE(frameCrcOk(rebuilt.data(), f.header)) << where;
    // The kept bits are the frame's own, crc1 apart.
    const std::size_t keptBytes = walk.ends[kept - 1] / 8;
    EXPECT_TRUE(std::equal(rebuilt.begin() + 4, rebuilt.begin() + static_cast<std::ptrdiff_t>(keptBytes),
                           clean.begin() + static_cast<std::ptrdiff_t>(f.pos + 4)))
        << where;
    std::array<Decodes, kAc3Blocks> want{};
    for (unsigned b = 0; b < kAc3Blocks; ++b)
      want[b] = b < kept ? Decodes::Clean : b > kept ? Decodes::Zero : Decodes::Any;
    expectBlocks(decodeCut(dir, clean, f, rebuilt, where), i, channelsOf(f.header), want, where);
  }
}

// A block of each frame keeps its side information and has the codes of the middle third of
// its mantissas silenced, then either every other block is kept or those after it are
// silenced. Both decoders take it without an error; the blocks before it decode to the clean
// samples, and so do those after the next one (which carries its overlap), or they are silent.
TEST_P(AudioBlocks, BlockWithSilencedMantissasLeavesTheOtherBlocksIntact) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Encode& e = GetParam();
  const Bytes clean = encode(e);
  const auto frames = framesOf(clean);
  ASSERT_GE(frames.size(), 20u);
  TempDir dir;
  for (unsigned hit = 0; hit < kAc3Blocks; ++hit) {
    for (const bool keepAfter : {true, false}) {
      const std::size_t i = 5 + 2 * hit + (keepAfter ? 0 : 1);
      const FrameRef& f = frames[i];
      const std::uint8_t* k = clean.data() + f.pos;
      const std::string where = "frame " + std::to_string(i) + ", block " + std::to_string(hit) +
                                (keepAfter ? " silenced in part" : " silenced in part with the rest");
      const BlockWalk walk = walkAudioBlocks(k, f.header.size, 8 * f.header.size);
      const std::size_t third = (walk.ends[hit] - walk.mantissas[hit]) / 3;
      const std::size_t from = walk.mantissas[hit] + third;
      const Bytes silenced =
          silenceMantissas(k, f.header.size, hit, from, keepAfter ? from + third : walk.ends[hit]);
      // The frame's layout is unchanged.
      const BlockWalk again = walkAudioBlocks(silenced.data(), f.header.size, 8 * f.header.size);
      ASSERT_EQ(again.blocks, kAc3Blocks) << where;
      EXPECT_EQ(again.ends, walk.ends) << where;
      const Bytes rebuilt = keepBlocks(silenced.data(), f.header.size, walk, keepAfter ? kAc3Blocks : hit + 1);
      ASSERT_EQ(rebuilt.size(), f.header.size) << where;
      ASSERT_TRUE(frameCrcOk(rebuilt.data(), f.header)) << where;
      std::array<Decodes, kAc3Blocks> want{};
      for (unsigned b = 0; b < kAc3Blocks; ++b)
        want[b] = b < hit || (keepAfter && b > hit + 1) ? Decodes::Clean
                  : b > hit + 1                         ? Decodes::Zero
                                                        : Decodes::Any;
      const CutDecode d = decodeCut(dir, clean, f, rebuilt, where);
      expectBlocks(d, i, channelsOf(f.header), want, where);
      // The silenced codes took something out.
      EXPECT_NE(d.pcm[1], d.pcm[0]) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodes, AudioBlocks, ::testing::ValuesIn(kEncodes),
                         [](const auto& param) { return std::string(param.param.name); });

Bytes decodeWithFfmpeg(const TempDir& dir, const Bytes& stream, std::string& errors);

// Every mantissa code silenced, in a frame without dither, decodes to digital zero in both
// decoders: each code written dequantises to zero, whatever its size or group.
TEST(SilencedMantissas, DecodeToDigitalZero) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (const unsigned snr : {20u, 22u, 24u, 26u, 28u, 30u, 34u, 40u, 63u}) {
    const std::string where = "coarse SNR offset " + std::to_string(snr);
    const Bytes f = frameWithMantissas(snr, snr);
    ASSERT_FALSE(f.empty()) << where;
    const std::size_t size = f.size();
    const BlockWalk walk = walkAudioBlocks(f.data(), size, 8 * size);
    ASSERT_EQ(walk.blocks, kAc3Blocks) << where;
    Bytes silenced = f;
    for (unsigned b = 0; b < kAc3Blocks; ++b) {
      ASSERT_GT(walk.ends[b], walk.mantissas[b]) << where << ", block " << b;
      silenced = silenceMantissas(silenced.data(), size, b, walk.mantissas[b], walk.ends[b]);
    }
    silenced = keepBlocks(silenced.data(), size, walk, kAc3Blocks);
    ASSERT_EQ(silenced.size(), size) << where;
    for (const Bytes* frame : std::initializer_list<const Bytes*>{&f, &silenced}) {
      const Bytes stream = concat({*frame, *frame});
      std::string errors;
      const Bytes pcm = decodeWithFfmpeg(dir, stream, errors);
      const std::vector<float> floats = decodeWithLiba52(stream, errors);
      EXPECT_EQ(errors, "") << where;
      ASSERT_FALSE(pcm.empty()) << where;
      const bool silent = std::all_of(pcm.begin(), pcm.end(), [](std::uint8_t v) { return v == 0; }) &&
                          std::all_of(floats.begin(), floats.end(), [](float v) { return v == 0; });
      EXPECT_EQ(silent, frame == &silenced) << where << (frame == &silenced ? " silenced" : " as made");
    }
  }
}

// A real 5.1 encode in a transport stream, a frame a PES packet, where one packet of a frame
// holds only mantissas of one of its blocks but the last, before the 5/8 point or after it.
struct LossInMantissas {
  std::vector<Bytes> frames;
  std::vector<Bytes> packets;
  std::size_t frame = 0;
  std::size_t packet = 0;                  // in packets, the one lost
  std::size_t lastPacket = 0;              // of frame's PES
  std::size_t lostBegin = 0, lostEnd = 0;  // in the frame
  unsigned block = 0;
  BlockWalk walk;
};

LossInMantissas lossInMantissas(bool pastFiveEighths) {
  LossInMantissas l;
  const Bytes clean = encode(*std::find_if(std::begin(kEncodes), std::end(kEncodes),
                                           [](const Encode& e) { return std::string(e.name) == "Surround640k"; }));
  for (const FrameRef& f : framesOf(clean))
    l.frames.emplace_back(clean.begin() + static_cast<std::ptrdiff_t>(f.pos),
                          clean.begin() + static_cast<std::ptrdiff_t>(f.pos + f.header.size));
  l.packets = tsStream(l.frames);
  constexpr std::size_t kPesHeader = 14;
  std::size_t starts = 0;
  std::size_t pesPos = 0;
  for (std::size_t i = 0; i < l.packets.size(); ++i) {
    const Bytes& p = l.packets[i];
    if (((p[1] & 0x1F) << 8 | p[2]) != 0x100) continue;
    if (p[1] & 0x40) {
      if (l.block < kAc3Blocks && l.lostEnd > 0) return l;
      ++starts;
      pesPos = 0;
    }
    const std::size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    const std::size_t bytes = p.size() - payload;
    // Frames with good ones on both sides.
    if (starts >= 5 && starts + 2 < l.frames.size() && pesPos >= kPesHeader && l.lostEnd == 0) {
      const std::size_t frame = starts - 1;
      const Bytes& f = l.frames[frame];
      const BlockWalk walk = walkAudioBlocks(f.data(), f.size(), 8 * f.size());
      const std::size_t begin = pesPos - kPesHeader, end = begin + bytes;
      const bool past = begin >= crc1Boundary(f.size());
      for (unsigned b = 0; b + 1 < kAc3Blocks; ++b) {
        if (walk.mantissas[b] <= 8 * begin && 8 * end <= walk.ends[b] && past == pastFiveEighths &&
            (past || end <= crc1Boundary(f.size()))) {
          l = LossInMantissas{l.frames, l.packets, frame, i, 0, begin, end, b, walk};
        }
      }
    }
    if (l.lostEnd > 0) l.lastPacket = i;
    pesPos += bytes;
  }
  return l;
}

struct MantissaLossCase {
  const char* name;
  bool pastFiveEighths;
  // Damage beside the loss, in the packets, given the loss.
  std::function<void(std::vector<Bytes>& packets, const LossInMantissas& l)> more;
  bool keepsAfter;
  const char* line;  // what the report says of the frame, given the block hit
};

void PrintTo(const MantissaLossCase& c, std::ostream* os) { *os << c.name; }

// The bytes after the loss are trusted only where nothing else in the frame is in doubt: a
// second loss in it, or a CRC over bytes after the loss that fails, leaves the blocks after it
// silent.
const MantissaLossCase kMantissaLossCases[] = {
    {"OneLossInsideABlocksMantissas", false, nullptr, true,
     "5 of 6 blocks kept, one block's damaged mantissas silenced"},
    {"OneLossPastTheFiveEighthsPoint", true, nullptr, true,
     "5 of 6 blocks kept, one block's damaged mantissas silenced"},
    {"ASecondLossInTheFrame", true,
     [](std::vector<Bytes>& packets, const LossInMantissas& l) {
       packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(l.lastPacket));
     },
     false, " of 6 blocks kept and the next one in part (its damaged mantissas silenced), the rest silenced"},
    {"ABitErrorAfterTheLoss", false,
     [](std::vector<Bytes>& packets, const LossInMantissas& l) { packets[l.lastPacket].back() ^= 0x08; }, false,
     " of 6 blocks kept and the next one in part (its damaged mantissas silenced), the rest silenced"},
};

class RepairAroundALoss : public ::testing::TestWithParam<MantissaLossCase> {};

TEST_P(RepairAroundALoss, KeepsTheBlocksAfterItOnlyWhereTheyAreSure) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const MantissaLossCase& c = GetParam();
  const LossInMantissas l = lossInMantissas(c.pastFiveEighths);
  ASSERT_GT(l.lostEnd, 0u) << "no packet of the stream holds mantissas alone";
  std::vector<Bytes> packets = l.packets;
  if (c.more) c.more(packets, l);
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(l.packet));
  const Outcome o = repairBytes(tsFile(packets));
  const Bytes& f = l.frames[l.frame];
  const std::size_t size = f.size();
  const Bytes silenced = silenceMantissas(f.data(), size, l.block, 8 * l.lostBegin,
                                          c.keepsAfter ? 8 * l.lostEnd : l.walk.ends[l.block]);
  std::vector<Bytes> expected = l.frames;
  expected[l.frame] = keepBlocks(silenced.data(), size, l.walk, c.keepsAfter ? kAc3Blocks : l.block + 1);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  // The loss may begin in the first block, which is then the one kept in part.
  const std::string line = c.keepsAfter ? c.line
                           : l.block == 0
                               ? "the first block kept in part (its damaged mantissas silenced), the rest silenced"
                               : std::to_string(l.block) + c.line;
  EXPECT_NE(o.report.find(line), std::string::npos) << o.report;
}

INSTANTIATE_TEST_SUITE_P(Damage, RepairAroundALoss, ::testing::ValuesIn(kMantissaLossCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The concealment table: real captures damaged as reception damages them, repaired, and judged
// by ffmpeg against the clean encode. "Before" is the same repair with each frame that kept
// blocks concealed whole instead, as a silent frame, which is what the repair did before it kept
// blocks; every other frame of the two outputs is the same. A row gives the frames damaged,
// those that kept blocks, those of them with a block's mantissas silenced, the frames passed
// on as good, the concealed time before and after (ms), the share given back, and the
// segmental SNR (dB) before and after; then, over the frames the damage hit by the bytes it
// took or flipped in the capture, the share of their blocks the repair kept bit for bit, the
// share any repair could keep that keeps only blocks it can vouch for (boundOf), and that with
// the blocks counted too whose side information arrived and whose mantissas were hit.
struct TableStream {
  const char* name;
  const char* layout;
  unsigned rate;
  const char* bitrate;
  // The least share of the concealed time that kept blocks give back at 1 % packet loss in a
  // transport stream: 30 % where a block is longer than a packet's payload, so that a lost
  // packet can lie within one block's mantissas and the blocks after it are kept too; 20 %
  // where every loss takes a block's side information with it, and the blocks before the
  // first byte lost are all that any repair could keep (the bound the table prints).
  double givenBack;
};

void PrintTo(const TableStream& t, std::ostream* os) { *os << t.name; }

const TableStream kTableStreams[] = {
    {"Stereo192k48k", "stereo", 48000, "192k", 0.2}, {"Stereo192k44k", "stereo", 44100, "192k", 0.2},
    {"Surround448k48k", "5.1", 48000, "448k", 0.3},  {"Surround448k44k", "5.1", 44100, "448k", 0.3},
    {"Surround640k48k", "5.1", 48000, "640k", 0.3},  {"Surround640k44k", "5.1", 44100, "640k", 0.3},
};

struct Container {
  const char* name;
  std::vector<std::string> options;
  std::size_t packet;
};

const Container kContainers[] = {
    {"ts188", {"-f", "mpegts"}, 188},
    {"m2ts192", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}, 192},
    {"vob", {"-f", "vob"}, 2048},
};

// Packets (or a VOB's packs) left out or bits flipped, from a fixed seed; the first and last
// 2 % of the capture are spared, so that the output spans the clean stream's frames.
struct TableDamage {
  const char* name;
  double loss;            // chance that a packet is lost, or in a burst: the chance to enter one
  double leaveBurst = 0;  // Gilbert-Elliott: the chance that a burst ends after a packet
  double bitErrors = 0;   // chance per bit
};

const TableDamage kTableDamages[] = {
    {"loss 0.5 %", 0.005},           {"loss 1 %", 0.01}, {"loss 2 %", 0.02}, {"bursts", 0.0025, 0.25},
    {"bit errors 1e-5", 0, 0, 1e-5},
};

// What the damage did to each byte of the capture.
enum class Hit : std::uint8_t { None, Lost, Flipped };

Bytes damageCapture(const Bytes& capture, std::size_t packet, const TableDamage& d, unsigned seed,
                    std::vector<Hit>& hits) {
  hits.assign(capture.size(), Hit::None);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  const std::size_t packets = capture.size() / packet;
  const std::size_t spared = packets / 50 + 1;
  Bytes out;
  bool inBurst = false;
  for (std::size_t i = 0; i < packets; ++i) {
    const auto from = capture.begin() + static_cast<std::ptrdiff_t>(i * packet);
    Bytes p(from, from + static_cast<std::ptrdiff_t>(packet));
    const bool spare = i < spared || i + spared >= packets;
    if (!spare && d.bitErrors > 0) {
      for (std::size_t bit = 0; bit < 8 * p.size(); ++bit)
        if (chance(random) < d.bitErrors) {
          p[bit >> 3] ^= static_cast<std::uint8_t>(0x80 >> (bit & 7));
          hits[i * packet + (bit >> 3)] = Hit::Flipped;
        }
    }
    bool lost = false;
    if (d.leaveBurst > 0) {
      inBurst = inBurst ? chance(random) >= d.leaveBurst : chance(random) < d.loss;
      lost = inBurst;
    } else if (d.loss > 0) {
      lost = chance(random) < d.loss;
    }
    if (!lost || spare) {
      out.insert(out.end(), p.begin(), p.end());
    } else {
      std::fill_n(hits.begin() + static_cast<std::ptrdiff_t>(i * packet), packet, Hit::Lost);
    }
  }
  out.insert(out.end(), capture.begin() + static_cast<std::ptrdiff_t>(packets * packet), capture.end());
  return out;
}

constexpr std::size_t kNoStreamByte = SIZE_MAX;

// Which byte of the AC-3 stream each byte of a capture ffmpeg made carries (kNoStreamByte:
// none): the PES payload of the audio's packets in a transport stream, private stream 1's
// after its substream header in a VOB.
std::vector<std::size_t> streamBytesOf(const Bytes& capture, const Container& c) {
  std::vector<std::size_t> at(capture.size(), kNoStreamByte);
  std::size_t next = 0;
  const auto carry = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) at[k] = next++;
  };
  const std::uint8_t* q = capture.data();
  const auto pes = [&](std::size_t p, unsigned id) {
    return !q[p] && !q[p + 1] && q[p + 2] == 1 && q[p + 3] == id;
  };
  if (c.packet == 2048) {
    for (std::size_t p = 0; p + 6 <= capture.size();) {
      if (!pes(p, q[p + 3])) throw std::runtime_error("not a program stream unit at " + std::to_string(p));
      if (q[p + 3] == 0xBA) {
        p += 14 + (q[p + 13] & 7);
        continue;
      }
      const std::size_t end = p + 6 + (q[p + 4] << 8 | q[p + 5]);
      if (q[p + 3] == 0xBD) carry(p + 9 + q[p + 8] + 4, end);
      p = end;
    }
    return at;
  }
  int audio = -1;
  for (std::size_t p = c.packet - 188; p + 188 <= capture.size(); p += c.packet) {
    const int pid = (q[p + 1] & 0x1F) << 8 | q[p + 2];
    std::size_t payload = p + 4 + ((q[p + 3] & 0x20) ? 1 + q[p + 4] : 0);
    if (!(q[p + 3] & 0x10) || payload >= p + 188) continue;
    const bool start = q[p + 1] & 0x40;
    // Private stream 1, or in an M2TS the extended stream id.
    if (start && audio < 0 && (pes(payload, 0xBD) || pes(payload, 0xFD))) audio = pid;
    if (pid != audio) continue;
    if (start) payload += 9 + q[payload + 8];
    carry(payload, p + 188);
  }
  return at;
}

// Where the damage hit a clean frame: its first byte hit and the end of the last, and whether
// any was a bit error rather than a loss.
struct FrameDamage {
  std::size_t first = SIZE_MAX;
  std::size_t end = 0;
  bool flipped = false;
};

std::vector<FrameDamage> damageOf(const std::vector<FrameRef>& frames, const std::vector<Hit>& hits,
                                  const std::vector<std::size_t>& streamBytes) {
  std::vector<FrameDamage> damage(frames.size());
  for (std::size_t k = 0; k < hits.size(); ++k) {
    if (hits[k] == Hit::None || streamBytes[k] == kNoStreamByte) continue;
    const std::size_t s = streamBytes[k];
    const auto f = std::upper_bound(frames.begin(), frames.end(), s,
                                    [](std::size_t v, const FrameRef& r) { return v < r.pos; });
    FrameDamage& d = damage[static_cast<std::size_t>(f - frames.begin()) - 1];
    const std::size_t in = s - std::prev(f)->pos;
    d.first = std::min(d.first, in);
    d.end = std::max(d.end, in + 1);
    d.flipped = d.flipped || hits[k] == Hit::Flipped;
  }
  return damage;
}

// What any repair that keeps only what it can vouch for could keep of a damaged frame: the
// blocks before the first byte lost, and those after the loss when it lies within one block's
// mantissas; and whether that block's side information arrived, which sizes its mantissas. A
// bit error has no known place: only crc1 vouches, for the bytes before the 5/8 point.
struct Bound {
  unsigned kept = 0;
  bool hitWithSideInformation = false;
};

Bound boundOf(const std::uint8_t* k, std::size_t size, const FrameDamage& d) {
  const BlockWalk walk = walkAudioBlocks(k, size, 8 * size);
  std::size_t first = d.first, end = d.end;
  if (d.flipped) {
    if (first < crc1Boundary(size)) return {};
    first = crc1Boundary(size);
    end = size;
  }
  Bound b;
  unsigned hit = 0;
  while (hit < walk.blocks && walk.ends[hit] <= 8 * first) ++hit;
  b.kept = hit;
  if (hit == walk.blocks || walk.mantissas[hit] > 8 * first) return b;
  b.hitWithSideInformation = true;
  if (8 * end <= walk.ends[hit]) b.kept = walk.blocks - 1;
  return b;
}

// Over the frames the damage hit: the share of their blocks that the repair kept bit for bit,
// the share any sound repair could keep, and that with the blocks whose side information
// arrived counted as kept.
struct KeptShares {
  std::size_t frames = 0;
  double repair = 0, bound = 0, withHitBlocks = 0;
};

KeptShares keptShares(const Bytes& stream, const std::vector<FrameRef>& frames, const Bytes& after,
                      const std::vector<FrameRef>& out, const std::vector<FrameDamage>& damage) {
  std::size_t repair = 0, bound = 0, hit = 0, frameCount = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (damage[i].end == 0) continue;
    ++frameCount;
    const std::uint8_t* k = stream.data() + frames[i].pos;
    const std::uint8_t* o = after.data() + out[i].pos;
    const std::size_t size = frames[i].header.size;
    const Bound b = boundOf(k, size, damage[i]);
    bound += b.kept;
    hit += b.kept + (b.hitWithSideInformation ? 1 : 0);
    if (out[i].header.size != size) continue;
    if (std::equal(o, o + size, k)) {
      repair += kAc3Blocks;
    } else {
      repair += rebuildOf(o, k, size).kept;
    }
  }
  const auto share = [&](std::size_t blocks) {
    return frameCount ? 100.0 * static_cast<double>(blocks) / static_cast<double>(kAc3Blocks * frameCount) : 0.0;
  };
  return {frameCount, share(repair), share(bound), share(hit)};
}

Bytes decodeWithFfmpeg(const TempDir& dir, const Bytes& stream, std::string& errors) {
  writeFile(dir / "decode.ac3", stream);
  const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-err_detect", "crccheck+bitstream+explode",
                           "-xerror", "-i", dir / "decode.ac3", "-f", "s16le", dir / "decode.pcm"});
  errors += r.err;
  return r.status == 0 ? readFile(dir / "decode.pcm") : Bytes{};
}

// Segmental SNR of out against clean over the given 256-sample blocks, each clamped to 0-35 dB
// as is usual: silence scores 0, a block as good as the clean one 35.
double segmentalSnr(const Bytes& clean, const Bytes& out, const std::vector<std::size_t>& blocks,
                    unsigned channels) {
  if (blocks.empty()) return 0;
  double sum = 0;
  const std::size_t samples = 256 * channels;
  for (const std::size_t b : blocks) {
    double signal = 0, noise = 0;
    for (std::size_t i = b * samples; i < (b + 1) * samples; ++i) {
      const double c = static_cast<std::int16_t>(clean[2 * i] | clean[2 * i + 1] << 8);
      const double o = static_cast<std::int16_t>(out[2 * i] | out[2 * i + 1] << 8);
      signal += c * c;
      noise += (c - o) * (c - o);
    }
    const double snr = noise == 0 ? 35 : signal == 0 ? 0 : 10 * std::log10(signal / noise);
    sum += std::clamp(snr, 0.0, 35.0);
  }
  return sum / static_cast<double>(blocks.size());
}

class ConcealmentTable : public ::testing::TestWithParam<TableStream> {};

TEST_P(ConcealmentTable, KeptBlocksCutConcealedTimeAndRaiseTheSnr) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const TableStream& t = GetParam();
  const Encode e{t.name, {"-c:a", "ac3", "-b:a", t.bitrate}, t.layout, t.rate};
  TempDir dir;
  const std::string clean = cacheFolder() + "/table_" + t.name + ".ac3";
  if (!std::filesystem::exists(clean)) {
    const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source(e, 30), "-af",
                             std::string("aformat=channel_layouts=") + t.layout, "-c:a", "ac3", "-b:a", t.bitrate,
                             "-f", "ac3", dir / "clean.ac3"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::rename(dir / "clean.ac3", clean);
  }
  const Bytes stream = readFile(clean);
  const auto frames = framesOf(stream);
  const unsigned channels = channelsOf(frames[0].header);
  // At 44.1 kHz the frames alternate between two sizes, each with its silent frame.
  const auto silentFor = [](const FrameHeader& h) {
    return buildSilentFrame({h.fscod, h.frmsizecod, h.bsid, h.bsmod, h.acmod, h.lfeon});
  };
  std::string errors;
  const Bytes cleanPcm = decodeWithFfmpeg(dir, stream, errors);
  ASSERT_EQ(errors, "");
  const std::uint64_t blockMicros = 256 * 1000000ull / t.rate;

  for (const Container& c : kContainers) {
    std::vector<std::string> mux = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clean, "-c", "copy"};
    mux.insert(mux.end(), c.options.begin(), c.options.end());
    mux.push_back(dir / "capture");
    const RunResult muxed = run(mux);
    ASSERT_EQ(muxed.status, 0) << muxed.err;
    const Bytes capture = readFile(dir / "capture");
    const std::vector<std::size_t> streamBytes = streamBytesOf(capture, c);
    unsigned seed = 1;
    for (const TableDamage& d : kTableDamages) {
      const std::string row = std::string(t.name) + " " + c.name + " " + d.name;
      std::vector<Hit> hits;
      writeFile(dir / "damaged", damageCapture(capture, c.packet, d, seed++, hits));
      const RunResult repair = run({tolvekExe(), dir / "damaged", dir / "after.ac3"});
      ASSERT_EQ(repair.status, 0) << row << repair.err;
      const Bytes after = readFile(dir / "after.ac3");
      const auto out = framesOf(after);
      std::string decodeErrors;
      decodeWithLiba52(after, decodeErrors);
      if (out.size() != frames.size()) {
        // The frames are not in step with the clean ones (the repair counted a frame more or
        // fewer for a loss): only the decoders' verdict can be had. The packet counters and
        // PES lengths of a transport stream count its losses to the frame; a VOB has neither.
        EXPECT_EQ(c.packet, 2048u) << row << ": output of " << out.size() << " frames for " << frames.size();
        decodeWithFfmpeg(dir, after, decodeErrors);
        EXPECT_EQ(decodeErrors, "") << row;
        std::printf("| %-16s | %-7s | %-15s | output of %zu frames for %zu: not compared |\n", t.name, c.name,
                    d.name, out.size(), frames.size());
        continue;
      }
      // Each output frame is the clean one, the silent one, a rebuild of the clean one from the
      // blocks the damage spared, or a frame the repair passed on as good.
      Bytes before = after;
      std::vector<std::size_t> damagedBlocks;
      std::uint64_t blocksBefore = 0, blocksAfter = 0, partial = 0, silenced = 0, passed = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* o = after.data() + out[i].pos;
        const std::uint8_t* k = stream.data() + frames[i].pos;
        const std::size_t size = out[i].header.size;
        // A silent frame takes its neighbour's size, which at 44.1 kHz may not be this frame's.
        const Bytes silent = silentFor(out[i].header);
        if (size != frames[i].header.size) {
          ASSERT_TRUE(std::equal(o, o + size, silent.begin())) << row << ", frame " << i;
        } else if (std::equal(o, o + size, k)) {
          continue;
        }
        // A frame rebuilt from blocks the damage spared is the clean frame's rebuild from them.
        // Other frames the repair took for good ones (the head of one frame with the tail of a
        // later one, the data between them lost, passes both CRCs) are the same before and after.
        const bool isSilent = std::equal(o, o + size, silent.begin());
        const Rebuild rebuild = isSilent ? Rebuild{} : rebuildOf(o, k, size);
        // One that kept all six blocks bit for bit was damaged past them: it counts as passed on,
        // as it did before blocks were kept.
        if ((rebuild.kept == 0 || rebuild.kept == kAc3Blocks) && !rebuild.silencedMantissas && !isSilent) {
          ++passed;
          continue;
        }
        for (unsigned b = 0; b < kAc3Blocks; ++b) damagedBlocks.push_back(i * kAc3Blocks + b);
        blocksBefore += kAc3Blocks;
        if (isSilent) {
          blocksAfter += kAc3Blocks;
          continue;
        }
        blocksAfter += kAc3Blocks - rebuild.kept;
        ++partial;
        silenced += rebuild.silencedMantissas ? 1 : 0;
        std::copy(silent.begin(), silent.end(), before.begin() + static_cast<std::ptrdiff_t>(out[i].pos));
      }
      const Bytes afterPcm = decodeWithFfmpeg(dir, after, decodeErrors);
      EXPECT_EQ(decodeErrors, "") << row;
      const Bytes beforePcm = decodeWithFfmpeg(dir, before, decodeErrors);
      ASSERT_EQ(afterPcm.size(), cleanPcm.size()) << row;
      ASSERT_EQ(beforePcm.size(), cleanPcm.size()) << row;
      const double snrBefore = segmentalSnr(cleanPcm, beforePcm, damagedBlocks, channels);
      const double snrAfter = segmentalSnr(cleanPcm, afterPcm, damagedBlocks, channels);
      const double msBefore = static_cast<double>(blocksBefore * blockMicros) / 1000;
      const double msAfter = static_cast<double>(blocksAfter * blockMicros) / 1000;
      const KeptShares shares = keptShares(stream, frames, after, out, damageOf(frames, hits, streamBytes));
      std::printf(
          "| %-16s | %-7s | %-15s | %4zu | %4llu | %4llu | %3llu | %8.0f | %8.0f | %5.1f %% | %5.2f | %5.2f "
          "| %4zu | %5.1f %% | %5.1f %% | %5.1f %% |\n",
          t.name, c.name, d.name, damagedBlocks.size() / kAc3Blocks, static_cast<unsigned long long>(partial),
          static_cast<unsigned long long>(silenced), static_cast<unsigned long long>(passed), msBefore, msAfter,
          msBefore > 0 ? 100 * (msBefore - msAfter) / msBefore : 0.0, snrBefore, snrAfter, shares.frames,
          shares.repair, shares.bound, shares.withHitBlocks);
      // In a transport stream the packet counters place every loss: the repair keeps what
      // could be kept, but for a frame now and then whose loss is not told to the byte.
      if (c.packet != 2048) {
        EXPECT_GE(shares.repair, shares.bound - 1) << row;
      }
      // The report names each frame that kept a block with its damaged mantissas silenced.
      if (silenced > 0) {
        EXPECT_NE(repair.out.find("damaged mantissas silenced"), std::string::npos) << row;
      }
      // A VOB loses packs of 2048 bytes, more than a frame, and shows the place of none.
      if (std::string(d.name) == "loss 1 %" && c.packet != 2048) {
        EXPECT_LE(msAfter, (1 - t.givenBack) * msBefore) << row;
        EXPECT_GT(snrAfter, snrBefore) << row;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ConcealmentTable, ::testing::ValuesIn(kTableStreams),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace blockwalk
}  // namespace
}  // namespace tolvek::test
