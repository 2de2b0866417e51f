// OUTPUT named as a container: the recording written back, or refused before anything is
// written. The Matroska files are read back with libavformat, the library that wrote them.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Mux.h"
#include "Support.h"

extern char** environ;

namespace tolvek::test {
namespace {

const Bytes kExisting = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
constexpr unsigned kMain = 0x100;
constexpr unsigned kDescribed = 0x101;
constexpr unsigned kPicture = 0x1E0;
constexpr std::size_t kTsPacket = 188;

Bytes language(const char* code, unsigned audioType) {
  return {0x0A,
          4,
          static_cast<std::uint8_t>(code[0]),
          static_cast<std::uint8_t>(code[1]),
          static_cast<std::uint8_t>(code[2]),
          static_cast<std::uint8_t>(audioType)};
}

std::vector<Bytes> someFrames(std::size_t n, unsigned seed) {
  std::vector<Bytes> f;
  for (std::size_t i = 0; i < n; ++i) f.push_back(makeFrame(kStereo, seed + static_cast<unsigned>(i)));
  return f;
}

// Two AC-3 streams of one programme, German main sound and English audio description, a
// frame a PES each; the described one loses the packet of frame lostFrame when given. With a
// picture, its PID carries one PES with a PTS ahead of the audio.
Bytes capture(const std::vector<Bytes>& main, const std::vector<Bytes>& described, bool withPicture,
              std::optional<std::size_t> lostFrame = std::nullopt) {
  std::vector<PmtEntry> entries = {{0x81, kMain, 0, language("deu", 0)},
                                   {0x81, kDescribed, 0, language("eng", 3)}};
  if (withPicture) entries.insert(entries.begin(), PmtEntry{0x02, kPicture});
  std::vector<Bytes> packets = tsTables(entries);
  if (withPicture) {
    const auto picture = tsPackets(pesPacket(Bytes(100, 0), 90000, 0xE0), kPicture);
    packets.insert(packets.end(), picture.begin(), picture.end());
  }
  for (std::size_t i = 0; i < main.size(); ++i) {
    const auto a = tsPackets(pesPacket(main[i], 90000 + i * kTicks48k), kMain, {static_cast<unsigned>(i * 5)});
    packets.insert(packets.end(), a.begin(), a.end());
    if (lostFrame && *lostFrame == i) continue;
    const auto b =
        tsPackets(pesPacket(described[i], 90000 + i * kTicks48k), kDescribed, {static_cast<unsigned>(i * 5)});
    packets.insert(packets.end(), b.begin(), b.end());
  }
  return tsFile(packets);
}

struct Track {
  std::string language;
  int disposition = 0;
  std::vector<Bytes> packets;
  std::vector<std::int64_t> ptsMs;
};

std::vector<Track> readMatroska(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return {};
  avformat_find_stream_info(ic, nullptr);
  std::vector<Track> tracks(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVDictionaryEntry* lang = av_dict_get(ic->streams[i]->metadata, "language", nullptr, 0);
    tracks[i].language = lang ? lang->value : "";
    tracks[i].disposition = ic->streams[i]->disposition;
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ic, pkt) >= 0) {
    Track& t = tracks[static_cast<std::size_t>(pkt->stream_index)];
    t.packets.emplace_back(pkt->data, pkt->data + pkt->size);
    t.ptsMs.push_back(av_rescale_q(pkt->pts, ic->streams[pkt->stream_index]->time_base, {1, 1000}));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return tracks;
}

// Every AC-3 stream of the programme is repaired and written, each with its language and
// flags, the main one the default; the repaired frames go out on their grid from the start.
TEST(Recording, EveryStreamIsRepairedAndWrittenWithItsLanguageAndFlags) {
  TempDir dir;
  const auto main = someFrames(40, 1);
  const auto described = someFrames(40, 100);
  writeFile(dir / "cap.ts", capture(main, described, false, 17));
  const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / "out.mka"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(first, "Repaired: 1 of the recording's 2 AC-3 streams; written with every stream of the programme.");
  EXPECT_NE(r.out.find("audio stream 1 (PID 0x0100 (256), AC-3, program 1, deu, main, default): No damage found"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("audio stream 2 (PID 0x0101 (257), AC-3, program 1, eng, audio description): Repaired: 1 "
                       "frame lost in reception (32 ms) put back as silence"),
            std::string::npos)
      << r.out;

  // The input and its streams are named once, before the streams' own sections.
  std::size_t inputLines = 0;
  for (std::size_t at = r.out.find("\ninput: "); at != std::string::npos; at = r.out.find("\ninput: ", at + 1))
    ++inputLines;
  EXPECT_EQ(inputLines, 1u) << r.out;

  const auto tracks = readMatroska(dir / "out.mka");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].language, "ger");
  EXPECT_EQ(tracks[0].disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_VISUAL_IMPAIRED),
            AV_DISPOSITION_DEFAULT);
  EXPECT_EQ(tracks[1].language, "eng");
  EXPECT_EQ(tracks[1].disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_VISUAL_IMPAIRED),
            AV_DISPOSITION_VISUAL_IMPAIRED);
  EXPECT_EQ(tracks[0].packets, main);
  ASSERT_EQ(tracks[1].packets.size(), described.size());
  for (std::size_t i = 0; i < described.size(); ++i) {
    if (i != 17) {
      EXPECT_EQ(tracks[1].packets[i], described[i]) << i;
    }
  }
  EXPECT_NE(tracks[1].packets[17], described[17]);
  for (const Track& t : tracks) {
    for (std::size_t i = 0; i < t.ptsMs.size(); ++i) EXPECT_EQ(t.ptsMs[i], static_cast<std::int64_t>(32 * i)) << i;
  }
}

// The recording's first line names its streams by their kind: AC-3, E-AC-3, or both.
TEST(Recording, TheHeadlineNamesTheStreamsByTheirKind) {
  const struct {
    const char* name;
    std::vector<bool> eac3;  // for each stream of the programme
    const char* headline;
  } cases[] = {
      {"E-AC-3", {true}, "No damage found: the recording's 1 E-AC-3 stream is intact;"},
      {"both", {false, true}, "No damage found: the recording's 2 AC-3/E-AC-3 streams are intact;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<PmtEntry> entries;
    for (std::size_t s = 0; s < c.eac3.size(); ++s)
      entries.push_back({c.eac3[s] ? 0x87u : 0x81u, kMain + static_cast<unsigned>(s)});
    std::vector<Bytes> packets = tsTables(entries);
    for (std::size_t i = 0; i < 20; ++i) {
      for (std::size_t s = 0; s < c.eac3.size(); ++s) {
        const auto seed = static_cast<unsigned>(100 * s + i);
        const Bytes frame = c.eac3[s] ? makeEac3Frame(0, 2, 0, 768, seed) : makeFrame(kStereo, seed);
        const auto pes = tsPackets(pesPacket(frame, 90000 + i * kTicks48k), kMain + static_cast<unsigned>(s),
                                   {static_cast<unsigned>(i * 5)});
        packets.insert(packets.end(), pes.begin(), pes.end());
      }
    }
    writeFile(dir / "cap.ts", tsFile(packets));
    const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / "out.mka"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.headline, 0), 0u) << r.out;
  }
}

// The packets of a transport stream file of size-byte packets.
std::vector<Bytes> splitPackets(const Bytes& file, std::size_t size) {
  std::vector<Bytes> packets;
  for (std::size_t at = 0; at + size <= file.size(); at += size)
    packets.emplace_back(file.begin() + at, file.begin() + at + size);
  return packets;
}

unsigned pidOf(const Bytes& packet, std::size_t sync) {
  return ((packet[sync + 1] & 0x1Fu) << 8) | packet[sync + 2];
}

// One PID of a transport stream as its packets carry it: its PES payloads end to end, their
// PTS, the packets' places among all, and whether its counters run on from its first packet.
struct PidStream {
  Bytes payload;
  std::vector<std::uint64_t> pts;
  std::vector<std::size_t> places;
  bool countersInStep = true;
};

PidStream pidStream(const std::vector<Bytes>& packets, unsigned pid, std::size_t sync = 0) {
  PidStream s;
  std::optional<unsigned> cc;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (pidOf(packets[i], sync) != pid) continue;
    const std::uint8_t* ts = packets[i].data() + sync;
    const unsigned counter = ts[3] & 0x0F;
    if (cc && counter != ((*cc + 1) & 0x0F)) s.countersInStep = false;
    cc = counter;
    s.places.push_back(i);
    std::size_t at = (ts[3] & 0x20) ? 5u + ts[4] : 4u;
    if (ts[1] & 0x40) {
      const std::uint8_t* h = ts + at;
      s.pts.push_back((static_cast<std::uint64_t>((h[9] >> 1) & 7) << 30) | (std::uint64_t{h[10]} << 22) |
                      (static_cast<std::uint64_t>(h[11] >> 1) << 15) | (std::uint64_t{h[12]} << 7) |
                      static_cast<std::uint64_t>(h[13] >> 1));
      at += 9 + h[8];
    }
    s.payload.insert(s.payload.end(), ts + at, ts + kTsPacket);
  }
  return s;
}

struct TransportRewriteCase {
  const char* name;
  unsigned packetSize;
  bool nulls;  // null packets after each PES of the audio, for a lost one to take
};

void PrintTo(const TransportRewriteCase& c, std::ostream* os) { *os << c.name; }

class TransportRewrite : public ::testing::TestWithParam<TransportRewriteCase> {};

// A capture whose audio lost a whole PES: the rewritten stream carries the repaired audio,
// the same bytes as the bare repaired stream, in PES on the frames' grid with counters in
// step; every other packet is there as it was and in its order, and the PES put back takes
// the null packets before its place, or new packets where there are none.
TEST_P(TransportRewrite, KeepsEveryOtherPacketAndPutsTheRepairedAudioInPlace) {
  const TransportRewriteCase& c = GetParam();
  TempDir dir;
  const auto audio = someFrames(12, 7);
  std::vector<Bytes> packets = tsTables({{0x81, kMain, 0, language("fin", 0)}, {0x06, 0x200}});
  unsigned otherCc = 0;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    Bytes other(188, static_cast<std::uint8_t>(i));
    other[0] = 0x47;
    other[1] = 0x02;
    other[2] = 0x00;
    other[3] = static_cast<std::uint8_t>(0x10 | (otherCc++ & 0x0F));
    packets.push_back(other);
    const auto pes = tsPackets(pesPacket(audio[i], 90000 + i * kTicks48k), kMain, {static_cast<unsigned>(i * 5)});
    if (i != 5) packets.insert(packets.end(), pes.begin(), pes.end());
    if (c.nulls) {
      for (int k = 0; k < 6; ++k) {
        Bytes null(188, 0xFF);
        null[0] = 0x47;
        null[1] = 0x1F;
        null[2] = 0xFF;
        null[3] = 0x10;
        packets.push_back(null);
      }
    }
  }
  const Bytes input = tsFile(packets, c.packetSize);
  writeFile(dir / "cap.ts", input);
  const RunResult bare = run({tolvekExe(), "--quiet", dir / "cap.ts", dir / "audio.ac3"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / "out.ts"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::size_t inSize = c.packetSize;
  const std::size_t outSize = c.packetSize == 192 ? 192 : 188;
  const std::size_t sync = c.packetSize == 192 ? 4 : 0;
  const auto before = splitPackets(input, inSize);
  const auto after = splitPackets(readFile(dir / "out.ts"), outSize);
  EXPECT_EQ(after.size(), before.size() + (c.nulls ? 0 : 5));
  std::vector<Bytes> othersBefore;
  std::vector<Bytes> othersAfter;
  for (const Bytes& p : before) {
    if (pidOf(p, sync) != kMain && pidOf(p, sync) != 0x1FFF)
      othersBefore.emplace_back(p.begin(), p.begin() + outSize);
  }
  std::optional<std::uint32_t> lastCode;
  for (const Bytes& p : after) {
    if (sync) {
      const std::uint32_t code = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      if (lastCode) {
        EXPECT_GT(code, *lastCode) << "time codes run on";
      }
      lastCode = code;
    }
    const unsigned pid = pidOf(p, sync);
    if (pid != kMain && pid != 0x1FFF) othersAfter.push_back(p);
  }
  EXPECT_EQ(othersAfter, othersBefore);
  const PidStream audioOut = pidStream(after, kMain, sync);
  EXPECT_TRUE(audioOut.countersInStep);
  EXPECT_EQ(audioOut.payload, readFile(dir / "audio.ac3"));
  ASSERT_EQ(audioOut.pts.size(), audio.size());
  for (std::size_t i = 0; i < audioOut.pts.size(); ++i) EXPECT_EQ(audioOut.pts[i], 90000 + i * kTicks48k) << i;
  EXPECT_NE(
      r.out.find(c.nulls ? "5 null packets taken, 0 packets put in" : "0 null packets taken, 5 packets put in"),
      std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Packets, TransportRewrite,
                         ::testing::Values(TransportRewriteCase{"NullsTaken", 188, true},
                                           TransportRewriteCase{"PutIn", 188, false},
                                           TransportRewriteCase{"TimeCodesPutIn", 192, false},
                                           TransportRewriteCase{"ParityDropped", 204, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two recordings joined (cat a.ts b.ts), the second starting 30 s after the first began:
// the repaired frames after the join take the second recording's timestamps, as they were.
TEST(TransportRewrite, FramesAfterASpliceTakeTheCapturesTimestamps) {
  TempDir dir;
  const Bytes input = concat({tsFile(tsStream(someFrames(30, 1), 1, 90000, kMain)),
                              tsFile(tsStream(someFrames(30, 40), 1, 90000 + 30 * 90000, kMain))});
  writeFile(dir / "cap.ts", input);
  const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / "out.ts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pidStream(splitPackets(readFile(dir / "out.ts"), kTsPacket), kMain).pts,
            pidStream(splitPackets(input, kTsPacket), kMain).pts)
      << r.out;
}

// 192-byte packets with junk between them that the rewrite's 4 MiB reads meet in three ways: a
// few bytes that leave most of a packet across the end of its first read, zeros across the
// end of its second, and zeros longer than a read. Every packet is found again after each, and
// the search reads nothing past what was read.
TEST(TransportRewrite, FindsThePacketsAgainAfterJunkAcrossItsReads) {
  TempDir dir;
  constexpr unsigned kFiller = 0x1E0;
  constexpr std::size_t kMiB = 1u << 20;
  const auto frames = someFrames(900, 3);
  std::vector<Bytes> packets = tsTables({{0x81, kMain}});
  unsigned fillerCc = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto pes = tsPackets(pesPacket(frames[i], 90000 + i * kTicks48k), kMain, {static_cast<unsigned>(i * 5)});
    packets.insert(packets.end(), pes.begin(), pes.end());
    for (int k = 0; k < 90; ++k) {
      Bytes filler(188, static_cast<std::uint8_t>(k));
      filler[0] = 0x47;
      filler[1] = kFiller >> 8;
      filler[2] = kFiller & 0xFF;
      filler[3] = static_cast<std::uint8_t>(0x10 | (fillerCc++ & 0x0F));
      packets.push_back(filler);
    }
  }
  // Where junk goes, by the bytes of packets before it, and how much: 66 bytes leave 190 of a
  // 192-byte packet at the end of the first read.
  const struct {
    std::size_t after;
    std::size_t bytes;
  } junk[] = {{kMiB, 66}, {8 * kMiB - 128 * 1024, kMiB / 2}, {10 * kMiB, 5 * kMiB}};
  const std::vector<Bytes> timed = splitPackets(tsFile(packets, 192), 192);
  Bytes input;
  std::size_t nextJunk = 0;
  for (const Bytes& packet : timed) {
    if (nextJunk < std::size(junk) && input.size() >= junk[nextJunk].after)
      input.resize(input.size() + junk[nextJunk++].bytes, 0);
    input.insert(input.end(), packet.begin(), packet.end());
  }
  ASSERT_EQ(nextJunk, std::size(junk));
  writeFile(dir / "cap.m2ts", input);
  const RunResult r = run({tolvekExe(), dir / "cap.m2ts", dir / "out.m2ts"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<Bytes> out = splitPackets(readFile(dir / "out.m2ts"), 192);
  std::vector<Bytes> fillerIn, fillerOut;
  for (const Bytes& p : timed)
    if (pidOf(p, 4) == kFiller) fillerIn.push_back(p);
  for (const Bytes& p : out)
    if (pidOf(p, 4) == kFiller) fillerOut.push_back(p);
  EXPECT_EQ(fillerOut.size(), fillerIn.size());
  EXPECT_TRUE(fillerOut == fillerIn);
  const PidStream audio = pidStream(out, kMain, 4);
  EXPECT_TRUE(audio.countersInStep);
  EXPECT_TRUE(audio.payload == concat(frames));
}

struct PidMoveCase {
  const char* name;
  std::optional<unsigned> movedTo;
  std::size_t skipped;  // PES packets the switch lost
  bool tableInPes;      // the new table comes before the last packet of the PES before it
  std::size_t framesWritten;
  const char* reported = "";
};

void PrintTo(const PidMoveCase& c, std::ostream* os) { *os << c.name; }

class PidMoves : public ::testing::TestWithParam<PidMoveCase> {};

// The programme's tables move the audio (or stop naming it) after its second PES, and the
// rewrite follows it as the repair did: the repaired frames, as the bare repaired stream has
// them, go out on the PID the audio had at their place in the capture, each PID's counters in
// step; every other packet, tables included, is as it was and in its order, and nothing comes
// after the capture's last packet.
TEST_P(PidMoves, TheRepairedAudioGoesOnThePidItHadThere) {
  const PidMoveCase& c = GetParam();
  TempDir dir;
  const std::vector<Bytes> in = programmeChange(2, c.movedTo, c.skipped, {false, c.tableInPes});
  writeFile(dir / "cap.ts", tsFile(in));
  const RunResult bare = run({tolvekExe(), "--quiet", dir / "cap.ts", dir / "audio.ac3"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / "out.ts"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Bytes> out = splitPackets(readFile(dir / "out.ts"), kTsPacket);

  const auto audioPid = [&c](const Bytes& p) {
    const unsigned pid = pidOf(p, 0);
    return pid == kChangeAudioPid || (c.movedTo && pid == *c.movedTo) || pid == 0x1FFF;
  };
  std::vector<Bytes> othersIn, othersOut;
  std::copy_if(in.begin(), in.end(), std::back_inserter(othersIn), [&](const Bytes& p) { return !audioPid(p); });
  std::copy_if(out.begin(), out.end(), std::back_inserter(othersOut),
               [&](const Bytes& p) { return !audioPid(p); });
  EXPECT_EQ(othersOut, othersIn);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), in.back()) << "nothing after the capture's end";

  const Bytes newPmt = tsTables(c.movedTo ? std::vector<PmtEntry>{{0x02, kChangeVideoPid}, {0x81, *c.movedTo}}
                                          : std::vector<PmtEntry>{{0x02, kChangeVideoPid}},
                                1)[1];
  const auto switchAt = static_cast<std::size_t>(std::find(out.begin(), out.end(), newPmt) - out.begin());
  ASSERT_LT(switchAt, out.size());
  const PidStream before = pidStream(out, kChangeAudioPid);
  EXPECT_TRUE(before.countersInStep);
  EXPECT_EQ(before.pts, (std::vector<std::uint64_t>{90000, 90000 + 3 * kTicks48k}));
  EXPECT_TRUE(
      std::all_of(before.places.begin(), before.places.end(), [&](std::size_t i) { return i < switchAt; }));
  Bytes written = before.payload;
  if (c.movedTo) {
    const PidStream after = pidStream(out, *c.movedTo);
    EXPECT_TRUE(after.countersInStep);
    EXPECT_EQ(after.pts, (std::vector<std::uint64_t>{90000 + 6 * kTicks48k, 90000 + 9 * kTicks48k}));
    EXPECT_TRUE(
        std::all_of(after.places.begin(), after.places.end(), [&](std::size_t i) { return i > switchAt; }));
    written.insert(written.end(), after.payload.begin(), after.payload.end());
  }
  const Bytes repaired = readFile(dir / "audio.ac3");
  ASSERT_GE(repaired.size(), c.framesWritten * kStereoBytes);
  EXPECT_TRUE(written == Bytes(repaired.begin(), repaired.begin() + c.framesWritten * kStereoBytes));
  EXPECT_NE(r.out.find(c.reported), std::string::npos) << r.out;
}

// As Matroska, the stream goes on in its one track wherever the tables move it: the track
// holds the repaired stream, as the bare stream has it, and no track is made for the new PID.
TEST_P(PidMoves, TheStreamGoesOnInItsOneMatroskaTrack) {
  const PidMoveCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "cap.ts", tsFile(programmeChange(2, c.movedTo, c.skipped, {true, c.tableInPes})));
  const RunResult bare = run({tolvekExe(), "--quiet", dir / "cap.ts", dir / "audio.ac3"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / "out.mkv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tracks = readMatroska(dir / "out.mkv");
  ASSERT_EQ(tracks.size(), 2u) << r.out;
  EXPECT_EQ(concat(tracks[1].packets), readFile(dir / "audio.ac3"));
  for (std::size_t i = 0; i < tracks[1].ptsMs.size(); ++i)
    EXPECT_EQ(tracks[1].ptsMs[i], static_cast<std::int64_t>(32 * i)) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, PidMoves,
    ::testing::Values(PidMoveCase{"MovedToANewPid", 0x102, 0, false, 12, "61 packets read, 61 written"},
                      // The frames the switch lost are put in on the new PID, before its first PES.
                      PidMoveCase{"MovedWithAPesLostInTheSwitch", 0x102, 1, false, 12},
                      // The old PID's packet after the table, which the repair does not read, is
                      // emptied: the PES it ends went out whole before the table.
                      PidMoveCase{"MovedInsideAPes", 0x102, 0, true, 12, "1 packets no longer needed now null"},
                      // Past the end of the audio in the capture, no PID carries the silence.
                      PidMoveCase{"NoLongerNamed", std::nullopt, 0, false, 6,
                                  "audio stream 1: the 6 frames (192 ms) after the programme's tables stopped "
                                  "naming it are not written"}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the tables stop naming the audio, the recording's first line and the stream's own
// verdict agree: the stream was cut there, and each says what became of the rest, which a
// rewritten capture leaves out and Matroska, like the bare stream, fills with silence.
TEST(PidMoveWords, TheFirstLineAndTheStreamAgreeWhereTheTablesEndIt) {
  struct Row {
    const char* output;
    bool picture;
    const char* streamWords;
  };
  for (const Row& row : {Row{"out.ts", false, "not written, as the programme no longer carries it"},
                         Row{"out.mkv", true, "put back as silence"}}) {
    SCOPED_TRACE(row.output);
    TempDir dir;
    writeFile(dir / "cap.ts", tsFile(programmeChange(2, std::nullopt, 0, {row.picture, false})));
    const RunResult r = run({tolvekExe(), dir / "cap.ts", dir / row.output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Repaired: 1 of the recording's 1 AC-3 stream;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing after the programme stopped naming the audio (192 ms) " +
                         std::string(row.streamWords)),
              std::string::npos)
        << r.out;
  }
}

struct RecordingRefusalCase {
  const char* name;
  std::function<Bytes()> input;
  const char* output;
  const char* words;
  bool piped = false;
};

void PrintTo(const RecordingRefusalCase& c, std::ostream* os) { *os << c.name; }

class RecordingRefusal : public ::testing::TestWithParam<RecordingRefusalCase> {};

// An input that is no capture, or a capture that cannot be written as OUTPUT names it, is
// refused in words; nothing is written, and an OUTPUT that exists stays as it was.
TEST_P(RecordingRefusal, SaysWhyAndWritesNothing) {
  const RecordingRefusalCase& c = GetParam();
  TempDir dir;
  const std::string out = dir / c.output;
  writeFile(out, kExisting);
  const Bytes input = c.input();
  RunResult r;
  if (c.piped) {
    PipeFeed feed(input);
    r = run({tolvekExe(), "-", out}, feed.readEnd());
  } else {
    writeFile(dir / "input", input);
    r = run({tolvekExe(), dir / "input", out});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(out), kExisting);
  EXPECT_EQ(listFolder(dir.path()).size(), c.piped ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RecordingRefusal,
    ::testing::Values(
        RecordingRefusalCase{
            "BareStream", [] { return concat(someFrames(10, 1)); }, "out.mkv",
            "is a bare AC-3 stream, not a recording: an OUTPUT named .mkv needs a transport or program stream"},
        RecordingRefusalCase{"Wav", [] { return wav(concat(someFrames(10, 1))); }, "out.MKA",
                             "is a WAV file, not a recording"},
        RecordingRefusalCase{"ProgramStreamAsVob", [] { return psFile(someFrames(10, 1)); }, "out.vob",
                             "a program stream is not written back as .vob: name OUTPUT .mkv"},
        RecordingRefusalCase{"ProgramStreamAsTransport", [] { return psFile(someFrames(10, 1)); }, "out.m2ts",
                             "a program stream cannot be written as a transport stream: name OUTPUT .mkv"},
        // Matroska needs the picture's size, which these pictures do not tell.
        RecordingRefusalCase{"PictureWithoutSize", [] { return tsFile(programmeChange(2, 0x102, 0)); }, "out.mkv",
                             "the picture (PID 0x01FF, mpeg2video) tells no size in the capture, and Matroska "
                             "cannot carry a picture without one: name OUTPUT .ts"},
        RecordingRefusalCase{"PictureAsAudioOnly",
                             [] { return capture(someFrames(10, 1), someFrames(10, 50), true); }, "out.mka",
                             "the capture has a picture, which .mka does not carry: name OUTPUT .mkv"},
        RecordingRefusalCase{
            "Pipe", [] { return capture(someFrames(10, 1), someFrames(10, 50), false); }, "out.mkv",
            "is a pipe, read once from start to end, and a recording has to be read again", true}),
    [](const auto& row) { return std::string(row.param.name); });

// Whether process pid holds a file open in folder other than input: the output or a scratch
// file, named or not ("/folder/#123 (deleted)").
bool holdsFileIn(pid_t pid, const std::string& folder, const std::string& input) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    char target[4096];
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (t.rfind(folder + "/", 0) == 0 && t != input) return true;
  }
  return false;
}

class RecordingSignals : public ::testing::TestWithParam<int> {};

// A signal while the recording is being made, SIGKILL too, leaves neither the output nor a
// scratch file behind.
TEST_P(RecordingSignals, LeaveNothingBehind) {
  TempDir dir;
  const std::string in = dir / "big.ts";
  writeFile(in, capture(someFrames(40, 1), someFrames(40, 100), false));
  // The rest reads as zeros: a long search for the next packet.
  ASSERT_EQ(truncate(in.c_str(), 16LL << 30), 0);
  const std::string out = dir / "out.mka";
  const char* argv[] = {tolvekExe(), "--quiet", in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    writing = holdsFileIn(pid, dir.path(), in);
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, GetParam());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(writing);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"big.ts"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordingSignals, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

}  // namespace
}  // namespace tolvek::test
