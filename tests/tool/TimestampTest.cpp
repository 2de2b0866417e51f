// Transport streams damaged packet by packet: the timestamps decide how many frames are
// missing, so the output keeps every good frame at its place on the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "Mux.h"
#include "Pipeline.h"
#include "Support.h"
#include "frame.h"

namespace tolvek::test {
namespace {

constexpr unsigned kPid = 0x100;

// Twelve frames, three a PES, 13 packets a PES (2318 bytes): the tables are packets 0 and 1,
// PES k takes packets 2 + 13k to 14 + 13k.
std::vector<Bytes> frames() {
  std::vector<Bytes> F = stereoFrames(12, 200);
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
  std::vector<int> expected;                                              // frame index, or -1 for a silent frame
  const char* reported;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const TimestampCase kTimestampCases[] = {
    {"PacketLostInFirstPes",
     [](auto& F) { return without(tsStream(F, 3), kFirstPes + 2, 1); },
     {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     "frame 0 at 00:00:00.000, byte 752: 1 packet lost (continuity counter)"},
    // No byte of frames 3-5 is left: only the timestamps show them missing.
    {"WholePesLost",
     [](auto& F) { return without(tsStream(F, 3), kFirstPes + kPesPackets, kPesPackets); },
     {0, 1, 2, -1, -1, -1, 6, 7, 8, 9, 10, 11},
     "13 packets lost (continuity counter)"},
    // The end of PES 1 and the start of PES 2 with its header: frames 7 and 8 have no
    // timestamp of their own and wait for PES 3's.
    {"LossAcrossPesStart",
     [](auto& F) { return without(tsStream(F, 3), kFirstPes + kPesPackets + 11, 4); },
     {0, 1, 2, 3, 4, -1, -1, 7, 8, 9, 10, 11},
     "4 packets lost (continuity counter)"},
    // The first packet of PES 1, with its header, and its last, which held only 110 bytes
    // before its stuffing: no PES length tells the losses apart, the frames after each do.
    {"HeaderAndLastPacketOfOnePesLost",
     [](auto& F) {
       return without(without(tsStream(F, 3), kFirstPes + 2 * kPesPackets - 1, 1), kFirstPes + kPesPackets, 1);
     },
     {0, 1, 2, -1, 4, -1, 6, 7, 8, 9, 10, 11},
     "frames read: 12 (10 good, 2 damaged or missing)"},
    // Sixteen packets: the continuity counter comes round to the expected value.
    {"SixteenPacketsLost",
     [](auto& F) { return without(tsStream(F, 3), kFirstPes + kPesPackets + 1, 16); },
     {0, 1, 2, -1, -1, -1, -1, 7, 8, 9, 10, 11},
     "data lost (frames out of step)"},
    // A steady tone encodes to equal frames: frame 5 repeats frame 3. The packets lost run from
    // byte 354 of frame 3 to byte 290 of frame 5, so frame 3's head and frame 5's tail with the
    // zeros between them taken out make a frame that checks. The zeros stand for lost frames.
    {"LossBetweenEqualFrames",
     [](auto& F) {
       auto equal = F;
       equal[5] = F[3];
       return without(tsStream(equal, 3), kFirstPes + kPesPackets + 2, 8);
     },
     {0, 1, 2, -1, -1, -1, 6, 7, 8, 9, 10, 11},
     "8 packets lost (continuity counter)"},
    {"RepeatedPacket",
     [](auto& F) {
       auto p = tsStream(F, 3);
       p.insert(p.begin() + 6, p[5]);
       return p;
     },
     kAll, "frames read: 12 (12 good, 0 damaged or missing)"},
    // A bit error gave a packet of the video this PID: its counter breaks the run, and the
    // next packet's carries on from before it.
    {"PacketOfAnotherStream",
     [](auto& F) {
       auto p = tsStream(F, 3);
       const auto stray = tsPackets(pesPacket(Bytes(300, 0x55), 90000, 0xE0), kPid, {9});
       p.insert(p.begin() + kFirstPes + 4, stray.front());
       return p;
     },
     kAll, "frames read: 12 (12 good, 0 damaged or missing)\nconcealed: 0 silent"},
    // Only the counter of a packet is damaged: the next one's follows on from its place.
    {"CounterDamaged",
     [](auto& F) {
       auto p = tsStream(F, 3);
       p[kFirstPes + 4][3] ^= 0x08;
       return p;
     },
     kAll, "lost packets: 0;"},
    // PES 1's header length hit: what it claims past the timestamp is no stuffing but audio.
    {"PesHeaderLengthDamaged",
     [](auto& F) {
       auto p = tsStream(F, 3);
       p[kFirstPes + kPesPackets][4 + 8] |= 0x40;
       return p;
     },
     kAll, "frames read: 12 (12 good, 0 damaged or missing)"},
    // Damaged to the last one's: not sixteen packets lost.
    {"CounterDamagedToTheLastOne",
     [](auto& F) {
       auto p = tsStream(F, 3);
       p[kFirstPes + 4][3] ^= 0x07;  // 4 becomes 3
       return p;
     },
     kAll, "lost packets: 0;"},
    // PES 1 sent twice: the copy is behind the timeline and left out.
    {"RepeatedPes",
     [](auto& F) {
       auto p = tsStream(F, 3);
       const auto first = p.begin() + static_cast<std::ptrdiff_t>(kFirstPes + kPesPackets);
       const std::vector<Bytes> copy(first, first + kPesPackets);
       p.insert(first + kPesPackets, copy.begin(), copy.end());
       return p;
     },
     kAll, "00:00:00.096 of data behind the timestamps (repeated); left out"},
    // 2.9 s off in an unbroken run: the timestamp is wrong, not the run.
    {"BadPtsInUnbrokenRun", [](auto& F) { return flipPtsBit(tsStream(F, 3), 2, 0); }, kAll,
     "frame 6 at 00:00:00.192, byte 5174: timestamp off by +00:00:46.603 against an unbroken run of packets; "
     "ignored"},
    {"PtsWrapsAround",
     [](auto& F) {
       return without(stamped(F,
                              [](std::size_t k) {
                                return ((std::uint64_t{1} << 33) - 4 * kTicks48k + 3 * k * kTicks48k) %
                                       (std::uint64_t{1} << 33);
                              }),
                      kFirstPes + 2 * kPesPackets, kPesPackets);
     },
     {0, 1, 2, 3, 4, 5, -1, -1, -1, 9, 10, 11},
     "13 packets lost (continuity counter)"},
    // An hour's jump with packets lost around it: a splice, not an hour of silence.
    {"SpliceWithLoss",
     [](auto& F) {
       return without(stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? 3600 * 90000u : 0); }),
                      kFirstPes + 2 * kPesPackets + 2, 1);
     },
     {0, 1, 2, 3, 4, 5, -1, 7, 8, 9, 10, 11},
     "(splice or new time base); kept going, nothing concealed"},
    // A new time base in an unbroken run: the second timestamp after it confirms it.
    {"SpliceInUnbrokenRun",
     [](auto& F) { return stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? 2 * 90000u : 0); }); },
     kAll, "timestamps jump by +00:00:02.000 (splice or new time base)"},
    {"FlaggedDiscontinuity",
     [](auto& F) {
       return stamped(
           F, [](std::size_t k) { return regular(k) + (k >= 2 ? 90000u : 0); }, 2);
     },
     kAll, "timestamps jump by +00:00:01.000 (flagged discontinuity)"},
};

class Timestamps : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(Timestamps, KeepEveryGoodFrameInItsPlace) {
  const TimestampCase& c = GetParam();
  const auto F = frames();
  const Outcome o = repairBytes(tsFile(c.damage(F)));
  std::vector<Bytes> expected;
  for (int i : c.expected) expected.push_back(i < 0 ? buildSilentFrame(kStereo) : F[static_cast<std::size_t>(i)]);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

TEST(Timestamps, SummaryComparesOutputWithTheTimestampsSpan) {
  const auto F = frames();
  const Outcome o = repairBytes(tsFile(without(tsStream(F, 3), kFirstPes + kPesPackets, kPesPackets)));
  EXPECT_NE(o.report.find("lost packets: at least 13; frames lost to missing packets: 3, 00:00:00.096\n"
                          "timestamps span 00:00:00.384; output 00:00:00.384\n"),
            std::string::npos)
      << o.report;
}

// Two captures joined end to end (cat a.ts b.ts): the second starts its counters and its
// timestamps afresh, an hour on, or back where the first began (two recordings of one
// encoder). The counter's jump at the splice is the splice, not packets lost, and the second
// capture is no repeat of the first.
TEST(Timestamps, ACounterJumpAtASpliceIsNoLoss) {
  struct Join {
    const char* name;
    std::size_t firstFrames;
    std::uint64_t secondStart;
  };
  const Join joins[] = {
      {"an hour on", 6, regular(0) + 3600 * 90000u},
      {"back to where the first began", 45, regular(0)},
      {"back a little over a second", 45, regular(0) + 10 * kTicks48k},
  };
  std::vector<Bytes> F = stereoFrames(60, 200);
  for (const Join& join : joins) {
    SCOPED_TRACE(join.name);
    const std::vector<Bytes> a(F.begin(), F.begin() + static_cast<std::ptrdiff_t>(join.firstFrames));
    const std::vector<Bytes> b(F.begin() + static_cast<std::ptrdiff_t>(join.firstFrames), F.end());
    auto joined = stamped(a, regular);
    const auto second = stamped(b, [&join](std::size_t k) { return join.secondStart + 3 * k * kTicks48k; });
    joined.insert(joined.end(), second.begin(), second.end());
    const Outcome o = repairBytes(tsFile(joined));
    EXPECT_EQ(o.output, concat(F)) << o.report;
    EXPECT_NE(o.report.find("(splice or new time base); kept going, nothing concealed"), std::string::npos)
        << o.report;
    EXPECT_EQ(o.report.find("packets lost"), std::string::npos) << o.report;
    EXPECT_EQ(o.report.find("(repeated)"), std::string::npos) << o.report;
    EXPECT_NE(o.report.find("lost packets: 0;"), std::string::npos) << o.report;
  }
}

// The continuity counter comes round every 16 packets: 20 packets lost read as 4. Only a PES
// packet's length, where the loss stays inside one, tells the true count.
TEST(Timestamps, PacketsLostAreAtLeastWhatTheCounterShowsUnlessAPesLengthTells) {
  const auto F = frames();
  const Outcome twenty = repairBytes(tsFile(without(tsStream(F, 3), kFirstPes + kPesPackets + 1, 20)));
  EXPECT_NE(twenty.report.find(": at least 4 packets lost (continuity counter)"), std::string::npos)
      << twenty.report;
  EXPECT_NE(twenty.report.find("lost packets: at least 4;"), std::string::npos) << twenty.report;
  const Outcome inside = repairBytes(tsFile(without(tsStream(F, 3), kFirstPes + kPesPackets + 2, 8)));
  EXPECT_NE(inside.report.find(": 8 packets lost (continuity counter)"), std::string::npos) << inside.report;
  EXPECT_NE(inside.report.find("lost packets: 8;"), std::string::npos) << inside.report;
}

// A frame a PES of four packets: four whole PES packets lost bring the continuity counter
// round and leave the frames in step, so only the timestamps tell a loss from a bad one.
constexpr SilentFrameParams kSmallStereo{0, 18, 8, 0, 2, 0};  // 640 bytes, 32 ms

struct WholePesCase {
  const char* name;
  std::function<std::uint64_t(std::size_t)> ptsOf;  // of PES k
  std::size_t lostFrom;                             // packet
  std::vector<int> expected;
  const char* reported;
};

void PrintTo(const WholePesCase& c, std::ostream* os) { *os << c.name; }

class WholePes : public ::testing::TestWithParam<WholePesCase> {};

TEST_P(WholePes, SixteenPacketsLostOrOneTimestampDamaged) {
  const WholePesCase& c = GetParam();
  std::vector<Bytes> F;
  for (unsigned i = 0; i < 12; ++i) F.push_back(makeFrame(kSmallStereo, 300 + i));
  std::vector<Bytes> packets = tsTables({{0x81, kPid}});
  unsigned cc = 0;
  for (std::size_t k = 0; k < F.size(); ++k) {
    const auto pes = tsPackets(pesPacket(F[k], c.ptsOf(k)), kPid, {cc});
    ASSERT_EQ(pes.size(), 4u);
    cc += 4;
    packets.insert(packets.end(), pes.begin(), pes.end());
  }
  const Outcome o = repairBytes(tsFile(without(packets, c.lostFrom, c.lostFrom < packets.size() ? 16 : 0)));
  std::vector<Bytes> expected;
  for (int i : c.expected)
    expected.push_back(i < 0 ? buildSilentFrame(kSmallStereo) : F[static_cast<std::size_t>(i)]);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

std::uint64_t eachFrame(std::size_t k) { return 90000 + k * kTicks48k; }

INSTANTIATE_TEST_SUITE_P(
    Cases, WholePes,
    ::testing::Values(
        WholePesCase{"Lost",
                     eachFrame,
                     kFirstPes + 4 * 4,
                     {0, 1, 2, 3, -1, -1, -1, -1, 8, 9, 10, 11},
                     "replaced by 4 frames of silence"},
        WholePesCase{"TimestampOffByWholeFrames",
                     [](std::size_t k) { return eachFrame(k) + (k == 4 ? 4 * kTicks48k : 0); }, SIZE_MAX, kAll,
                     "frame 4 at 00:00:00.128, byte 3272: timestamp off by +00:00:00.128 against an unbroken run "
                     "of packets; ignored"},
        // Nothing after it to confirm it.
        WholePesCase{"LastTimestampOffByWholeFrames",
                     [](std::size_t k) { return eachFrame(k) + (k == 11 ? 2 * kTicks48k : 0); }, SIZE_MAX, kAll,
                     "timestamp off by +00:00:00.064 against an unbroken run of packets; ignored"}),
    [](const auto& param) { return std::string(param.param.name); });

// Video PES first, with its PTS frames of audio before (positive) or after the audio's; with
// pictureEnd, two more pictures at the end, a frame of audio apart, the last ending pictureEnd
// frames after the audio's start.
std::vector<Bytes> withVideo(const std::vector<Bytes>& F, int videoEarlierFrames, int pictureEnd = 0) {
  std::vector<Bytes> packets = tsStream(F, 3);
  const auto tables = tsTables({{0x02, 0x1FF}, {0x81, kPid}});
  std::copy(tables.begin(), tables.end(), packets.begin());
  const auto video = tsPackets(
      pesPacket(Bytes(300, 0x55),
                static_cast<std::uint64_t>(90000 - videoEarlierFrames * static_cast<int>(kTicks48k)), 0xE0),
      0x1FF);
  packets.insert(packets.begin() + 2, video.begin(), video.end());
  for (int k = 2; pictureEnd > 0 && k >= 1; --k) {
    const auto last = tsPackets(
        pesPacket(Bytes(300, 0x55), 90000 + static_cast<std::uint64_t>(pictureEnd - k) * kTicks48k, 0xE0), 0x1FF,
        {static_cast<unsigned>(3 - k)});
    packets.insert(packets.end(), last.begin(), last.end());
  }
  return packets;
}

struct VideoCase {
  const char* name;
  int videoEarlierFrames;
  bool keepAudioSpan;
  int damagedFrame;  // one with a byte flipped, or -1
  int pictureEnd;    // frames after the audio's start, or 0: before its end
  std::vector<int> expected;
  const char* reported;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class AgainstVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(AgainstVideo, StartsAndEndsWithThePictureUnlessTheAudioKeepsItsSpan) {
  const VideoCase& c = GetParam();
  const auto F = frames();
  auto sent = F;
  // The first frame is hit in its syncword, any other in its data.
  if (c.damagedFrame >= 0) sent[static_cast<std::size_t>(c.damagedFrame)][c.damagedFrame == 0 ? 0 : 300] ^= 0x10;
  const Outcome o = repairBytes(tsFile(withVideo(sent, c.videoEarlierFrames, c.pictureEnd)), Conceal::Silence,
                                kDefaultScanBuffer, {}, c.keepAudioSpan);
  std::vector<Bytes> expected;
  for (int i : c.expected) expected.push_back(i < 0 ? buildSilentFrame(kStereo) : F[static_cast<std::size_t>(i)]);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AgainstVideo,
    ::testing::Values(
        VideoCase{"AfterVideoKept", 3, true, -1, 0, kAll,
                  "audio starts 00:00:00.096 after the first video frame\n"},
        VideoCase{"AfterVideoPadded",
                  3,
                  false,
                  -1,
                  0,
                  {-1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  "audio starts 00:00:00.096 after the first video frame; starts with the picture: 3 frames of "
                  "silence put before the audio\n"},
        VideoCase{"BeforeVideoTrimmed",
                  -2,
                  false,
                  -1,
                  0,
                  {2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  "audio starts 00:00:00.064 before the first video frame; starts with the picture: 2 frames of "
                  "audio before the picture left out\n"},
        // The first frame's syncword hit: its timestamp is lost with it, the next one places it.
        VideoCase{
            "AfterVideoFirstFrameHeaderDamaged",
            3,
            false,
            0,
            0,
            {-1, -1, -1, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
            "3 frames of silence put before the audio\nstream: AC-3 stereo 48 kHz 192 kb/s\n"
            "frame 0 at 00:00:00.000, byte 786: 768 bytes before the first frame (partial frame or junk); "
            "dropped\nframe 0 at 00:00:00.000, byte 1554: start padded to the first video frame with 3 frames "
            "of silence\nframe 3 at 00:00:00.096, byte 1554: 1 frame damaged or lost at the start; replaced "
            "by 1 silent frame"},
        // The damaged frame is one of those left out: it takes no good frame with it.
        VideoCase{"BeforeVideoTrimmedOverADamagedFrame",
                  -2,
                  false,
                  1,
                  0,
                  {2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  "2 frames of audio before the picture left out\n"},
        VideoCase{"BeforeVideoDamagedAtThePicturesStart",
                  -2,
                  false,
                  2,
                  0,
                  {-1, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  "2 frames of audio before the picture left out\n"},
        VideoCase{"TogetherWithVideo", 0, false, -1, 0, kAll,
                  "audio starts 00:00:00.000 after the first video frame; starts with the picture\n"},
        VideoCase{"EndsBeforeThePicture",
                  0,
                  false,
                  -1,
                  15,
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1},
                  "audio ends 00:00:00.096 before the picture; padded to the picture's end with 3 frames of "
                  "silence"},
        VideoCase{"EndsBeforeThePictureKept", 0, true, -1, 15, kAll, "timestamps span 00:00:00.384; output "},
        // Minutes apart: a damaged timestamp or another recording, never minutes of silence.
        VideoCase{"TooFarApart", 3 * 60 * 90000 / static_cast<int>(kTicks48k), false, -1, 0, kAll,
                  "audio starts 00:03:00.000 after the first video frame; too far apart to align "
                  "(more than 00:00:10.000), left as it is\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// A recording cut inside a group of pictures: the first picture sent is a reference picture,
// and the B-pictures sent after it show before it (they refer to pictures not in the file).
// The picture's time starts with the first picture sent, as ffmpeg starts it, so a remux puts
// the repaired stream in step.
TEST(PictureStart, IsTheFirstPictureSentNotTheFirstShown) {
  const auto F = frames();
  std::vector<Bytes> packets = tsStream(F, 3);
  const auto tables = tsTables({{0x02, 0x1FF}, {0x81, kPid}});
  std::copy(tables.begin(), tables.end(), packets.begin());
  std::vector<Bytes> pictures;
  unsigned counter = 0;
  for (const std::uint64_t shownAt : {3, 1, 2, 6, 4, 5}) {
    const auto picture =
        tsPackets(pesPacket(Bytes(300, 0x55), 90000 + shownAt * kTicks48k, 0xE0), 0x1FF, {counter++});
    pictures.insert(pictures.end(), picture.begin(), picture.end());
  }
  packets.insert(packets.begin() + 2, pictures.begin(), pictures.end());
  const Outcome o = repairBytes(tsFile(packets));
  EXPECT_EQ(o.output, concat(std::vector<Bytes>(F.begin() + 3, F.end()))) << o.report;
  EXPECT_NE(o.report.find("audio starts 00:00:00.096 before the first video frame; starts with the picture: 3 "
                          "frames of audio before the picture left out\n"),
            std::string::npos)
      << o.report;
}

INSTANTIATE_TEST_SUITE_P(Damage, Timestamps, ::testing::ValuesIn(kTimestampCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A jump of the audio's timestamps by more than five seconds: a dropout when the picture's
// timestamps jump alike (every stream stopped, the time lost is filled), a splice when the
// picture runs on or there is none. A video PES before each audio PES, or one before the
// first and one after the last: the jump waits for the picture to go on after it. The
// picture's packets are read apart from the audio's, in packets of every size.
struct LongJumpCase {
  const char* name;
  bool video;
  bool videoJumps;
  bool pictureComesLate;
  std::vector<int> expected;
  const char* reported;
  unsigned packetSize = 188;
};

void PrintTo(const LongJumpCase& c, std::ostream* os) { *os << c.name; }

class LongJumps : public ::testing::TestWithParam<LongJumpCase> {};

// 188 frames: 6.016 s.
constexpr std::uint64_t kLongJump = 188 * kTicks48k;

TEST_P(LongJumps, DropoutOrSplice) {
  const LongJumpCase& c = GetParam();
  const auto F = frames();
  const auto audio = stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? kLongJump : 0); });
  std::vector<Bytes> packets = c.video ? tsTables({{0x02, 0x1FF}, {0x81, kPid}}) : tsTables({{0x81, kPid}});
  const auto addPicture = [&](std::size_t k) {
    const std::uint64_t pts = regular(k) + (c.videoJumps && k >= 2 ? kLongJump : 0);
    const auto picture = tsPackets(pesPacket(Bytes(300, 0x55), pts, 0xE0), 0x1FF, {static_cast<unsigned>(k)});
    packets.insert(packets.end(), picture.begin(), picture.end());
  };
  for (std::size_t k = 0; k < 4; ++k) {
    if (c.video && (!c.pictureComesLate || k == 0)) addPicture(k);
    const auto first = audio.begin() + static_cast<std::ptrdiff_t>(kFirstPes + k * kPesPackets);
    packets.insert(packets.end(), first, first + kPesPackets);
  }
  if (c.video && c.pictureComesLate) addPicture(4);
  const Outcome o = repairBytes(tsFile(packets, c.packetSize));
  std::vector<Bytes> expected;
  for (int i : c.expected) {
    if (i == -188) {
      for (int n = 0; n < 188; ++n) expected.push_back(buildSilentFrame(kStereo));
    } else {
      expected.push_back(F[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongJumps,
    ::testing::Values(
        // -188: the 188 frames of the dropout, as silence.
        LongJumpCase{"PictureJumpsAlike",
                     true,
                     true,
                     false,
                     {0, 1, 2, 3, 4, 5, -188, 6, 7, 8, 9, 10, 11},
                     "frame 6 at 00:00:00.192, byte 5926: dropout of 00:00:06.016: every stream stops; filled"},
        LongJumpCase{"PictureJumpsAlikeAfterTheAudio",
                     true,
                     true,
                     true,
                     {0, 1, 2, 3, 4, 5, -188, 6, 7, 8, 9, 10, 11},
                     "dropout of 00:00:06.016: every stream stops; filled"},
        LongJumpCase{"PictureJumpsAlikeAfterTheAudioWithTimeCodes",
                     true,
                     true,
                     true,
                     {0, 1, 2, 3, 4, 5, -188, 6, 7, 8, 9, 10, 11},
                     "dropout of 00:00:06.016: every stream stops; filled",
                     192},
        LongJumpCase{"PictureJumpsAlikeWithParity",
                     true,
                     true,
                     false,
                     {0, 1, 2, 3, 4, 5, -188, 6, 7, 8, 9, 10, 11},
                     "dropout of 00:00:06.016: every stream stops; filled",
                     204},
        LongJumpCase{"PictureRunsOnAfterTheAudioWithTimeCodes", true, false, true, kAll,
                     "(a splice: the picture does not jump alike)", 192},
        LongJumpCase{"PictureRunsOnAfterTheAudio", true, false, true, kAll,
                     "(a splice: the picture does not jump alike)"},
        LongJumpCase{"PictureRunsOn", true, false, false, kAll,
                     "timestamps jump by +00:00:06.016 (a splice: the picture does not jump alike); kept going, "
                     "nothing concealed"},
        LongJumpCase{"NoPicture", false, false, false, kAll,
                     "timestamps jump by +00:00:06.016 (taken for a splice: no picture to tell a dropout by); "
                     "kept going, nothing concealed"}),
    [](const auto& param) { return std::string(param.param.name); });

// A picture that no PMT names is found by its stream id, and its PID is read beside the audio
// as a table's would be: a long jump it makes alike is a dropout, filled; one it does not make
// is a splice.
TEST(LongJumpsBesideAPictureNoTableNames, AreJudgedByThatPicture) {
  const auto F = frames();
  const auto audio = stamped(F, [](std::size_t k) { return regular(k) + (k >= 2 ? kLongJump : 0); });
  for (const bool pictureJumps : {true, false}) {
    SCOPED_TRACE(pictureJumps ? "the picture jumps alike" : "the picture runs on");
    std::vector<Bytes> packets;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint64_t pts = pictureJumps ? regular(k) + (k >= 2 ? kLongJump : 0) : regular(k);
      const auto picture = tsPackets(pesPacket(Bytes(300, 0x55), pts, 0xE0), 0x1FF, {static_cast<unsigned>(k)});
      packets.insert(packets.end(), picture.begin(), picture.end());
      const auto first = audio.begin() + static_cast<std::ptrdiff_t>(kFirstPes + k * kPesPackets);
      packets.insert(packets.end(), first, first + kPesPackets);
    }
    const Outcome o = repairBytes(tsFile(packets));
    std::vector<Bytes> expected(F.begin(), F.begin() + 6);
    if (pictureJumps) expected.insert(expected.end(), 188, buildSilentFrame(kStereo));
    expected.insert(expected.end(), F.begin() + 6, F.end());
    EXPECT_EQ(o.output, concat(expected)) << o.report;
    EXPECT_NE(o.report.find("audio starts 00:00:00.000 after the first video frame"), std::string::npos)
        << o.report;
    EXPECT_NE(o.report.find(pictureJumps ? "dropout of 00:00:06.016: every stream stops; filled"
                                         : "(a splice: the picture does not jump alike)"),
              std::string::npos)
        << o.report;
  }
}

// An ad break under one PID: twelve stereo frames of 768 bytes, then twelve 5.1 frames of 1792
// bytes, all of 32 ms, three a PES, a picture stamped beside each PES. Data lost across the
// change, or the signal gone across it (a dropout, the picture jumping alike), loses no time:
// the timestamps on either side place the frames of each size.
constexpr SilentFrameParams kSurround{0, 30, 8, 0, 7, 1};  // 448 kb/s, 1792 bytes
constexpr std::size_t kAdBreakOld = 12;
constexpr std::size_t kAdBreakPicturePackets = 2;  // before each audio PES

std::vector<Bytes> adBreakFrames() {
  std::vector<Bytes> F = stereoFrames(kAdBreakOld, 500);
  for (unsigned i = 0; i < 12; ++i) F.push_back(makeFrame(kSurround, 600 + i));
  return F;
}

// The PES packets' transport packets, PES k stamped regular(k) and jump more from PES
// jumpFrom on; the picture jumps alike.
std::vector<std::vector<Bytes>> adBreakPes(const std::vector<Bytes>& F, std::size_t jumpFrom, std::uint64_t jump) {
  std::vector<std::vector<Bytes>> pes;
  unsigned cc = 0;
  for (std::size_t k = 0; 3 * k < F.size(); ++k) {
    const std::uint64_t pts = regular(k) + (k >= jumpFrom ? jump : 0);
    auto packets = tsPackets(pesPacket(Bytes(300, 0x55), pts, 0xE0), 0x1FF, {static_cast<unsigned>(k)});
    const auto audio = tsPackets(pesPacket(concat({F[3 * k], F[3 * k + 1], F[3 * k + 2]}), pts), kPid, {cc});
    cc += static_cast<unsigned>(audio.size());
    packets.insert(packets.end(), audio.begin(), audio.end());
    pes.push_back(packets);
  }
  return pes;
}

// The output read back frame by frame: each one's index in F, -1 for a silent frame of either
// size, -2 for anything else.
std::vector<int> framesOf(const Bytes& output, const std::vector<Bytes>& F) {
  const Bytes silent[] = {buildSilentFrame(kStereo), buildSilentFrame(kSurround)};
  std::vector<int> got;
  for (const Bytes& frame : splitFrames(output)) {
    const auto same = std::find(F.begin(), F.end(), frame);
    got.push_back(same != F.end()                            ? static_cast<int>(same - F.begin())
                  : frame == silent[0] || frame == silent[1] ? -1
                                                             : -2);
  }
  return got;
}

struct AdBreakCase {
  const char* name;
  std::uint64_t jump;          // of the timestamps from PES 4, the first of the new size
  std::size_t lostAtOldEnd;    // audio packets lost at the end of PES 3
  std::size_t lostAtNewStart;  // and at the start of PES 4, its header with them
  std::vector<int> expected;   // frame index, -1 a silent frame, -188 the dropout's 188
  const char* reported;
};

void PrintTo(const AdBreakCase& c, std::ostream* os) { *os << c.name; }

class AdBreakLosses : public ::testing::TestWithParam<AdBreakCase> {};

TEST_P(AdBreakLosses, LoseNoTimeAcrossTheChangeOfFrameSize) {
  const AdBreakCase& c = GetParam();
  const auto F = adBreakFrames();
  auto pes = adBreakPes(F, 4, c.jump);
  pes[3].erase(pes[3].end() - static_cast<std::ptrdiff_t>(c.lostAtOldEnd), pes[3].end());
  const auto newStart = pes[4].begin() + static_cast<std::ptrdiff_t>(kAdBreakPicturePackets);
  pes[4].erase(newStart, newStart + static_cast<std::ptrdiff_t>(c.lostAtNewStart));
  std::vector<Bytes> packets = tsTables({{0x02, 0x1FF}, {0x81, kPid}});
  for (const auto& p : pes) packets.insert(packets.end(), p.begin(), p.end());
  const Outcome o = repairBytes(tsFile(packets));
  std::vector<int> expected;
  for (int i : c.expected) expected.insert(expected.end(), i == -188 ? 188 : 1, i < 0 ? -1 : i);
  EXPECT_EQ(framesOf(o.output, F), expected) << o.report;
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdBreakLosses,
    ::testing::Values(
        // Frames 10 and 11 cut off, PES 4's header and frames 12 and 13 lost with it.
        AdBreakCase{"LossAcrossTheChange",
                    0,
                    5,
                    10,
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, -1, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
                    "stream changes from AC-3 stereo 48 kHz 192 kb/s to AC-3 5.1 48 kHz 448 kb/s"},
        AdBreakCase{"DropoutAtTheChange",
                    kLongJump,
                    0,
                    0,
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -188, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
                    "dropout of 00:00:06.016: every stream stops; filled"},
        AdBreakCase{"DropoutAcrossTheChange",
                    kLongJump,
                    5,
                    10,
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -188, -1, -1, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
                    "every stream stops; filled"}),
    [](const auto& param) { return std::string(param.param.name); });

// A capture that starts in a stereo ad break, its 5.1 programme twelve frames on: the frames
// before the picture are left out, and the silence before the audio put in, by the size of
// the frames at the start, however far ahead the scanner has read by then.
TEST(AdBreakAtTheStart, PlacesTheStartWithTheSizeOfItsOwnFrames) {
  struct Row {
    const char* name;
    std::int64_t pictureFrames;  // where the picture starts against the audio, in frames
    std::vector<int> expected;
  };
  const Row rows[] = {
      {"audio before the picture", 5, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {"audio after the picture", -2, {-1, -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
  };
  const auto F = adBreakFrames();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Bytes> packets = tsTables({{0x02, 0x1FF}, {0x81, kPid}});
    const auto picture =
        tsPackets(pesPacket(Bytes(300, 0x55),
                            static_cast<std::uint64_t>(static_cast<std::int64_t>(regular(0)) +
                                                       row.pictureFrames * static_cast<std::int64_t>(kTicks48k)),
                            0xE0),
                  0x1FF);
    packets.insert(packets.end(), picture.begin(), picture.end());
    unsigned cc = 0;
    for (std::size_t k = 0; 3 * k < F.size(); ++k) {
      const auto audio =
          tsPackets(pesPacket(concat({F[3 * k], F[3 * k + 1], F[3 * k + 2]}), regular(k)), kPid, {cc});
      cc += static_cast<unsigned>(audio.size());
      packets.insert(packets.end(), audio.begin(), audio.end());
    }
    const Outcome o = repairBytes(tsFile(packets));
    EXPECT_EQ(framesOf(o.output, F), row.expected) << o.report;
  }
}

// At 44.1 kHz frames come in two sizes (a padding word in some), so no grid of whole frames
// places the bytes after a loss, and a frame's size must come from its own header or, where
// that is damaged, from the frames around it. Stereo 128 kb/s, three frames a PES.
constexpr std::size_t kFrames44k = 24;
constexpr std::size_t kFramesPerPes44k = 3;

std::vector<Bytes> frames44k() {
  std::vector<Bytes> F;
  for (std::size_t i = 0; i < kFrames44k; ++i) {
    // 278.64 words a frame on average, as an encoder pads them: 556 or 558 bytes.
    const auto words = [](std::size_t n) { return n * 27864 / 100; };
    const bool padded = words(i + 1) - words(i) == 279;
    F.push_back(
        makeFrame({1, static_cast<std::uint8_t>(padded ? 17 : 16), 8, 0, 2, 0}, 500 + static_cast<unsigned>(i)));
  }
  return F;
}

std::uint64_t pts44k(std::size_t frame) { return 90000 + frame * 1536 * 90000 / 44100; }

// Each PES packet as transport packets; the container chooses how they are laid out.
std::vector<std::vector<Bytes>> tsPes44k(const std::vector<Bytes>& F) {
  std::vector<std::vector<Bytes>> pes;
  unsigned cc = 0;
  for (std::size_t k = 0; k * kFramesPerPes44k < F.size(); ++k) {
    const std::size_t first = k * kFramesPerPes44k;
    const Bytes payload = concat({F[first], F[first + 1], F[first + 2]});
    pes.push_back(tsPackets(pesPacket(payload, pts44k(first)), kPid, {cc}));
    cc += static_cast<unsigned>(pes.back().size());
  }
  return pes;
}

Bytes tsFile44k(const std::vector<std::vector<Bytes>>& pes) {
  std::vector<Bytes> packets = tsTables({{0x81, kPid}});
  for (const auto& p : pes) packets.insert(packets.end(), p.begin(), p.end());
  return tsFile(packets);
}

// A VOB: a pack a PES of payloadBytes of the stream, frames cut across them, in private
// stream 1, substream 0x80; the PTS is that of the first frame that starts in the PES.
Bytes psFile44k(const std::vector<Bytes>& F, std::size_t payloadBytes) {
  std::vector<std::size_t> starts;
  Bytes stream;
  for (const Bytes& f : F) {
    starts.push_back(stream.size());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Bytes file;
  for (std::size_t at = 0; at < stream.size(); at += payloadBytes) {
    const std::size_t end = std::min(at + payloadBytes, stream.size());
    const auto first = std::lower_bound(starts.begin(), starts.end(), at);
    const std::size_t frames =
        static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), end) - first);
    Bytes payload(stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(end));
    payload.insert(payload.begin(), {0x80, static_cast<std::uint8_t>(frames), 0, 1});
    file.insert(file.end(), {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8});
    const auto pts = frames > 0
                         ? std::optional<std::uint64_t>(pts44k(static_cast<std::size_t>(first - starts.begin())))
                         : std::nullopt;
    const Bytes pes = pesPacket(payload, pts);
    file.insert(file.end(), pes.begin(), pes.end());
  }
  return file;
}

Bytes withHeaderByte(Bytes frame, std::size_t at, std::uint8_t flip) {
  frame[at] ^= flip;
  return frame;
}

struct Case44k {
  const char* name;
  std::function<Bytes(const std::vector<Bytes>& F)> input;
  std::set<std::size_t> concealed;  // frames replaced by silence; the others pass as they are
  const char* reported;
  std::vector<const char*> notReported;
  // The clean frames, when the case needs others than the usual ones.
  std::function<std::vector<Bytes>(std::vector<Bytes>)> clean = {};
};

void PrintTo(const Case44k& c, std::ostream* os) { *os << c.name; }

class FramesOfTwoSizes : public ::testing::TestWithParam<Case44k> {};

TEST_P(FramesOfTwoSizes, KeepEveryGoodFrameInItsPlace) {
  const Case44k& c = GetParam();
  const auto F = c.clean ? c.clean(frames44k()) : frames44k();
  const Outcome o = repairBytes(c.input(F));
  const std::vector<Bytes> out = splitFrames(o.output);
  ASSERT_EQ(out.size(), F.size()) << o.report;
  for (std::size_t i = 0; i < F.size(); ++i) {
    const Bytes& got = out[i];
    const auto h = parseHeader(got.data(), got.size());
    ASSERT_TRUE(h) << "frame " << i << "\n" << o.report;
    if (c.concealed.count(i)) {
      EXPECT_EQ(got, buildSilentFrame({h->fscod, h->frmsizecod, h->bsid, h->bsmod, h->acmod, h->lfeon}))
          << "frame " << i;
    } else {
      EXPECT_EQ(got, F[i]) << "frame " << i << "\n" << o.report;
    }
  }
  EXPECT_NE(o.report.find(c.reported), std::string::npos) << o.report;
  for (const char* wrong : c.notReported) EXPECT_EQ(o.report.find(wrong), std::string::npos) << o.report;
}

const char* const kFalseAlarms[] = {"timestamp off", "data lost", "behind the timestamps"};

INSTANTIATE_TEST_SUITE_P(
    Damage, FramesOfTwoSizes,
    ::testing::Values(
        // The packet that starts PES 2 took its header along: of the bytes the timestamps call
        // for, it lost that many fewer than a packet holds, the later loss a packet's worth.
        Case44k{"LossTookAPesStartThenAnotherLoss",
                [](auto& F) {
                  auto pes = tsPes44k(F);
                  pes[2].erase(pes[2].begin() + 8);
                  pes[2].erase(pes[2].begin());
                  return tsFile44k(pes);
                },
                {6, 8},
                "frames read: 24 (22 good, 2 damaged or missing)",
                {}},
        // The same with the later loss PES 2's last packet, which held less than a packet's
        // worth: frame 8's header says where the frame after the loss starts.
        Case44k{"LossTookAPesStartThenItsShortLastPacket",
                [](auto& F) {
                  auto pes = tsPes44k(F);
                  pes[2].pop_back();
                  pes[2].erase(pes[2].begin());
                  return tsFile44k(pes);
                },
                {6, 8},
                "frames read: 24 (22 good, 2 damaged or missing)",
                {}},
        // The packet that starts PES 3 lost, and frame 9's tail damaged: nothing in the bytes
        // left of frame 9 says they were a frame, and the timestamps place them only to within
        // a few bytes; the lost data says so.
        Case44k{"LossWithNeitherHeaderNorTailLeft",
                [](auto& F) {
                  auto D = F;
                  D[9] = withHeaderByte(F[9], 500, 0x01);
                  auto pes = tsPes44k(D);
                  pes[3].erase(pes[3].begin());
                  return tsFile44k(pes);
                },
                {9},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {}},
        // PES 2's length claims 8 bytes more than it has, and a packet of it is lost: the
        // length cannot say how much that packet held, as no packet holds 192 bytes.
        Case44k{"PesLengthDamagedWithALoss",
                [](auto& F) {
                  auto pes = tsPes44k(F);
                  pes[2][0][9] = static_cast<std::uint8_t>(pes[2][0][9] + 8);
                  pes[2].erase(pes[2].begin() + 5);
                  return tsFile44k(pes);
                },
                {7},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {}},
        // The size code of the first frame of PES 2 claims 448 kb/s: neither the timestamp
        // nor the frames after it are out of step for that.
        Case44k{"SizeCodeFlippedAtPesStart",
                [](auto& F) {
                  auto D = F;
                  D[6] = withHeaderByte(F[6], 4, 0x08);
                  return tsFile44k(tsPes44k(D));
                },
                {6},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}},
        // The adaptation field of PES 2's last packet claims 16 bytes less: as many bytes of
        // its stuffing pass for payload, inside frame 8, after damaged frame 7.
        Case44k{"StuffingLengthDamaged",
                [](auto& F) {
                  auto D = F;
                  D[7] = withHeaderByte(F[7], 300, 0x01);
                  auto pes = tsPes44k(D);
                  Bytes& last = pes[2].back();
                  EXPECT_GE(last[4], 16);
                  last[4] = static_cast<std::uint8_t>(last[4] - 16);
                  return tsFile44k(pes);
                },
                {7},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {}},
        // The same packet says it has no adaptation field: the field's length, flags and
        // stuffing pass for payload.
        Case44k{"AdaptationFieldControlDamaged",
                [](auto& F) {
                  auto D = F;
                  D[7] = withHeaderByte(F[7], 300, 0x01);
                  auto pes = tsPes44k(D);
                  pes[2].back()[3] &= 0xDF;
                  return tsFile44k(pes);
                },
                {7},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {}},
        // The syncword of the first frame of PES 2 hit: the frame is where the last one's size
        // puts it, and the next one is where its own size does, so nothing went missing, and
        // the timestamp is still that frame's.
        Case44k{"VobSyncwordDamagedAtPesStart",
                [](auto& F) {
                  auto D = F;
                  D[8] = withHeaderByte(F[8], 0, 0x08);
                  return psFile44k(D, 2016);
                },
                {8},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}},
        Case44k{"VobSizeCodeFlippedAtPesStart",
                [](auto& F) {
                  auto D = F;
                  D[9] = withHeaderByte(F[9], 4, 0x08);
                  return psFile44k(D, 1115);
                },
                {9},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}},
        // A sample rate code no stream has: the header tells no size, yet the PES's timestamp
        // is this frame's.
        Case44k{"VobHeaderUnreadableAtPesStart",
                [](auto& F) {
                  auto D = F;
                  D[8] = withHeaderByte(F[8], 4, 0x80);
                  return psFile44k(D, 2016);
                },
                {8},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}},
        // Pack 3 lost, and with it frames 11 to 13 and the ends of 10 and 14: a program stream
        // counts no packets, so only the timestamps tell.
        Case44k{"VobPackLost",
                [](auto& F) {
                  Bytes v = psFile44k(F, 2016);
                  const Bytes pack = {0, 0, 1, 0xBA};
                  std::vector<Bytes::iterator> packs;
                  for (auto at = v.begin(); (at = std::search(at, v.end(), pack.begin(), pack.end())) != v.end();
                       ++at) {
                    packs.push_back(at);
                  }
                  v.erase(packs.at(3), packs.at(4));
                  return v;
                },
                {10, 11, 12, 13, 14},
                "frames lost to missing data: 5, 00:00:00.174\n",
                {"lost packets"}},
        // A bit error moves PES 4's timestamp by 2.9 s: the frames still follow each other
        // exactly, so the timestamp is wrong, not the run.
        Case44k{"VobTimestampDamaged",
                [](auto& F) {
                  Bytes v = psFile44k(F, 2016);
                  const Bytes pack = {0, 0, 1, 0xBA};
                  auto at = v.begin();
                  for (int k = 0; k < 5; ++k) at = std::search(at + (k > 0), v.end(), pack.begin(), pack.end());
                  at[14 + 9 + 2] ^= 0x10;  // PTS bit 18
                  return v;
                },
                {},
                "against an unbroken run of packets; ignored",
                {kFalseAlarms[1], kFalseAlarms[2]}},
        // The start code of pack 3 is damaged: the PES before it ends where its length says,
        // not at the next start code that is whole.
        Case44k{"VobPackStartCodeDamaged",
                [](auto& F) {
                  Bytes v = psFile44k(F, 2016);
                  const Bytes pack = {0, 0, 1, 0xBA};
                  auto at = v.begin();
                  for (int k = 0; k < 4; ++k) at = std::search(at + 1, v.end(), pack.begin(), pack.end());
                  at[2] ^= 0x01;
                  return v;
                },
                {},
                "frames read: 24 (24 good, 0 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}},
        // A clean VOB whose PES 2 starts inside a frame holding 0B 77 and a header that reads
        // as one of the stream's 100 bytes on: the timestamp is still the next real frame's.
        Case44k{"VobFalseSyncwordAtPesStart",
                [](auto& F) { return psFile44k(F, 2016); },
                {},
                "frames read: 24 (24 good, 0 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]},
                [](std::vector<Bytes> F) {
                  std::size_t start = 0;
                  std::size_t j = 0;
                  while (start + F[j].size() <= 2 * 2016 + 100) start += F[j++].size();
                  const std::size_t at = 2 * 2016 + 100 - start;
                  std::copy(F[j + 1].begin(), F[j + 1].begin() + 8,
                            F[j].begin() + static_cast<std::ptrdiff_t>(at));
                  sealAc3Frame(F[j].data(), F[j].size());
                  return F;
                }},
        // The high byte of PES 2's length hit: it claims 2048 bytes more, which end exactly
        // where pack 4 starts. The pack header inside it ends it, and nothing is lost.
        Case44k{"VobPesLengthHighByteHit",
                [](auto& F) {
                  Bytes v = psFile44k(F, 2016);
                  const Bytes pack = {0, 0, 1, 0xBA};
                  auto at = v.begin();
                  for (int k = 0; k < 3; ++k) at = std::search(at + (k > 0), v.end(), pack.begin(), pack.end());
                  at[14 + 4] ^= 0x08;
                  return v;
                },
                {},
                "frames read: 24 (24 good, 0 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}},
        // The same after a header cut by the end of the PES before: frame 7 is where frame 6's
        // size puts it.
        Case44k{"VobHeaderUnreadableAfterACutHeader",
                [](auto& F) {
                  auto D = F;
                  D[7] = withHeaderByte(F[7], 4, 0x80);
                  return psFile44k(D, 1115);
                },
                {7},
                "frames read: 24 (23 good, 1 damaged or missing)",
                {kFalseAlarms[0], kFalseAlarms[1], kFalseAlarms[2]}}),
    [](const auto& param) { return std::string(param.param.name); });

// Stream bytes filled in for a loss have no place in the file: every place the report names
// lies within the file, also for data before the first frame that a loss cut into.
TEST(Timestamps, EveryPlaceTheReportNamesLiesWithinTheFile) {
  const auto F = frames();
  for (const std::size_t lost : {1, 6, 10, 12}) {
    const Bytes input = tsFile(without(tsStream(F, 3), kFirstPes + 1, lost));
    const Outcome o = repairBytes(input);
    const std::regex place("byte ([0-9]+)");
    for (auto m = std::sregex_iterator(o.report.begin(), o.report.end(), place); m != std::sregex_iterator();
         ++m) {
      EXPECT_LT(std::stoull((*m)[1].str()), input.size()) << lost << " packets lost:\n" << o.report;
    }
  }
}

}  // namespace
}  // namespace tolvek::test
