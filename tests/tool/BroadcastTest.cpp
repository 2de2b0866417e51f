// Captures structured as broadcasts are: several programmes in one transport stream, each
// with its own picture and clock, and pay-TV services recorded without descrambling.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Mux.h"
#include "Pipeline.h"
#include "Support.h"
#include "errors.h"
#include "silentframe.h"

namespace tolvek::test {
namespace {

// Three programmes with frames of their own: the first's audio starts three frames after its
// picture, the second's two after, the third's one before, on time bases far apart.
TsProgramme programme(unsigned n, bool scrambled = false) {
  const std::uint64_t base = n == 1 ? 90000 : n == 2 ? 90000 + 10 * kTicks48k : 8000000;
  const int audioLate = n == 1 ? 3 : n == 2 ? 2 : -1;
  return {0x1000 + n,    0x100 * n + 0x11,
          0x100 * n + 1, stereoFrames(12, 100 * n),
          base,          base + static_cast<std::uint64_t>(audioLate * static_cast<int>(kTicks48k)),
          scrambled};
}

// Frame k of programme n's audio, or a silent frame for -1.
Bytes expectedAudio(unsigned n, const std::vector<int>& frames) {
  const auto F = stereoFrames(12, 100 * n);
  std::vector<Bytes> out;
  for (int k : frames) out.push_back(k < 0 ? buildSilentFrame(kStereo) : F[static_cast<std::size_t>(k)]);
  return concat(out);
}

struct ProgrammeCase {
  const char* name;
  std::vector<TsProgramme> programmes;
  StreamChoice choice;
  unsigned repaired;  // the programme whose audio comes out
  std::vector<int> expected;
  const char* reported;
};

void PrintTo(const ProgrammeCase& c, std::ostream* os) { *os << c.name; }

class Programmes : public ::testing::TestWithParam<ProgrammeCase> {};

// Each programme's audio in step with its own picture, whichever programme comes first.
TEST_P(Programmes, TheChosenAudioIsInStepWithItsOwnPicture) {
  const ProgrammeCase& c = GetParam();
  const Outcome o =
      repairBytes(tsFile(tsProgrammes(c.programmes)), Conceal::Silence, kDefaultScanBuffer, c.choice);
  EXPECT_EQ(o.output, expectedAudio(c.repaired, c.expected)) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

const std::vector<int> kLateBy3 = {-1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<int> kLateBy2 = {-1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<int> kEarlyBy1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

INSTANTIATE_TEST_SUITE_P(
    Captures, Programmes,
    ::testing::Values(
        ProgrammeCase{"TwoFirst",
                      {programme(1), programme(2)},
                      {},
                      1,
                      kLateBy3,
                      "audio stream 1: PID 0x0101 (257), AC-3, program 1, language not given, main (repaired)"},
        ProgrammeCase{"TwoSecondByNumber",
                      {programme(1), programme(2)},
                      {2, std::nullopt},
                      2,
                      kLateBy2,
                      "audio starts 00:00:00.064 after the first video frame; starts with the picture: 2 frames"},
        ProgrammeCase{"ThreeSecondByPid",
                      {programme(1), programme(2), programme(3)},
                      {std::nullopt, 0x201},
                      2,
                      kLateBy2,
                      "audio stream 2: PID 0x0201 (513), AC-3, program 2, language not given, main (repaired)"},
        ProgrammeCase{"ThreeThird",
                      {programme(1), programme(2), programme(3)},
                      {3, std::nullopt},
                      3,
                      kEarlyBy1,
                      "audio starts 00:00:00.032 before the first video frame; starts with the picture: 1 frame"},
        // A pay-TV service first, a clear one after it: the clear one is what can be heard.
        ProgrammeCase{"ScrambledFirstClearSecond",
                      {programme(1, true), programme(2)},
                      {},
                      2,
                      kLateBy2,
                      "audio stream 2: PID 0x0201 (513), AC-3, program 2, language not given, main (repaired)"},
        ProgrammeCase{"ClearFirstScrambledSecond",
                      {programme(1), programme(2, true)},
                      {},
                      1,
                      kLateBy3,
                      "audio stream 1: PID 0x0101 (257), AC-3, program 1, language not given, main (repaired)"}),
    [](const auto& param) { return std::string(param.param.name); });

// Encrypted audio is no damage to repair: the recording has to be descrambled first.
TEST(ScrambledAudio, IsRefusedAsScrambledNotAsMissing) {
  const struct {
    const char* name;
    std::vector<TsProgramme> programmes;
    StreamChoice choice;
  } cases[] = {
      {"the only programme", {programme(1, true)}, {}},
      {"every programme", {programme(1, true), programme(2, true)}, {}},
      {"the one asked for", {programme(1), programme(2, true)}, {2, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      repairBytes(tsFile(tsProgrammes(c.programmes)), Conceal::Silence, kDefaultScanBuffer, c.choice);
      ADD_FAILURE() << "repaired";
    } catch (const IoError& e) {
      EXPECT_STREQ(e.what(), "the audio is scrambled (encrypted pay-TV): descramble the recording first");
    }
  }
}

// The tool's own verdict, as the front-end's window shows it.
TEST(ScrambledAudio, VerdictSaysScrambled) {
  TempDir dir;
  writeFile(dir / "pay.ts", tsFile(tsProgrammes({programme(1, true)})));
  const RunResult r = run({tolvekExe(), dir / "pay.ts", dir / "out.ac3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "Nothing written: the audio is scrambled (encrypted pay-TV): descramble the recording first.")
      << r.out;
}

constexpr unsigned kVideo = kChangeVideoPid, kAudio = kChangeAudioPid;

struct ChangeCase {
  const char* name;
  std::size_t at;
  std::optional<unsigned> movedTo;
  std::size_t skipped;
  std::vector<int> expected;
  std::vector<const char*> reported;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ProgrammeChanges : public ::testing::TestWithParam<ChangeCase> {};

// The audio is followed to wherever the programme's tables put it, into the same output.
TEST_P(ProgrammeChanges, TheAudioIsFollowedAcrossANewPmt) {
  const ChangeCase& c = GetParam();
  const Outcome o = repairBytes(tsFile(programmeChange(c.at, c.movedTo, c.skipped)));
  EXPECT_EQ(o.output, expectedAudio(1, c.expected)) << o.report;
  for (const char* line : c.reported)
    EXPECT_NE(o.report.find(line), std::string::npos) << line << "\n" << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ProgrammeChanges,
    ::testing::Values(
        ChangeCase{"MovedToANewPid",
                   2,
                   0x102,
                   0,
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                   {"No damage found",
                    ": the programme's tables move the audio to PID 0x0102 (258); followed there, same output"}},
        // What the switch lost shows in the new PID's timestamps.
        ChangeCase{"MovedWithAPesLostInTheSwitch",
                   2,
                   0x102,
                   1,
                   {0, 1, 2, 3, 4, 5, -1, -1, -1, 9, 10, 11},
                   {"Repaired: 3 frames lost in reception", "move the audio to PID 0x0102 (258)"}},
        ChangeCase{"NoLongerNamed",
                   2,
                   std::nullopt,
                   0,
                   {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1},
                   {"Repaired: 6 frames missing after the programme stopped naming the audio (192 ms) put back as "
                    "silence; ",
                    "the programme's tables no longer name the audio; it ends here",
                    "padded to the picture's end with 6 frames of silence"}}),
    [](const auto& param) { return std::string(param.param.name); });

// A clean recording cut out of a longer one: its first PES starts with the end of a frame
// sent before it (tail bytes), its last packets (cutPackets) are not in the file. A picture
// runs from the first frame's time to the twelfth's end, its last two pictures a frame apart.
std::vector<Bytes> cutRecording(std::size_t tail, std::size_t cutPackets) {
  const auto F = stereoFrames(12, 100);
  const Bytes before = stereoFrames(1, 7).front();
  std::vector<Bytes> packets = tsTables({{0x02, kVideo}, {0x81, kAudio}});
  const auto picture = [&](std::uint64_t pts, unsigned cc) {
    const auto video = tsPackets(pesPacket(Bytes(300, 0x55), pts, 0xE0), kVideo, {cc});
    packets.insert(packets.end(), video.begin(), video.end());
  };
  picture(90000, 0);
  unsigned cc = 3;
  for (std::size_t k = 0; k < 4; ++k) {
    Bytes payload = concat({F[3 * k], F[3 * k + 1], F[3 * k + 2]});
    if (k == 0) payload.insert(payload.begin(), before.end() - static_cast<std::ptrdiff_t>(tail), before.end());
    const auto pes = tsPackets(pesPacket(payload, 90000 + 3 * k * kTicks48k), kAudio, {cc});
    cc += static_cast<unsigned>(pes.size());
    packets.insert(packets.end(), pes.begin(), pes.end());
  }
  const auto cutAt = packets.end() - static_cast<std::ptrdiff_t>(cutPackets);
  packets.erase(cutAt, packets.end());
  picture(90000 + 10 * kTicks48k, 1);
  picture(90000 + 11 * kTicks48k, 2);
  return packets;
}

struct EdgeCase {
  const char* name;
  std::size_t tail;
  std::size_t cutPackets;
  std::vector<int> expected;
  std::vector<const char*> reported;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class RecordingEdges : public ::testing::TestWithParam<EdgeCase> {};

// Frames cut off where the recording starts and ends are no damage: the verdict says none, and
// the output still runs from the picture's start to its end.
TEST_P(RecordingEdges, FramesCutOffByTheRecordingAreNoDamage) {
  const EdgeCase& c = GetParam();
  const Outcome o = repairBytes(tsFile(cutRecording(c.tail, c.cutPackets)));
  EXPECT_EQ(o.output, expectedAudio(1, c.expected)) << o.report;
  for (const char* line : c.reported)
    EXPECT_NE(o.report.find(line), std::string::npos) << line << "\n" << o.report;
}

// A PES of three 768-byte frames and its 14-byte header takes 13 packets, the last holding
// 110 bytes: the last 2 packets cut take 110 + 184 bytes of frame 11.
INSTANTIATE_TEST_SUITE_P(
    Captures, RecordingEdges,
    ::testing::Values(
        EdgeCase{"StartsInsideAFrame",
                 300,
                 0,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                 {"No damage found: the output is an exact copy of the audio.",
                  "300 bytes before the first frame: the end of a frame the recording's start cut off; dropped"}},
        EdgeCase{
            "EndsInsideAFrame",
            0,
            2,
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1},
            {"No damage found: the output is the audio unchanged, the frame the recording's end cut off put in "
             "as silence.",
             "frame 11 at 00:00:00.352, byte 9670: last frame cut off by the recording's end (474 of 768 "
             "bytes); replaced by 1 silent frame\n"}},
        EdgeCase{"CutAtBothEnds",
                 300,
                 2,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1},
                 {"No damage found: the output is the audio unchanged, the frame the recording's end cut off"}}),
    [](const auto& param) { return std::string(param.param.name); });

struct EndLossCase {
  const char* name;
  int from;  // the first packet lost, counted from the last PES packet's first
  int count;
  std::vector<int> expected;
  const char* reported;
};

void PrintTo(const EndLossCase& c, std::ostream* os) { *os << c.name; }

class LossesAtTheEnd : public ::testing::TestWithParam<EndLossCase> {};

// Packets lost in the last PES packets, with no timestamp after them to tell how much they
// held: the frames after the loss stay in their places, and the output ends with the picture,
// exact to the frame. Frames the loss reached may keep some of their blocks, so only the
// frames expected whole are compared.
TEST_P(LossesAtTheEnd, EndWithThePicture) {
  const EndLossCase& c = GetParam();
  auto packets = cutRecording(0, 0);
  const auto first = packets.end() - 4 - 13 + c.from;
  packets.erase(first, first + c.count);
  const Outcome o = repairBytes(tsFile(packets));
  const auto F = stereoFrames(12, 100);
  ASSERT_EQ(o.output.size(), c.expected.size() * kStereoBytes) << o.report;
  for (std::size_t k = 0; k < c.expected.size(); ++k) {
    if (c.expected[k] < 0) continue;
    const auto at = o.output.begin() + static_cast<std::ptrdiff_t>(k * kStereoBytes);
    EXPECT_TRUE(std::equal(at, at + kStereoBytes, F[static_cast<std::size_t>(c.expected[k])].begin()))
        << "frame " << k << "\n"
        << o.report;
  }
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

// A PES of three 768-byte frames takes 13 packets: 14 header bytes and 170 of a frame in the
// first, 110 bytes and stuffing in the last. A loss across the start of the last PES takes
// fewer bytes of audio than its packets could hold.
INSTANTIATE_TEST_SUITE_P(
    Captures, LossesAtTheEnd,
    ::testing::Values(EndLossCase{"AcrossTheLastPesStart",
                                  -1,
                                  2,
                                  {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, 10, 11},
                                  "1536 bytes of damaged or missing data; replaced by 2 frames of silence"},
                      EndLossCase{"AcrossTheLastPesStartLonger",
                                  -3,
                                  6,
                                  {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, 10, 11},
                                  "the output lasts 0:00.384, as long as the picture."},
                      // All of PES 3 but its first packet, and the first of PES 4: the bytes that
                      // came fit in the length PES 3 declared, yet twelve packets lost inside it
                      // could not hold so few.
                      EndLossCase{"APesAndTheNextOnesStart",
                                  -12,
                                  13,
                                  {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, 10, 11},
                                  "at least 13 packets lost"},
                      EndLossCase{
                          "InsideTheLastPes", 5, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 11}, "2 packets lost"},
                      // Nothing of the audio after the loss: its tail is concealed up to the picture's end.
                      EndLossCase{"TheLastPesTail",
                                  8,
                                  5,
                                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1},
                                  "padded to the picture's end with 1 silent frame"}),
    [](const auto& param) { return std::string(param.param.name); });

// Beside a picture, the output's length is told against the picture's.
TEST(RecordingEdges, TheOutputIsToldAgainstThePicture) {
  auto packets = cutRecording(0, 0);
  // A frame of the third PES damaged: a repair, whose verdict tells the length.
  packets[2 + 3 + 2 * 13 + 5][100] ^= 0x10;
  const Outcome o = repairBytes(tsFile(packets));
  EXPECT_NE(
      o.report.find("Repaired: 1 damaged frame (32 ms) replaced by silence; the output lasts 0:00.384, as long "
                    "as the picture."),
      std::string::npos)
      << o.report;
}

// Twelve frames beside 25 pictures a second from the first frame's time, the last one
// ending pictureEnd ticks (90 kHz) after the twelfth frame.
std::vector<Bytes> endingPicture(std::uint64_t pictureEnd) {
  constexpr std::uint64_t kPicture = 3600;
  std::vector<Bytes> packets = tsStream(stereoFrames(12, 100), 3, 90000, kAudio);
  const auto tables = tsTables({{0x02, kVideo}, {0x81, kAudio}});
  std::copy(tables.begin(), tables.end(), packets.begin());
  const std::uint64_t last = 90000 + 12 * kTicks48k + pictureEnd - kPicture;
  unsigned cc = 0;
  for (const std::uint64_t pts : {std::uint64_t{90000}, last - kPicture, last}) {
    const auto video = tsPackets(pesPacket(Bytes(300, 0x55), pts, 0xE0), kVideo, {cc++});
    packets.insert(pts == 90000 ? packets.begin() + 2 : packets.end(), video.begin(), video.end());
  }
  return packets;
}

// The end padded to the nearest frame, as the start is placed: no frame more than the picture.
// Without tables the picture is found by its stream id, and its PID is read as a table's.
TEST(PictureEnds, ArePaddedToTheNearestFrame) {
  const struct {
    double framesAfter;
    std::size_t pad;
  } cases[] = {{0.4, 0}, {2.4, 2}, {2.6, 3}, {3.0, 3}};
  for (const bool tables : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tables ? "PMT, " : "no PMT, ") + std::to_string(c.framesAfter));
      auto packets = endingPicture(static_cast<std::uint64_t>(c.framesAfter * kTicks48k));
      if (!tables) packets.erase(packets.begin(), packets.begin() + 2);
      const Outcome o = repairBytes(tsFile(packets));
      std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
      expected.resize(12 + c.pad, -1);
      EXPECT_EQ(o.output, expectedAudio(1, expected)) << o.report;
    }
  }
}

// Twelve frames beside fourteen pictures a frame apart from the first frame's time, every
// stampEvery-th of them stamped: the picture ends two frames after the audio.
std::vector<Bytes> sparselyStamped(unsigned stampEvery) {
  std::vector<Bytes> packets = tsStream(stereoFrames(12, 100), 3, 90000, kAudio);
  const auto tables = tsTables({{0x02, kVideo}, {0x81, kAudio}});
  std::copy(tables.begin(), tables.end(), packets.begin());
  std::vector<Bytes> video;
  for (unsigned k = 0; k < 14; ++k) {
    const auto pts = k % stampEvery == 0 ? std::optional<std::uint64_t>(90000 + k * kTicks48k) : std::nullopt;
    const auto picture = tsPackets(pesPacket(Bytes(300, 0x55), pts, 0xE0), kVideo, {k});
    video.insert(video.end(), picture.begin(), picture.end());
  }
  packets.insert(packets.begin() + 2, video.begin(), video.end());
  return packets;
}

// Pictures sent without timestamps after the last stamped one are part of the picture.
TEST(PictureEnds, CountThePicturesSentAfterTheLastStamp) {
  for (const unsigned every : {1u, 4u, 5u}) {
    SCOPED_TRACE(every);
    const Outcome o = repairBytes(tsFile(sparselyStamped(every)));
    EXPECT_EQ(o.output, expectedAudio(1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1})) << o.report;
  }
}

// A PES packet's start damaged while data is held after a loss: a frame's tail with bytes
// that read as a frame header, a start indicator flipped, one bit of the timestamp flipped.
// The audio alone; each case makes the packets from the frames.
struct PesStartCase {
  const char* name;
  std::size_t frames;
  std::function<std::vector<Bytes>(std::vector<Bytes>& F)> capture;
  std::set<std::size_t> silenced;  // the frames that damage hit; every other one in its place
  const char* reported;
};

void PrintTo(const PesStartCase& c, std::ostream* os) { *os << c.name; }

class PesStartsWhileHeld : public ::testing::TestWithParam<PesStartCase> {};

TEST_P(PesStartsWhileHeld, EveryIntactFrameStaysInItsPlace) {
  const PesStartCase& c = GetParam();
  auto F = stereoFrames(c.frames, 100);
  std::vector<Bytes> packets = tsTables({{0x81, 0x100}});
  const auto audio = c.capture(F);
  packets.insert(packets.end(), audio.begin(), audio.end());
  const Outcome o = repairBytes(tsFile(packets));
  std::vector<Bytes> expected;
  for (std::size_t k = 0; k < F.size(); ++k)
    expected.push_back(c.silenced.count(k) ? buildSilentFrame(kStereo) : F[k]);
  EXPECT_EQ(o.output.size(), F.size() * kStereoBytes) << o.report;
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

// The stream cut into PES packets of payloadBytes across the frames, the one that starts at
// frame k's byte at given bytes like a header there (the frame's CRCs made right again), one
// packet of PES lostIn lost.
std::vector<Bytes> falseSyncwordAt(std::vector<Bytes>& F, std::size_t payloadBytes, std::size_t pes,
                                   std::size_t lostIn) {
  const std::size_t at = pes * payloadBytes + 10;
  Bytes& f = F[at / kStereoBytes];
  std::copy(F[0].begin(), F[0].begin() + 8, f.begin() + static_cast<std::ptrdiff_t>(at % kStereoBytes));
  sealAc3Frame(f.data(), f.size());
  auto units = tsPesAcrossFrames(F, payloadBytes);
  units[lostIn].erase(units[lostIn].begin() + 1);
  std::vector<Bytes> packets;
  for (const auto& u : units) packets.insert(packets.end(), u.begin(), u.end());
  return packets;
}

// Three frames a PES, 13 packets each: PES k is packets 13k to 13k + 12.
std::vector<Bytes> withoutPes(std::vector<Bytes> packets, std::size_t k) {
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(13 * k),
                packets.begin() + static_cast<std::ptrdiff_t>(13 * k + 13));
  return packets;
}
std::vector<Bytes> threeFramesAPes(const std::vector<Bytes>& F) {
  auto packets = tsStream(F, 3);
  packets.erase(packets.begin(), packets.begin() + 2);  // its tables
  return packets;
}

INSTANTIATE_TEST_SUITE_P(Captures, PesStartsWhileHeld,
                         ::testing::Values(
                             // PES 2 starts 254 bytes before frame 4, after a packet of PES 1 was lost.
                             PesStartCase{"FalseSyncwordAfterALoss",
                                          12,
                                          [](auto& F) { return falseSyncwordAt(F, 1409, 2, 1); },
                                          {2},
                                          "frames read: 12 (11 good, 1 damaged or missing)"},
                             // Later PES packets place the loss in PES 1; PES 13 starts 380 bytes before frame 16.
                             PesStartCase{"FalseSyncwordAfterTheLossIsPlaced",
                                          24,
                                          [](auto& F) { return falseSyncwordAt(F, 916, 13, 1); },
                                          {1},
                                          "frames read: 24 (23 good, 1 damaged or missing)"},
                             PesStartCase{"StartIndicatorFlippedAfterALostPes",
                                          12,
                                          [](auto& F) {
                                            auto packets = threeFramesAPes(F);
                                            packets[13 * 3][1] &= 0xBF;
                                            return withoutPes(packets, 2);
                                          },
                                          {6, 7, 8},
                                          "Repaired: 3 frames lost in reception (96 ms) put back as silence"},
                             PesStartCase{
                                 "TimestampBitFlippedAfterALostPes",
                                 12,
                                 [](auto& F) {
                                   auto packets = threeFramesAPes(F);
                                   packets[13 * 2][13] ^= 0x02;  // PTS bit 30
                                   return withoutPes(packets, 1);
                                 },
                                 {3, 4, 5},
                                 "timestamp off by +03:18:50.464 against the timestamps on either side; ignored"}),
                         [](const auto& param) { return std::string(param.param.name); });

unsigned pidOf(const Bytes& packet) { return ((packet[1] & 0x1Fu) << 8) | packet[2]; }

// The first-priority checks of a transport stream, against damage put in one by one: two
// audio packets lost, a scrambled programme beside the clear one, a null packet flagged
// with a transport error, another table on the PAT's PID, and junk that loses the sync.
TEST(TransportChecks, CountEachFaultPutIn) {
  std::vector<Bytes> packets = tsProgrammes({programme(1), programme(2, true)});
  std::vector<std::size_t> audio;
  std::size_t scrambled = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (pidOf(packets[i]) == 0x101) audio.push_back(i);
    if (pidOf(packets[i]) == 0x201) ++scrambled;
  }
  ASSERT_GT(audio.size(), 12u);
  // The packet after each one lost is the first whose counter does not follow; the second
  // loss is later, so the first moves back one place.
  const std::size_t firstBroken = audio[5] - 1;
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(audio[10]));
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(audio[4]));
  Bytes null(188, 0xFF);
  null[0] = 0x47;
  null[1] = 0x1F;
  null[2] = 0xFF;
  null[3] = 0x10;
  Bytes flagged = null;
  flagged[1] |= 0x80;
  Bytes notPat = packets[0];  // the PAT, its table id made another table's
  notPat[5] = 0x02;
  Bytes file = tsFile(packets);
  file.insert(file.end(), null.begin(), null.end());
  const std::size_t junkAt = file.size();
  file.insert(file.end(), 50, 0x00);
  file = concat({file, tsFile({flagged, notPat, null, null, null})});

  const Outcome o = repairBytes(file);
  const std::string counts =
      "transport checks (TR 101 290, first priority): sync loss 1, continuity errors 2, PAT "
      "errors 1, PMT errors 0, transport error indicator 1, scrambled packets " +
      std::to_string(scrambled) + "\n";
  EXPECT_NE(o.report.find(counts), std::string::npos) << counts << o.report;
  const std::string continuity =
      "  continuity errors on PID 0x0101 (257): 2, the first at byte " + std::to_string(188 * firstBroken) + "\n";
  EXPECT_NE(o.report.find(continuity), std::string::npos) << continuity << o.report;
  EXPECT_NE(o.report.find("  sync loss: 1, the first at byte " + std::to_string(junkAt)), std::string::npos)
      << o.report;
}

std::string checksLine(unsigned syncLoss, unsigned continuity, unsigned pat, unsigned pmt, unsigned flagged,
                       unsigned scrambled) {
  return "transport checks (TR 101 290, first priority): sync loss " + std::to_string(syncLoss) +
         ", continuity errors " + std::to_string(continuity) + ", PAT errors " + std::to_string(pat) +
         ", PMT errors " + std::to_string(pmt) + ", transport error indicator " + std::to_string(flagged) +
         ", scrambled packets " + std::to_string(scrambled) + "\n";
}

// The checks as an analyser defines them, where a reader of the audio would see it otherwise:
// each row one capture of two programmes (or a radio programme, its clock on the audio's PID),
// the counts it must show, and the first place of one of them.
TEST(TransportChecks, CountAsAnAnalyserDefinesThem) {
  struct Case {
    const char* name;
    Bytes file;
    std::string counts;
    std::string first;
  };
  const std::vector<Bytes> clean = tsProgrammes({programme(1), programme(2)});
  std::vector<std::size_t> audio;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (pidOf(clean[i]) == 0x101) audio.push_back(i);
  }
  const auto changed = [&clean](std::size_t at, auto change) {
    std::vector<Bytes> packets = clean;
    change(packets[at]);
    return tsFile(packets);
  };
  const auto sentAgain = [&clean](std::size_t at, std::size_t times) {
    std::vector<Bytes> packets = clean;
    packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(at), times, clean[at]);
    return tsFile(packets);
  };
  const auto at = [](std::size_t packet) { return ", the first at byte " + std::to_string(188 * packet); };

  std::vector<Bytes> lostAtTheEnd = clean;  // two sync bytes hit, then four packets to the end
  for (const std::size_t k : {lostAtTheEnd.size() - 6, lostAtTheEnd.size() - 5}) lostAtTheEnd[k][0] = 0x00;
  Bytes junkAfterAudio = tsFile(clean);
  junkAfterAudio.insert(junkAfterAudio.begin() + static_cast<std::ptrdiff_t>(188 * (audio[6] + 1)), 50, 0x00);
  Bytes otherSection = clean[1];  // the first PMT, made a section of another table
  otherSection[5] = 0x42;
  std::vector<Bytes> withOther = clean;
  withOther.insert(withOther.begin() + 3, otherSection);
  std::vector<Bytes> tablesGone = clean;
  tablesGone.push_back(pcrPacket(0x111, programme(1).firstPicture + kPtsPerSecond / 2 + 1));
  std::vector<Bytes> clockBack = clean;
  clockBack.push_back(pcrPacket(0x111, programme(1).firstPicture + 40000));
  clockBack.push_back(pcrPacket(0x111, programme(1).firstPicture - 40000));
  std::vector<Bytes> radio = tsStream(stereoFrames(12, 7), 1);
  radio.insert(radio.begin() + 2, pcrPacket(0x100, 90000));
  radio.push_back(pcrPacket(0x100, 90000 + kPtsPerSecond));

  const std::vector<Case> cases = {
      // One wrong sync byte is no loss of sync; the packet it began is lost to its stream.
      {"one sync byte hit", changed(audio[4], [](Bytes& p) { p[0] = 0x46; }), checksLine(0, 1, 0, 0, 0, 0),
       "  continuity errors on PID 0x0101 (257): 1" + at(audio[5])},
      // Four sync bytes in a row are too few to find sync again: what follows is not checked.
      {"sync lost four packets before the end", tsFile(lostAtTheEnd), checksLine(1, 0, 0, 0, 0, 0),
       "  sync loss: 1" + at(clean.size() - 6)},
      // Sync holds over one wrong sync byte however near the end.
      {"one sync byte hit four packets before the end", changed(clean.size() - 5, [](Bytes& p) { p[0] = 0x00; }),
       checksLine(0, 1, 0, 0, 0, 0), ""},
      // The packet before junk is read: sync is lost where the junk begins.
      {"junk after an audio packet", junkAfterAudio, checksLine(1, 0, 0, 0, 0, 0),
       "  sync loss: 1" + at(audio[6] + 1)},
      {"an audio packet sent twice", sentAgain(audio[3], 1), checksLine(0, 0, 0, 0, 0, 0), ""},
      {"an audio packet sent three times", sentAgain(audio[3], 2), checksLine(0, 1, 0, 0, 0, 0),
       "  continuity errors on PID 0x0101 (257): 1" + at(audio[3] + 2)},
      // Flagged as damaged, a packet still counts up as its header says.
      {"an audio packet flagged", changed(audio[4], [](Bytes& p) { p[1] |= 0x80; }), checksLine(0, 0, 0, 0, 1, 0),
       "  transport error indicator: 1" + at(audio[4])},
      {"another section on a PMT's PID", tsFile(withOther), checksLine(0, 0, 0, 0, 0, 0), ""},
      {"the second programme's PMT scrambled", changed(2, [](Bytes& p) { p[3] |= 0x80; }),
       checksLine(0, 0, 0, 1, 0, 1), "  PMT errors: 1" + at(2)},
      // Half a second of the clock without tables, up to the end: the PAT and both PMTs.
      {"the tables gone to the end", tsFile(tablesGone), checksLine(0, 0, 1, 2, 0, 0),
       "  PMT errors: 2" + at(tablesGone.size() - 1)},
      // A clock stepping back is no time gone by.
      {"the clock stepping back", tsFile(clockBack), checksLine(0, 0, 0, 0, 0, 0), ""},
      {"a radio programme's tables gone", tsFile(radio), checksLine(0, 0, 1, 1, 0, 0),
       "  PAT errors: 1" + at(radio.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = repairBytes(c.file);
    EXPECT_NE(o.report.find(c.counts), std::string::npos) << c.counts << o.report;
    EXPECT_NE(o.report.find(c.first), std::string::npos) << c.first << o.report;
  }
}

}  // namespace
}  // namespace tolvek::test
