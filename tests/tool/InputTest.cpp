// Containers: the same damaged stream, wrapped every way the tool reads, repairs the same.
#include <gtest/gtest.h>

#include <functional>

#include "Pipeline.h"
#include "Support.h"
#include "input.h"

namespace tolvek::test {
namespace {

constexpr SilentFrameParams kStereo{0, 20, 8, 0, 2, 0};
constexpr std::size_t kSize = 768;
constexpr std::size_t kBurst = 6144;

void le16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
// A chunk's four-letter id, byte by byte as le16 writes: g++ 12 at -O3 takes
// a range insert into the empty vector for an overflow.
void tag(Bytes& b, const char (&id)[5]) {
  for (std::size_t i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

struct WavOptions {
  std::uint16_t formatTag = 0x2000;
  bool sized = true;
  Bytes trailingChunk;  // after the data chunk
};

// fmt, an odd-sized LIST chunk (so the pad byte matters), then data.
Bytes wav(const Bytes& data, const WavOptions& o) {
  Bytes b;
  tag(b, "RIFF");
  le32(b, 0);
  tag(b, "WAVE");
  tag(b, "fmt ");
  le32(b, 16);
  le16(b, o.formatTag);
  le16(b, 2);
  le32(b, 48000);
  le32(b, 192000);
  le16(b, 4);
  le16(b, 16);
  tag(b, "LIST");
  le32(b, 5);
  b.insert(b.end(), {'I', 'N', 'F', 'O', 'x', 0});
  tag(b, "data");
  le32(b, o.sized ? static_cast<std::uint32_t>(data.size()) : 0xFFFFFFFFu);
  b.insert(b.end(), data.begin(), data.end());
  if (!o.trailingChunk.empty()) {
    tag(b, "junk");
    le32(b, static_cast<std::uint32_t>(o.trailingChunk.size()));
    b.insert(b.end(), o.trailingChunk.begin(), o.trailingChunk.end());
  }
  return b;
}
constexpr std::size_t kWavHeader = 12 + 24 + 14 + 8;

Bytes swapped(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

Bytes iec(const std::vector<Bytes>& frames) {
  Bytes b;
  for (const Bytes& f : frames) {
    const std::size_t start = b.size();
    b.insert(b.end(), {0x72, 0xF8, 0x1F, 0x4E});
    le16(b, 0x0001);
    le16(b, static_cast<unsigned>(f.size() * 8));
    const Bytes payload = swapped(f);
    b.insert(b.end(), payload.begin(), payload.end());
    b.resize(start + kBurst, 0);
  }
  return b;
}

struct ContainerCase {
  const char* name;
  const char* describe;
  std::function<Bytes(const std::vector<Bytes>& frames)> wrap;
  std::size_t offsetOfFrame3;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

std::vector<Bytes> damagedFrames(const std::vector<Bytes>& F) {
  auto D = F;
  D[3][400] ^= 0x10;
  return D;
}

const ContainerCase kContainers[] = {
    {"Raw", "AC-3 stream", [](auto& D) { return concat(D); }, 3 * kSize},
    {"Wav2000", "WAV file (format tag 0x2000), AC-3 stream",
     // a whole frame after the data chunk must not be taken for audio
     [](auto& D) { return wav(concat(D), {0x2000, true, D[0]}); }, kWavHeader + 3 * kSize},
    {"Wav2000Streamed", "WAV file (format tag 0x2000), AC-3 stream",
     [](auto& D) { return wav(concat(D), {0x2000, false, {}}); }, kWavHeader + 3 * kSize},
    {"Iec61937", "AC-3 in IEC 61937 bursts", [](auto& D) { return iec(D); }, 3 * kBurst + 8},
    {"Iec61937InPcmWav", "WAV file (format tag 0x0001), AC-3 in IEC 61937 bursts",
     [](auto& D) { return wav(iec(D), {0x0001, true, {}}); }, kWavHeader + 3 * kBurst + 8},
    {"Iec61937InWav0092", "WAV file (format tag 0x0092), AC-3 in IEC 61937 bursts",
     [](auto& D) { return wav(iec(D), {0x0092, true, {}}); }, kWavHeader + 3 * kBurst + 8},
    {"ByteSwapped", "byte-swapped AC-3 stream", [](auto& D) { return swapped(concat(D)); }, 3 * kSize},
    {"ByteSwappedOddStart", "byte-swapped AC-3 stream",
     [](auto& D) {
       Bytes b = swapped(concat(D));
       b.insert(b.begin(), 0x42);
       return b;
     },
     1 + 3 * kSize},
};

class Containers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(Containers, RepairAsTheRawStreamDoes) {
  const ContainerCase& c = GetParam();
  std::vector<Bytes> F;
  for (unsigned i = 0; i < 8; ++i) F.push_back(makeFrame(kStereo, 10 + i));
  const Outcome o = repairBytes(c.wrap(damagedFrames(F)));
  auto expected = F;
  expected[3] = buildSilentFrame(kStereo);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(std::string("input: ") + c.describe + "\n"), std::string::npos) << o.report;
  EXPECT_NE(o.report.find("byte " + std::to_string(c.offsetOfFrame3) + ": CRC mismatch"), std::string::npos)
      << o.report;
}

TEST(Containers, LeadingJunkInWavIsReportedWhereTheDataStarts) {
  std::vector<Bytes> F;
  for (unsigned i = 0; i < 4; ++i) F.push_back(makeFrame(kStereo, 30 + i));
  const Bytes data = concat({Bytes(100, 0x33), concat(F)});
  const Outcome o = repairBytes(wav(data, {0x2000, true, {}}));
  EXPECT_EQ(o.output, concat(F));
  EXPECT_NE(o.report.find("byte " + std::to_string(kWavHeader) + ": 100 bytes before the first frame"),
            std::string::npos)
      << o.report;
}

INSTANTIATE_TEST_SUITE_P(Wraps, Containers, ::testing::ValuesIn(kContainers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Probe, WavWithoutFramesIsNotAnError) {
  // A WAV of plain PCM has no frames: the probe must still end and say so.
  MemoryInput none(nullptr, 0);
  EXPECT_EQ(probeContainer(none).packing, Packing::Raw);
  const Bytes pcm = wav(Bytes(10000, 0x11), {0x0001, true, {}});
  MemoryInput in(pcm.data(), pcm.size());
  const Container c = probeContainer(in);
  EXPECT_EQ(c.wavFormatTag, 1);
  EXPECT_EQ(c.dataStart, kWavHeader);
  EXPECT_EQ(c.dataEnd, pcm.size());
  EXPECT_FALSE(repairBytes(pcm).foundFrames);
}

}  // namespace
}  // namespace tolvek::test
