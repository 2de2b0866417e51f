// ffmpeg as the judge: real encodes, damaged in known ways, repaired by tolvek.exe, must decode
// with no CRC error, keep the frame count, keep untouched frames byte for byte, and decode to
// zero where silence was put (from the second 256-sample block on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>

#include "GapCases.h"
#include "Support.h"
#include "frame.h"

namespace tolvek::test {
namespace {

struct Fixture {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg output options
  unsigned rate;
  unsigned channels;
  bool eac3;
};

const Fixture kFixtures[] = {
    {"Mono48k", {"-ac", "1", "-c:a", "ac3", "-b:a", "128k"}, 48000, 1, false},
    {"Stereo44k", {"-ac", "2", "-c:a", "ac3", "-b:a", "192k"}, 44100, 2, false},
    {"Stereo32k", {"-ac", "2", "-c:a", "ac3", "-b:a", "128k"}, 32000, 2, false},
    {"TwoOne48k", {"-ac", "3", "-c:a", "ac3", "-b:a", "256k"}, 48000, 3, false},
    {"Surround48k", {"-ac", "6", "-c:a", "ac3", "-b:a", "448k"}, 48000, 6, false},
    {"Eac3Stereo48k", {"-ac", "2", "-c:a", "eac3", "-b:a", "192k"}, 48000, 2, true},
};

std::string encode(const TempDir& dir, const Fixture& f, const std::string& name) {
  const std::string path = dir / (name + (f.eac3 ? ".eac3" : ".ac3"));
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=2:sample_rate=" + std::to_string(f.rate)};
  argv.insert(argv.end(), f.encode.begin(), f.encode.end());
  argv.push_back(path);
  const RunResult r = run(argv);
  if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  return path;
}

// Byte offsets of the frames of a clean stream.
std::vector<std::size_t> frameStarts(const Bytes& s) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto h = parseHeader(s.data() + pos, s.size() - pos);
    if (!h) throw std::runtime_error("fixture is not a clean stream");
    starts.push_back(pos);
    pos += h->size;
  }
  return starts;
}

std::vector<std::string> frameHashes(const std::string& path) {
  const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-c", "copy", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

Bytes swapPairs(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// Flips a byte in the middle of frame k where it appears in a wrapped file, swapped or not.
void flipInside(Bytes& file, const Bytes& frame, bool swapped) {
  const Bytes needle = swapped ? swapPairs(Bytes(frame.begin(), frame.begin() + 64))
                               : Bytes(frame.begin(), frame.begin() + 64);
  const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  if (at == file.end()) throw std::runtime_error("frame not found in the wrapped file");
  *(at + static_cast<std::ptrdiff_t>(frame.size() / 2)) ^= 0x40;
}

struct Damage {
  const char* name;
  // Writes the damaged input from the clean stream; returns its path.
  std::function<std::string(const TempDir&, const std::string& clean, const Bytes& s,
                            const std::vector<std::size_t>& starts)>
      make;
  std::set<std::size_t> replaced;  // output frames that are concealment
  std::size_t lostAtStart = 0;
};

constexpr std::size_t kLastFrame = SIZE_MAX;

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

Bytes frameAt(const Bytes& s, const std::vector<std::size_t>& starts, std::size_t k) {
  const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(starts[k]), s.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string save(const TempDir& dir, const Bytes& b, const char* name) {
  writeFile(dir / name, b);
  return dir / name;
}

const Damage kDamages[] = {
    {"FlippedBytes",
     [](auto& dir, auto&, auto& s, auto& starts) {
       Bytes d = s;
       d[starts[10] + 300] ^= 0xFF;
       d[starts[11] + 20] ^= 0x01;
       return save(dir, d, "flipped");
     },
     {10, 11}},
    {"PacketHole",
     [](auto& dir, auto&, auto& s, auto& starts) {
       Bytes d = s;
       d.erase(d.begin() + static_cast<std::ptrdiff_t>(starts[20] + 100),
               d.begin() + static_cast<std::ptrdiff_t>(starts[20] + 288));
       return save(dir, d, "hole");
     },
     {20}},
    {"InsertedJunkWithStraySyncword",
     [](auto& dir, auto&, auto& s, auto& starts) {
       Bytes junk(60, 0x5A);
       std::copy(s.begin() + static_cast<std::ptrdiff_t>(starts[40]),
                 s.begin() + static_cast<std::ptrdiff_t>(starts[40] + 16), junk.begin() + 20);
       Bytes d = s;
       d.insert(d.begin() + static_cast<std::ptrdiff_t>(starts[30]), junk.begin(), junk.end());
       return save(dir, d, "junk");
     },
     {}},
    {"LeadingPartialFrame",
     [](auto& dir, auto&, auto& s, auto& starts) {
       return save(dir, Bytes(s.begin() + static_cast<std::ptrdiff_t>(starts[1] / 2), s.end()), "lead");
     },
     {}, 1},
    {"TruncatedTail",
     [](auto& dir, auto&, auto& s, auto& starts) {
       const std::size_t last = starts.back();
       return save(dir, Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(last + (s.size() - last) / 2)),
                   "tail");
     },
     {kLastFrame}},
    {"ByteSwapped",
     [](auto& dir, auto&, auto& s, auto& starts) {
       Bytes d = s;
       d[starts[7] + 200] ^= 0x08;
       return save(dir, swapPairs(d), "swapped");
     },
     {7}},
    {"WavByCopy",
     [](auto& dir, const std::string& clean, auto& s, auto& starts) {
       const std::string wav = dir / "wrapped.wav";
       run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clean, "-c", "copy", wav});
       Bytes w = readFile(wav);
       flipInside(w, frameAt(s, starts, 12), false);
       return save(dir, w, "damaged.wav");
     },
     {12}},
    {"Iec61937",
     [](auto& dir, const std::string& clean, auto& s, auto& starts) {
       const std::string spdif = dir / "wrapped.spdif";
       run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clean, "-c", "copy", "-f", "spdif", spdif});
       Bytes w = readFile(spdif);
       flipInside(w, frameAt(s, starts, 12), true);
       return save(dir, w, "damaged.spdif");
     },
     {12}},
};

// Judges out, repaired from a damaged copy of clean: it decodes with no CRC error, has the
// expected frames, keeps every other frame byte for byte, and is silent where it was concealed
// (for E-AC-3: repeats a neighbour there).
void judge(const TempDir& dir, const Fixture& fixture, const std::string& clean, const std::string& out,
           const std::set<std::size_t>& replaced, std::size_t lostAtStart, std::size_t expectedFrames,
           const std::string& report) {
  const RunResult decode = run({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror",
                                "-i", out, "-f", "null", "-"});
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");

  const auto original = frameHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), expectedFrames) << report;
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    if (!replaced.count(i)) {
      EXPECT_EQ(repaired[i], original[i + lostAtStart]) << "frame " << i << "\n" << report;
    } else if (fixture.eac3) {
      std::size_t before = i, after = i;
      while (replaced.count(before)) --before;
      while (replaced.count(after)) ++after;
      EXPECT_TRUE(repaired[i] == original[before] || (after < original.size() && repaired[i] == original[after]))
          << "frame " << i;
    }
  }

  if (fixture.eac3 || replaced.empty()) return;
  const std::string pcm = dir / "out.pcm";
  ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-f", "s16le", pcm}).status, 0);
  const Bytes samples = readFile(pcm);
  const std::size_t frameBytes = 1536 * fixture.channels * 2;
  ASSERT_EQ(samples.size(), repaired.size() * frameBytes);
  for (std::size_t i : replaced) {
    const auto from = samples.begin() + static_cast<std::ptrdiff_t>(i * frameBytes + 256 * fixture.channels * 2);
    const auto to = samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * frameBytes);
    EXPECT_TRUE(std::all_of(from, to, [](std::uint8_t b) { return b == 0; })) << "frame " << i;
    // and the frame before carries sound, so the zeros are the concealment's doing
    if (replaced.count(i - 1)) continue;
    const auto prev = samples.begin() + static_cast<std::ptrdiff_t>((i - 1) * frameBytes);
    EXPECT_FALSE(std::all_of(prev, prev + static_cast<std::ptrdiff_t>(frameBytes), [](std::uint8_t b) { return b == 0; }));
  }
}

class Oracle : public ::testing::TestWithParam<std::tuple<Fixture, Damage>> {};

TEST_P(Oracle, RepairedStreamPassesFfmpeg) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& [fixture, damage] = GetParam();
  TempDir dir;
  const std::string clean = encode(dir, fixture, "clean");
  const Bytes stream = readFile(clean);
  const auto starts = frameStarts(stream);
  const std::string damaged = damage.make(dir, clean, stream, starts);
  const std::string out = dir / "out.fixed.ac3";

  const RunResult repair = run({tolvekExe(), damaged, out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  std::set<std::size_t> replaced;
  for (std::size_t i : damage.replaced) replaced.insert(i == kLastFrame ? starts.size() - 1 : i);
  judge(dir, fixture, clean, out, replaced, damage.lostAtStart, starts.size() - damage.lostAtStart, repair.out);
}

INSTANTIATE_TEST_SUITE_P(Encodes, Oracle,
                         ::testing::Combine(::testing::ValuesIn(kFixtures), ::testing::ValuesIn(kDamages)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

const Fixture kGapFixtures[] = {
    {"Stereo48k", {"-ac", "2", "-c:a", "ac3", "-b:a", "192k"}, 48000, 2, false},
    {"Stereo44k", {"-ac", "2", "-c:a", "ac3", "-b:a", "192k"}, 44100, 2, false},
    {"Surround48k", {"-ac", "6", "-c:a", "ac3", "-b:a", "448k"}, 48000, 6, false},
    {"Eac3Stereo48k", {"-ac", "2", "-c:a", "eac3", "-b:a", "192k"}, 48000, 2, true},
};

class GapOracle : public ::testing::TestWithParam<std::tuple<Fixture, GapCase>> {};

// Each kind of damage at several sizes, on real encodes: the repaired stream has every frame
// of the clean one, in place, concealed exactly where bytes were lost or overwritten.
TEST_P(GapOracle, EveryFrameKeepsItsPlace) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& [fixture, gap] = GetParam();
  TempDir dir;
  const std::string clean = encode(dir, fixture, "clean");
  const Bytes stream = readFile(clean);
  const auto starts = frameStarts(stream);
  writeFile(dir / "damaged.ac3", applyGap(gap, stream, starts));
  const std::string out = dir / "out.ac3";
  const RunResult repair = run({tolvekExe(), dir / "damaged.ac3", out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  judge(dir, fixture, clean, out, damagedFrames(gap, stream, starts), 0, starts.size(), repair.out);
}

// Every case on every fixture, but E-AC-3 only where it can tell.
std::vector<std::tuple<Fixture, GapCase>> gapRows() {
  std::vector<std::tuple<Fixture, GapCase>> rows;
  for (const Fixture& f : kGapFixtures)
    for (const GapCase& c : kGapCases)
      if (!f.eac3 || c.eac3Too) rows.emplace_back(f, c);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, GapOracle, ::testing::ValuesIn(gapRows()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

// A broadcast switching from mono to 5.1: both parts kept, each concealed with its own layout.
TEST(OracleLayoutSwitch, ConcatenatedEncodesRepairAcrossTheSwitch) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const Bytes mono = readFile(encode(dir, kFixtures[0], "a"));
  const Bytes surround = readFile(encode(dir, kFixtures[4], "b"));
  const auto a = frameStarts(mono);
  Bytes joined = mono;
  joined.insert(joined.end(), surround.begin(), surround.end());
  joined[a[a.size() - 1] + 100] ^= 0x20;             // the last frame before the switch
  joined[mono.size() + frameStarts(surround)[3] + 100] ^= 0x20;  // a 5.1 frame
  writeFile(dir / "joined.ac3", joined);
  const RunResult repair = run({tolvekExe(), dir / "joined.ac3", dir / "out.ac3"});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("stream changes from AC-3 mono 48 kHz 128 kb/s to AC-3 5.1 48 kHz 448 kb/s; kept"),
            std::string::npos)
      << repair.out;
  const RunResult decode = run({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror", "-i",
                                dir / "out.ac3", "-f", "null", "-"});
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");
  const Bytes out = readFile(dir / "out.ac3");
  const auto starts = frameStarts(out);
  EXPECT_EQ(starts.size(), a.size() + frameStarts(surround).size());
  const auto monoHeader = parseHeader(out.data() + starts[a.size() - 1], 8);
  const auto surroundHeader = parseHeader(out.data() + starts[a.size() + 3], 8);
  EXPECT_EQ(monoHeader->acmod, 1);
  EXPECT_EQ(surroundHeader->acmod, 7);
}

}  // namespace
}  // namespace tolvek::test
