// Transport streams damaged packet by packet: the timestamps decide how many frames are
// missing, so the output keeps every good frame at its place on the timeline.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "Mux.h"
#include "Pipeline.h"
#include "Support.h"

namespace tolvek::test {
namespace {

constexpr SilentFrameParams kStereo{0, 20, 8, 0, 2, 0};  // 768 bytes, 32 ms
constexpr unsigned kPid = 0x100;

// Twelve frames, three a PES, 13 packets a PES (2318 bytes): the tables are packets 0 and 1,
// PES k takes packets 2 + 13k to 14 + 13k.
std::vector<Bytes> frames() {
  std::vector<Bytes> F;
  for (unsigned i = 0; i < 12; ++i) F.push_back(makeFrame(kStereo, 200 + i));
  return F;
}
constexpr std::size_t kFirstPes = 2;
constexpr std::size_t kPesPackets = 13;

std::vector<Bytes> without(std::vector<Bytes> packets, std::size_t from, std::size_t count) {
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(from),
                packets.begin() + static_cast<std::ptrdiff_t>(from + count));
  return packets;
}

// The stream with PES k stamped ptsOf(k), and the discontinuity flag on PES flagged.
std::vector<Bytes> stamped(const std::vector<Bytes>& F, const std::function<std::uint64_t(std::size_t)>& ptsOf,
                           std::size_t flagged = SIZE_MAX) {
  std::vector<Bytes> packets = tsTables({{0x81, kPid}});
  unsigned cc = 0;
  for (std::size_t k = 0; 3 * k < F.size(); ++k) {
    const Bytes payload = concat({F[3 * k], F[3 * k + 1], F[3 * k + 2]});
    const auto pes = tsPackets(pesPacket(payload, ptsOf(k)), kPid, {cc, k == flagged});
    cc += static_cast<unsigned>(pes.size());
    packets.insert(packets.end(), pes.begin(), pes.end());
  }
  return packets;
}
std::uint64_t regular(std::size_t k) { return 90000 + 3 * k * kTicks48k; }

// A PTS bit flipped in the header of PES k, marker bits intact.
std::vector<Bytes> flipPtsBit(std::vector<Bytes> packets, std::size_t k, int bit) {
  Bytes& p = packets[kFirstPes + k * kPesPackets];
  p[4 + 9 + 1] ^= static_cast<std::uint8_t>(1 << bit);  // PTS bits 22-29
  return packets;
}

struct TimestampCase {
  const char* name;
  std::function<std::vector<Bytes>(const std::vector<Bytes>& F)> damage;  // packets
  std::vector<int> expected;  // frame index, or -1 for a silent frame
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const TimestampCase kCases[] = {
    {"PacketLostInFirstPes", [](auto& F) { return without(tsStream(F, 3), kFirstPes + 2, 1); },
     {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    // No byte of frames 3-5 is left: only the timestamps show them missing.
    {"WholePesLost", [](auto& F) { return without(tsStream(F, 3), kFirstPes + kPesPackets, kPesPackets); },
     {0, 1, 2, -1, -1, -1, 6, 7, 8, 9, 10, 11}},
    // The end of PES 1 and the start of PES 2 with its header: frames 7 and 8 have no
    // timestamp of their own and wait for PES 3's.
    {"LossAcrossPesStart", [](auto& F) { return without(tsStream(F, 3), kFirstPes + kPesPackets + 11, 4); },
     {0, 1, 2, 3, 4, -1, -1, 7, 8, 9, 10, 11}},
    // Sixteen packets: the continuity counter comes round to the expected value.
    {"SixteenPacketsLost", [](auto& F) { return without(tsStream(F, 3), kFirstPes + kPesPackets + 1, 16); },
     {0, 1, 2, -1, -1, -1, -1, 7, 8, 9, 10, 11}},
    {"RepeatedPacket",
     [](auto& F) {
       auto p = tsStream(F, 3);
       p.insert(p.begin() + 6, p[5]);
       return p;
     },
     kAll},
    // PES 1 sent twice: the copy is behind the timeline and left out.
    {"RepeatedPes",
     [](auto& F) {
       auto p = tsStream(F, 3);
       const auto first = p.begin() + static_cast<std::ptrdiff_t>(kFirstPes + kPesPackets);
       const std::vector<Bytes> copy(first, first + kPesPackets);
       p.insert(first + kPesPackets, copy.begin(), copy.end());
       return p;
     },
     kAll},
    // 2.9 s off in an unbroken run: the timestamp is wrong, not the run.
    {"BadPtsInUnbrokenRun", [](auto& F) { return flipPtsBit(tsStream(F, 3), 2, 0); }, kAll},
    {"PtsWrapsAround",
     [](auto& F) {
       return without(stamped(F, [](std::size_t k) { return ((std::uint64_t{1} << 33) - 4 * kTicks48k + 3 * k * kTicks48k) % (std::uint64_t{1} << 33); }),
                      kFirstPes + 2 * kPesPackets, kPesPackets);
     },
     {0, 1, 2, 3, 4, 5, -1, -1, -1, 9, 10, 11}},
    // An hour's jump with packets lost around it: a splice, not an hour of silence.
    {"SpliceWithLoss",
     [](auto& F) {
       return without(stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? 3600 * 90000u : 0); }),
                      kFirstPes + 2 * kPesPackets + 2, 1);
     },
     {0, 1, 2, 3, 4, 5, -1, 7, 8, 9, 10, 11}},
    // A new time base in an unbroken run: the second timestamp after it confirms it.
    {"SpliceInUnbrokenRun",
     [](auto& F) { return stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? 2 * 90000u : 0); }); }, kAll},
    {"FlaggedDiscontinuity",
     [](auto& F) {
       return stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? 90000u : 0); }, 2);
     },
     kAll},
};

class Timestamps : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(Timestamps, KeepEveryGoodFrameInItsPlace) {
  const TimestampCase& c = GetParam();
  const auto F = frames();
  const Outcome o = repairBytes(tsFile(c.damage(F)));
  std::vector<Bytes> expected;
  for (int i : c.expected) expected.push_back(i < 0 ? buildSilentFrame(kStereo) : F[static_cast<std::size_t>(i)]);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
}

INSTANTIATE_TEST_SUITE_P(Damage, Timestamps, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
