// Containers: the same damaged stream, wrapped every way the tool reads, repairs the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "Mux.h"
#include "Pipeline.h"
#include "Support.h"
#include "bytesource.h"
#include "containers/pes.h"
#include "containers/readbuffer.h"
#include "errors.h"
#include "probe.h"
#include "streaminput.h"

namespace tolvek::test {
namespace {

constexpr std::size_t kBurst = 6144;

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

// What a download allocated in advance or a rip's padding leaves before a capture's first
// packet: zeros, or bytes of anything.
constexpr std::size_t kZerosBefore = 256 * 1024;
constexpr std::size_t kJunkBefore = 1u << 20;
Bytes withJunkBefore(Bytes b, std::size_t junk, bool zeros) {
  Bytes before(junk);
  std::mt19937 rng(5);
  if (!zeros) std::generate(before.begin(), before.end(), [&] { return static_cast<std::uint8_t>(rng()); });
  b.insert(b.begin(), before.begin(), before.end());
  return b;
}

std::vector<Bytes> damagedFrames(const std::vector<Bytes>& F) {
  auto D = F;
  D[3][400] ^= 0x10;
  return D;
}

const ContainerCase kContainers[] = {
    {"Raw", "AC-3 stream", [](auto& D) { return concat(D); }, 3 * kStereoBytes},
    {"Wav2000", "WAV file (format tag 0x2000), AC-3 stream",
     // a whole frame after the data chunk must not be taken for audio
     [](auto& D) {
       return wav(concat(D), {0x2000, true, D[0]});
     },
     kWavHeader + 3 * kStereoBytes},
    {"Wav2000Streamed", "WAV file (format tag 0x2000), AC-3 stream",
     [](auto& D) {
       return wav(concat(D), {0x2000, false, {}});
     },
     kWavHeader + 3 * kStereoBytes},
    {"Iec61937", "AC-3 in IEC 61937 bursts", [](auto& D) { return iec(D); }, 3 * kBurst + 8},
    {"Iec61937InPcmWav", "WAV file (format tag 0x0001), AC-3 in IEC 61937 bursts",
     [](auto& D) {
       return wav(iec(D), {0x0001, true, {}});
     },
     kWavHeader + 3 * kBurst + 8},
    {"Iec61937InWav0092", "WAV file (format tag 0x0092), AC-3 in IEC 61937 bursts",
     [](auto& D) {
       return wav(iec(D), {0x0092, true, {}});
     },
     kWavHeader + 3 * kBurst + 8},
    {"ByteSwapped", "byte-swapped AC-3 stream", [](auto& D) { return swapped(concat(D)); }, 3 * kStereoBytes},
    {"ByteSwappedOddStart", "byte-swapped AC-3 stream",
     [](auto& D) {
       Bytes b = swapped(concat(D));
       b.insert(b.begin(), 0x42);
       return b;
     },
     1 + 3 * kStereoBytes},
    // One frame a PES: the tables, then five packets a frame; frame 3 starts in packet 17,
    // behind the packet header and a 14-byte PES header.
    {"Transport188", "MPEG transport stream, 188-byte packets; audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) { return tsFile(tsStream(D)); }, 17 * 188 + 18},
    {"TransportM2ts",
     "MPEG transport stream, 192-byte packets with time codes (M2TS); audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) { return tsFile(tsStream(D), 192); }, 17 * 192 + 4 + 18},
    {"Transport204",
     "MPEG transport stream, 204-byte packets with parity; audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) { return tsFile(tsStream(D), 204); }, 17 * 204 + 18},
    {"TransportDvbDescriptor", "MPEG transport stream, 188-byte packets; audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) {
       auto packets = tsStream(D);
       const auto tables = tsTables({{0x06, 0x100, 0x6A}});
       std::copy(tables.begin(), tables.end(), packets.begin());
       return tsFile(packets);
     },
     17 * 188 + 18},
    {"TransportWithoutTables",
     "MPEG transport stream, 188-byte packets; audio PID 0x0100 (256), AC-3, found without a PMT",
     [](auto& D) {
       auto packets = tsStream(D);
       packets.erase(packets.begin(), packets.begin() + 2);
       return tsFile(packets);
     },
     15 * 188 + 18},
    {"TransportLostSyncAndCutStart",
     "MPEG transport stream, 188-byte packets; audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) {
       // A capture that starts mid-packet, and junk between two packets of frame 0.
       Bytes b = tsFile(tsStream(D));
       b.insert(b.begin() + 4 * 188, 77, 0x47);
       b.insert(b.begin(), 100, 0x47);
       return b;
     },
     100 + 77 + 17 * 188 + 18},
    {"Transport188AfterJunk", "MPEG transport stream, 188-byte packets; audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) { return withJunkBefore(tsFile(tsStream(D)), kJunkBefore, false); }, kJunkBefore + 17 * 188 + 18},
    {"TransportM2tsAfterZeros",
     "MPEG transport stream, 192-byte packets with time codes (M2TS); audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) { return withJunkBefore(tsFile(tsStream(D), 192), kZerosBefore, true); },
     kZerosBefore + 17 * 192 + 4 + 18},
    {"Transport204AfterJunk",
     "MPEG transport stream, 204-byte packets with parity; audio PID 0x0100 (256), AC-3, program 1",
     [](auto& D) { return withJunkBefore(tsFile(tsStream(D), 204), 70000, false); }, 70000 + 17 * 204 + 18},
    // Per frame a pack header and a PES of substream 0x80 with its 4-byte header.
    {"ProgramStream", "MPEG program stream; audio AC-3 substream 0x80 of private stream 1",
     [](auto& D) { return psFile(D); }, 3 * 800 + 14 + 14 + 4},
    {"ProgramStreamAfterZeros", "MPEG program stream; audio AC-3 substream 0x80 of private stream 1",
     [](auto& D) { return withJunkBefore(psFile(D), kZerosBefore, true); }, kZerosBefore + 3 * 800 + 14 + 14 + 4},
    {"ProgramStreamAfterJunk", "MPEG program stream; audio AC-3 substream 0x80 of private stream 1",
     [](auto& D) { return withJunkBefore(psFile(D), kJunkBefore, false); }, kJunkBefore + 3 * 800 + 14 + 14 + 4},
    {"BarePes", "MPEG program stream; audio AC-3 in PES packets of stream 0xBD",
     [](auto& D) { return psFile(D, 0); }, 3 * (14 + kStereoBytes) + 14},
};

class Containers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(Containers, RepairAsTheRawStreamDoes) {
  const ContainerCase& c = GetParam();
  std::vector<Bytes> F = stereoFrames(8, 10);
  const Outcome o = repairBytes(c.wrap(damagedFrames(F)));
  auto expected = F;
  expected[3] = buildSilentFrame(kStereo);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
  EXPECT_NE(o.report.find(std::string("input: ") + c.describe + "\n"), std::string::npos) << o.report;
  EXPECT_NE(o.report.find("byte " + std::to_string(c.offsetOfFrame3) + ": CRC mismatch"), std::string::npos)
      << o.report;
}

// A pipe has no size until its end and is read once: each container read from one repairs and
// reports as from memory.
TEST_P(Containers, RepairFromAPipeAsFromMemory) {
  std::vector<Bytes> F = stereoFrames(8, 10);
  const Bytes input = GetParam().wrap(damagedFrames(F));
  PipeFeed feed(input);
  StreamInput pipe(feed.readEnd(), "standard input");
  const Outcome piped = repairFrom(pipe);
  const Outcome inMemory = repairBytes(input);
  EXPECT_EQ(piped.output, inMemory.output);
  EXPECT_EQ(piped.report, inMemory.report);
}

TEST(Containers, LeadingJunkInWavIsReportedWhereTheDataStarts) {
  std::vector<Bytes> F = stereoFrames(4, 30);
  const Bytes data = concat({Bytes(100, 0x33), concat(F)});
  const Outcome o = repairBytes(wav(data, {0x2000, true, {}}));
  EXPECT_EQ(o.output, concat(F));
  EXPECT_NE(o.report.find("byte " + std::to_string(kWavHeader) + ": 100 bytes before the first frame"),
            std::string::npos)
      << o.report;
}

// A file's capture is found however far into it its data starts: past the reach of the probe's
// search for a first frame, and past what a pipe keeps.
TEST(Containers, ACaptureFarIntoTheFileIsFound) {
  std::vector<Bytes> F = stereoFrames(8, 20);
  constexpr std::size_t kFar = 40u << 20;
  for (const bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "program");
    const Outcome o = repairBytes(withJunkBefore(transport ? tsFile(tsStream(F)) : psFile(F), kFar, true));
    EXPECT_EQ(o.output, concat(F)) << o.report;
    EXPECT_NE(o.report.find(transport ? "input: MPEG transport stream" : "input: MPEG program stream"),
              std::string::npos)
        << o.report;
  }
}

INSTANTIATE_TEST_SUITE_P(Wraps, Containers, ::testing::ValuesIn(kContainers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Streams, ChosenByNumberOrIdAndListed) {
  const std::vector<Bytes> first = stereoFrames(4, 40);
  const std::vector<Bytes> second = stereoFrames(4, 50);
  // Two programs' worth of audio in one PMT: AC-3 on 0x100, E-AC-3-typed DVB on 0x101, video first.
  std::vector<Bytes> packets = tsTables({{0x02, 0x1FF}, {0x81, 0x100}, {0x06, 0x101, 0x6A}});
  for (unsigned i = 0; i < 4; ++i) {
    for (const auto& [frames, pid] : {std::pair{&first, 0x100u}, std::pair{&second, 0x101u}}) {
      const auto pes = tsPackets(pesPacket((*frames)[i], 90000 + i * kTicks48k), pid, {i});
      packets.insert(packets.end(), pes.begin(), pes.end());
    }
  }
  const Bytes file = tsFile(packets);
  const Outcome byDefault = repairBytes(file);
  EXPECT_EQ(byDefault.output, concat(first));
  EXPECT_NE(byDefault.report.find(
                "audio stream 1: PID 0x0100 (256), AC-3, program 1, language not given, main (repaired)\n"
                "audio stream 2: PID 0x0101 (257), AC-3, program 1, language not given, main\n"),
            std::string::npos)
      << byDefault.report;
  StreamChoice second1;
  second1.index = 2;
  EXPECT_EQ(repairBytes(file, Conceal::Silence, kDefaultScanBuffer, second1).output, concat(second));
  StreamChoice byPid;
  byPid.id = 0x101;
  EXPECT_EQ(repairBytes(file, Conceal::Silence, kDefaultScanBuffer, byPid).output, concat(second));
  StreamChoice missing;
  missing.index = 3;
  EXPECT_THROW(repairBytes(file, Conceal::Silence, kDefaultScanBuffer, missing), IoError);
}

Bytes iso639(const char* language, std::uint8_t type) {
  return {0x0A,
          4,
          static_cast<std::uint8_t>(language[0]),
          static_cast<std::uint8_t>(language[1]),
          static_cast<std::uint8_t>(language[2]),
          type};
}

// DVB's supplementary audio descriptor: mixed in by the receiver, with its own language.
Bytes supplementary(unsigned editorial, const char* language) {
  return {0x7F,
          5,
          0x06,
          static_cast<std::uint8_t>(0x80 | (editorial << 2) | 0x02 | 1),
          static_cast<std::uint8_t>(language[0]),
          static_cast<std::uint8_t>(language[1]),
          static_cast<std::uint8_t>(language[2])};
}

// DVB's AC-3 descriptor with a component type: full service, this service type, stereo.
Bytes dvbAc3(unsigned service) { return {0x6A, 2, 0x80, static_cast<std::uint8_t>(0x40 | (service << 3) | 2)}; }

// ATSC's AC-3 audio descriptor: 48 kHz, bsid 8, 192 kb/s, this bsmod, stereo, full service.
Bytes atscAc3(unsigned bsmod) {
  return {0x81, 3, 0x08, 0x28, static_cast<std::uint8_t>((bsmod << 5) | (2 << 1) | 1)};
}

struct LabelCase {
  const char* name;
  std::vector<PmtEntry> audio;      // on PIDs 0x100, 0x101, ... in this order
  std::size_t repaired;             // from 0
  std::vector<const char*> labels;  // each stream's, as listed
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class StreamLabels : public ::testing::TestWithParam<LabelCase> {};

// What a viewer hears is repaired by default: the first main stream in the programme's order,
// passing over audio description, commentary and the like; the report lists each stream's
// language and purpose.
TEST_P(StreamLabels, FirstMainStreamIsRepairedAndEachIsListed) {
  const LabelCase& c = GetParam();
  std::vector<PmtEntry> entries = {{0x02, 0x1FF}};
  std::vector<std::vector<Bytes>> frames(c.audio.size());
  for (std::size_t s = 0; s < c.audio.size(); ++s) {
    PmtEntry e = c.audio[s];
    e.pid = 0x100 + static_cast<unsigned>(s);
    entries.push_back(e);
    for (unsigned i = 0; i < 4; ++i) frames[s].push_back(makeFrame(kStereo, 100 * static_cast<unsigned>(s) + i));
  }
  std::vector<Bytes> packets = tsTables(entries);
  for (unsigned i = 0; i < 4; ++i) {
    for (std::size_t s = 0; s < c.audio.size(); ++s) {
      const auto pes =
          tsPackets(pesPacket(frames[s][i], 90000 + i * kTicks48k), 0x100 + static_cast<unsigned>(s), {i});
      packets.insert(packets.end(), pes.begin(), pes.end());
    }
  }
  const Outcome o = repairBytes(tsFile(packets));
  EXPECT_EQ(o.output, concat(frames[c.repaired])) << o.report;
  for (std::size_t s = 0; s < c.audio.size(); ++s) {
    char head[128];
    std::snprintf(head, sizeof head, "audio stream %zu: PID 0x%04zX (%zu), AC-3, program 1, ", s + 1, 0x100 + s,
                  0x100 + s);
    const std::string line = head + std::string(c.labels[s]) + (s == c.repaired ? " (repaired)\n" : "\n");
    EXPECT_NE(o.report.find(line), std::string::npos) << line << "\n" << o.report;
  }
}

const LabelCase kLabelCases[] = {
    {"AudioDescriptionFirstThenTwoLanguages",
     {{0x81, 0, 0, iso639("eng", 3)}, {0x81, 0, 0, iso639("eng", 0)}, {0x81, 0, 0, iso639("deu", 0)}},
     1,
     {"eng, audio description", "eng, main", "deu, main"}},
    {"SupplementaryDescriptorOverridesTheLanguageDescriptor",
     {{0x06, 0, 0x6A, concat({iso639("eng", 0), supplementary(1, "spa")})}, {0x06, 0, 0x6A, iso639("fra", 0)}},
     1,
     {"spa, audio description", "fra, main"}},
    {"SupplementaryMainIsMain",
     {{0x06, 0, 0x6A, supplementary(0, "nld")}, {0x06, 0, 0x6A, iso639("fra", 0)}},
     0,
     {"nld, main", "fra, main"}},
    {"DvbServiceTypeCommentary",
     {{0x06, 0, 0, dvbAc3(5)}, {0x06, 0, 0, dvbAc3(0)}},
     1,
     {"language not given, commentary", "language not given, main"}},
    {"AtscBsmodThenHearingImpaired",
     {{0x81, 0, 0, atscAc3(2)},
      {0x81, 0, 0, iso639("eng", 2)},
      {0x81, 0, 0, concat({atscAc3(0), iso639("eng", 0)})}},
     2,
     {"language not given, audio description", "eng, hearing impaired", "eng, main"}},
    {"NoMainStreamRepairsTheFirst",
     {{0x81, 0, 0, iso639("eng", 3)}, {0x81, 0, 0, dvbAc3(5)}},
     0,
     {"eng, audio description", "language not given, commentary"}},
    {"LanguageOfNoLettersIsNotGiven", {{0x81, 0, 0, iso639("e\x01g", 0)}}, 0, {"language not given, main"}},
};

INSTANTIATE_TEST_SUITE_P(Pmt, StreamLabels, ::testing::ValuesIn(kLabelCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Streams, TransportOrProgramStreamWithoutAc3SaysSo) {
  const std::vector<Bytes> video = {Bytes(700, 0x11), Bytes(700, 0x22)};
  std::vector<Bytes> packets = tsTables({{0x02, 0x1FF}});
  for (const Bytes& v : video) {
    const auto pes = tsPackets(pesPacket(v, 90000, 0xE0), 0x1FF);
    packets.insert(packets.end(), pes.begin(), pes.end());
  }
  try {
    repairBytes(tsFile(packets));
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "a transport stream without AC-3 or E-AC-3 audio; nothing to repair");
  }
  EXPECT_THROW(repairBytes(psFile(video, 0x20)), IoError);  // subpictures only
}

struct PesHeaderCase {
  const char* name;
  Bytes header;  // from the start code; audio bytes follow
  std::size_t headerBytes;
};

void PrintTo(const PesHeaderCase& c, std::ostream* os) { *os << c.name; }

class PesHeaders : public ::testing::TestWithParam<PesHeaderCase> {};

// The payload starts where the header's length says, unless what it claims past the fields
// its flags announce is no stuffing: then that length was hit.
TEST_P(PesHeaders, PayloadStartsAfterTheFieldsAndTheirStuffing) {
  const PesHeaderCase& c = GetParam();
  Bytes packet = c.header;
  const Bytes audio = makeFrame(kStereo, 7);
  packet.insert(packet.end(), audio.begin(), audio.end());
  const auto h = parsePesHeader(packet.data(), packet.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->headerBytes, c.headerBytes);
  EXPECT_TRUE(h->pts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PesHeaders,
    ::testing::Values(
        PesHeaderCase{"OneStuffingByte", {0, 0, 1, 0xBD, 0x03, 0x0B, 0x81, 0x80, 6, 0x21, 0, 1, 0, 1, 0xFF}, 15},
        // A bit of the stuffing byte hit: still stuffing, not a length that was hit.
        PesHeaderCase{"StuffingByteHit", {0, 0, 1, 0xBD, 0x03, 0x0B, 0x81, 0x80, 6, 0x21, 0, 1, 0, 1, 0xFB}, 15},
        PesHeaderCase{"LengthHit", {0, 0, 1, 0xBD, 0x03, 0x0B, 0x81, 0x80, 0x45, 0x21, 0, 1, 0, 1}, 14},
        // Blu-ray AC-3: extended stream id in a PES extension after the timestamp.
        PesHeaderCase{
            "Extension", {0, 0, 1, 0xFD, 0x03, 0x0B, 0x81, 0x81, 8, 0x21, 0, 1, 0, 1, 0x01, 0x81, 0x71}, 17},
        PesHeaderCase{"ExtensionLengthHit",
                      {0, 0, 1, 0xFD, 0x03, 0x0B, 0x81, 0x81, 0x48, 0x21, 0, 1, 0, 1, 0x01, 0x81, 0x71},
                      17}),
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

// A file cut short while it is read: an error that says so, not a shorter input taken as whole.
TEST(FileInput, AFileThatShrinksWhileReadIsAnError) {
  TempDir dir;
  writeFile(dir / "in.ac3", Bytes(100000, 0x55));
  const int fd = open((dir / "in.ac3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileInput in(fd);
  Bytes buf(1000);
  EXPECT_EQ(in.readAt(99500, buf.data(), buf.size()), 500u);
  ASSERT_EQ(truncate((dir / "in.ac3").c_str(), 50000), 0);
  EXPECT_EQ(in.readAt(1000, buf.data(), buf.size()), 1000u);
  try {
    in.readAt(49500, buf.data(), buf.size());
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "INPUT changed size while it was read");
  }
  close(fd);
}

// A reader's window onto the input: whatever it asks for and however far it steps, data()
// shows the bytes of the file at fileOffset(), and as many as it asked for until the end.
struct WindowCase {
  const char* name;
  std::size_t capacity;
  std::uint64_t start;
  std::uint64_t end;  // given to the buffer; past the input's size, the input ends first
  std::size_t inputSize;
};

const WindowCase kWindowCases[] = {
    {"FromTheStart", kReadBufferBytes, 0, 1000000, 1000000},
    {"FromAnOddOffset", kReadBufferBytes, 4093, 1000000, 1000000},
    {"EndingBeforeTheInput", kReadBufferBytes, 188, 777777, 1000000},
    {"InputShorterThanSaid", kReadBufferBytes, 5, 1000000, 654321},
    {"SmallBuffer", 9000, 3, 100000, 100000},
    {"TinyInput", kReadBufferBytes, 0, 3000, 3000},
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, ShowsTheFileAtItsOffsetWhateverTheSteps) {
  const WindowCase& w = GetParam();
  Bytes file(w.inputSize);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  MemoryInput in(file.data(), file.size());
  ReadBuffer buf(in, w.start, w.end, w.capacity);
  const std::uint64_t end = std::min<std::uint64_t>(w.end, w.inputSize);
  std::mt19937 random(7);
  std::uint64_t at = w.start;
  while (at < end) {
    // Mostly a packet or two, now and then a long look ahead, as the readers ask.
    const std::size_t want = random() % 8 == 0 ? 1 + random() % (w.capacity / 4) : 1 + random() % 400;
    const std::size_t got = buf.ensure(want);
    ASSERT_EQ(buf.fileOffset(), at);
    ASSERT_EQ(got, buf.available());
    ASSERT_GE(got, std::min<std::uint64_t>(want, end - at)) << "at " << at;
    ASSERT_LE(got, end - at);
    ASSERT_TRUE(std::equal(buf.data(), buf.data() + got, file.begin() + static_cast<std::ptrdiff_t>(at)))
        << "at " << at;
    const std::size_t step = std::min<std::size_t>(got, 1 + random() % (want + 200));
    buf.skip(step);
    at += step;
  }
  EXPECT_EQ(buf.ensure(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadBuffer, Window, ::testing::ValuesIn(kWindowCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
