// ffmpeg as the judge: real encodes, damaged in known ways, repaired by tolvek.exe, must decode
// with no CRC error, keep the frame count, keep untouched frames byte for byte, and decode to
// zero where silence was put (from the second 256-sample block on).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "BlockFrames.h"
#include "GapCases.h"
#include "Mux.h"
#include "Support.h"
#include "audioblocks.h"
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
    {"Eac3Surround48k", {"-ac", "6", "-c:a", "eac3", "-b:a", "448k"}, 48000, 6, true},
};

// Where the clean encodes are kept: the folder the oracle's set-up emptied for this run, shared
// by every test; or, for a test binary run by hand, a folder of this process's own.
std::string cacheFolder() {
  if (const char* cache = std::getenv("TOLVEK_ORACLE_CACHE")) return cache;
  static const TempDir own;
  return own.path();
}

// Writes a file of the cache under a name of its own first: tests running side by side may make
// the same one, and none may read it half written.
template <typename Make>
std::string cached(const std::string& name, Make make) {
  const std::string path = cacheFolder() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string partial = cacheFolder() + "/" + std::to_string(getpid()) + "." + name;
  make(partial);
  std::filesystem::rename(partial, path);
  return path;
}

// The clean encode of f, made once and kept under a name that holds its parameters.
std::string encode(const Fixture& f, int seconds = 2) {
  const std::string source =
      "sine=frequency=440:duration=" + std::to_string(seconds) + ":sample_rate=" + std::to_string(f.rate);
  std::string name = source;
  for (const std::string& option : f.encode) name += "_" + option;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
  return cached(name + (f.eac3 ? ".eac3" : ".ac3"), [&](const std::string& path) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    argv.insert(argv.end(), f.encode.begin(), f.encode.end());
    argv.push_back(path);
    const RunResult r = run(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  });
}

// Byte offsets of the frames of a clean stream.
std::vector<std::size_t> frameStarts(const Bytes& s) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  for (const Bytes& frame : splitFrames(s)) {
    if (!parseHeader(frame.data(), frame.size())) throw std::runtime_error("fixture is not a clean stream");
    starts.push_back(pos);
    pos += frame.size();
  }
  return starts;
}

std::vector<std::string> parseHashes(const std::string& framemd5) {
  std::vector<std::string> hashes;
  std::istringstream lines(framemd5);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

std::vector<std::string> frameHashes(const std::string& path) {
  return parseHashes(
      run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-c", "copy", "-f", "framemd5", "-"}).out);
}

// The hashes of a clean encode, taken once beside it in the cache.
std::vector<std::string> cleanHashes(const std::string& clean) {
  const std::string name = std::filesystem::path(clean).filename().string() + ".framemd5";
  const std::string path = cached(name, [&](const std::string& partial) {
    const RunResult r =
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", clean, "-c", "copy", "-f", "framemd5", partial});
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  });
  const Bytes text = readFile(path);
  return parseHashes(std::string(text.begin(), text.end()));
}

Bytes swapPairs(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// Flips a byte in the middle of frame k where it appears in a wrapped file, swapped or not.
void flipInside(Bytes& file, const Bytes& frame, bool swapped) {
  const Bytes needle =
      swapped ? swapPairs(Bytes(frame.begin(), frame.begin() + 64)) : Bytes(frame.begin(), frame.begin() + 64);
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

// Whether frame i of decoded 16-bit samples is silent from block `from` on (1 for a silent
// frame: its first block overlaps the frame before).
bool silentFromBlock(const Bytes& samples, std::size_t i, unsigned channels, unsigned block = 1) {
  const std::size_t frameBytes = 1536 * channels * 2;
  const auto from = samples.begin() + static_cast<std::ptrdiff_t>(i * frameBytes + block * 256 * channels * 2);
  const auto to = samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * frameBytes);
  return std::all_of(from, to, [](std::uint8_t b) { return b == 0; });
}

// The stream's frames, to compare a concealed frame with the clean one.
struct Frames {
  Bytes bytes;
  std::vector<std::size_t> starts;
  explicit Frames(const std::string& path) : bytes(readFile(path)), starts(frameStarts(bytes)) {}
  const std::uint8_t* at(std::size_t i) const { return bytes.data() + starts[i]; }
  std::size_t size(std::size_t i) const {
    return (i + 1 < starts.size() ? starts[i + 1] : bytes.size()) - starts[i];
  }
};

// How many audio blocks frame i of out kept of frame k of clean, where the damage left those
// intact: out's frame is then clean's first blocks bit for bit, silent blocks after them. 0 for
// any other frame.
// The first block of frame i of out from which a concealment left it silent: 1 for a silent
// frame (block 0 carries the frame before's overlap), one after the first silenced block for a
// frame rebuilt from the blocks the damage spared (frame k of clean), none (7) for one that kept
// the blocks after a loss.
unsigned silentFrom(const Frames& out, std::size_t i, const Frames& clean, std::size_t k) {
  const std::size_t size = out.size(i);
  if (k >= clean.starts.size() || clean.size(k) != size) return 1;
  const Rebuild r = rebuildOf(out.at(i), clean.at(k), size);
  if (r.silencedMantissas && r.kept + 1 == kAc3Blocks) return kAc3Blocks + 1;
  return r.kept + (r.silencedMantissas ? 2 : 1);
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
    // 0x08 in the size code doubles some rates' frames: the claim runs over the next frame.
    {"FrameSizeCodeFlipped",
     [](auto& dir, auto&, auto& s, auto& starts) {
       Bytes d = s;
       d[starts[15] + 4] ^= 0x08;
       return save(dir, d, "sizecode");
     },
     {15}},
    // The same with the frame the claim runs over damaged too: two frames, not one.
    {"FrameSizeCodeFlippedOverADamagedFrame",
     [](auto& dir, auto&, auto& s, auto& starts) {
       Bytes d = s;
       d[starts[15] + 4] ^= 0x08;
       d[starts[16] + 100] ^= 0x01;
       return save(dir, d, "sizecode2");
     },
     {15, 16}},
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
     {},
     1},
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
// (with repeats: a neighbour's copy there).
void judge(const TempDir& dir, const Fixture& fixture, const std::string& clean, const std::string& out,
           const std::set<std::size_t>& replaced, std::size_t lostAtStart, std::size_t expectedFrames,
           const std::string& report, bool repeats = false) {
  // One decode checks the CRCs and, where silence is judged, gives the samples.
  const bool judgeSilence = !repeats && !replaced.empty();
  const std::string pcm = dir / "out.pcm";
  std::vector<std::string> decodeArgs = {"ffmpeg",   "-nostdin", "-v", "error", "-y", "-err_detect",
                                         "crccheck", "-xerror",  "-i", out,     "-f"};
  decodeArgs.insert(decodeArgs.end(), {judgeSilence ? "s16le" : "null", judgeSilence ? pcm : "-"});
  const RunResult decode = run(decodeArgs);
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");

  const auto original = cleanHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), expectedFrames) << report;
  // A concealed frame that kept blocks, whatever the mode, is silent after the first block it
  // silenced.
  const Frames outFrames(out);
  const Frames cleanFrames(clean);
  std::map<std::size_t, unsigned> silentFromBlocks;
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    if (!replaced.count(i)) {
      EXPECT_EQ(repaired[i], original[i + lostAtStart]) << "frame " << i << "\n" << report;
      continue;
    }
    silentFromBlocks[i] = silentFrom(outFrames, i, cleanFrames, i + lostAtStart);
    if (repeats && silentFromBlocks[i] == 1) {
      std::size_t before = i, after = i;
      while (replaced.count(before)) --before;
      while (replaced.count(after)) ++after;
      EXPECT_TRUE(repaired[i] == original[before] || (after < original.size() && repaired[i] == original[after]))
          << "frame " << i;
    }
  }

  if (!judgeSilence) return;
  ASSERT_EQ(decode.status, 0);
  const Bytes samples = readFile(pcm);
  const std::size_t frameBytes = 1536 * fixture.channels * 2;
  ASSERT_EQ(samples.size(), repaired.size() * frameBytes);
  for (std::size_t i : replaced) {
    if (silentFromBlocks[i] <= kAc3Blocks) {
      EXPECT_TRUE(silentFromBlock(samples, i, fixture.channels, silentFromBlocks[i])) << "frame " << i;
    }
    // and the frame before carries sound, so the zeros are the concealment's doing
    if (replaced.count(i - 1)) continue;
    const auto prev = samples.begin() + static_cast<std::ptrdiff_t>((i - 1) * frameBytes);
    EXPECT_FALSE(
        std::all_of(prev, prev + static_cast<std::ptrdiff_t>(frameBytes), [](std::uint8_t b) { return b == 0; }));
  }
}

class Oracle : public ::testing::TestWithParam<std::tuple<Fixture, Damage>> {};

TEST_P(Oracle, RepairedStreamPassesFfmpeg) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& [fixture, damage] = GetParam();
  TempDir dir;
  const std::string clean = encode(fixture);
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
  const std::string clean = encode(fixture);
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

INSTANTIATE_TEST_SUITE_P(Table, GapOracle, ::testing::ValuesIn(gapRows()), [](const auto& param) {
  return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
});

// Captures: the clean encode muxed by ffmpeg, alone or beside a video stream, damaged unit by
// unit (transport packets, DVD packs) as reception and disc reading damage them, and repaired
// straight from the capture. Every frame keeps its place; what differs from the clean encode
// is concealment, and only where damage hit.
struct Capture {
  const char* name;
  bool video;
  std::vector<std::string> mux;  // ffmpeg output options
  std::size_t unit;              // bytes a packet or pack, as muxed
  bool parity;                   // 16 parity bytes are added after each packet
  bool tables = true;            // false: the PAT and PMT are taken out
};

const Capture kCaptures[] = {
    {"Ts", false, {"-f", "mpegts"}, 188, false},
    {"TsWithVideo", true, {"-f", "mpegts"}, 188, false},
    {"M2ts", true, {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}, 192, false},
    {"Ts204", true, {"-f", "mpegts"}, 188, true},
    {"Vob", true, {"-f", "vob"}, 2048, false},
    {"TsWithoutTables", true, {"-f", "mpegts"}, 188, false, false},
};

// The picture lasts seconds; the audio starts audioLate seconds after it (negative: before).
std::string muxCapture(const TempDir& dir, const Capture& c, const std::string& clean, int seconds = 10,
                       const std::string& audioLate = "0") {
  const bool early = audioLate[0] == '-';
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (c.video) {
    if (early) argv.insert(argv.end(), {"-itsoffset", audioLate.substr(1)});
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=" + std::to_string(seconds)});
  }
  // Even an offset of 0 starts the audio with the picture, where ffmpeg would start it 40 ms before.
  if (!early) argv.insert(argv.end(), {"-itsoffset", audioLate});
  argv.insert(argv.end(), {"-i", clean, "-c:a", "copy"});
  if (c.video) argv.insert(argv.end(), {"-c:v", "mpeg2video", "-q:v", "20"});
  argv.insert(argv.end(), c.mux.begin(), c.mux.end());
  argv.push_back(dir / "capture");
  const RunResult r = run(argv);
  if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  Bytes cap = readFile(dir / "capture");
  if (!c.tables) {
    // ffmpeg's PAT on PID 0 and PMT on PID 0x1000.
    Bytes without;
    for (std::size_t at = 0; at + 188 <= cap.size(); at += 188) {
      const unsigned pid = ((cap[at + 1] & 0x1Fu) << 8) | cap[at + 2];
      if (pid != 0 && pid != 0x1000)
        without.insert(without.end(), cap.begin() + static_cast<std::ptrdiff_t>(at),
                       cap.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
    writeFile(dir / "capture", without);
  }
  if (!c.parity) return dir / "capture";
  Bytes withParity;
  for (std::size_t at = 0; at + c.unit <= cap.size(); at += c.unit) {
    withParity.insert(withParity.end(), cap.begin() + static_cast<std::ptrdiff_t>(at),
                      cap.begin() + static_cast<std::ptrdiff_t>(at + c.unit));
    for (std::size_t i = 0; i < 16; ++i) withParity.push_back(static_cast<std::uint8_t>(at * 7 + i * 13));
  }
  writeFile(dir / "capture", withParity);
  return dir / "capture";
}

std::size_t unitBytes(const Capture& c) { return c.unit + (c.parity ? 16 : 0); }

// For each byte of the audio stream in a clean capture, the unit (packet or pack) it sits in:
// of the first audio stream, or in a transport stream of the given PID.
std::vector<std::size_t> audioUnits(const Bytes& cap, const Capture& c, int audioPid = -1) {
  std::vector<std::size_t> units;
  const std::size_t size = unitBytes(c);
  if (c.unit == 2048) {
    for (std::size_t u = 0; (u + 1) * size <= cap.size(); ++u) {
      const std::uint8_t* pack = &cap[u * size];
      std::size_t at = 14 + (pack[13] & 7);
      while (at + 6 <= size && pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1) {
        const std::size_t len = 6 + ((pack[at + 4] << 8) | pack[at + 5]);
        if (pack[at + 3] == 0xBD && pack[at + 9 + pack[at + 8]] == 0x80) {
          const std::size_t from = at + 9 + pack[at + 8] + 4;
          units.insert(units.end(), std::min(len, size - at) - (from - at), u);
        }
        at += len;
      }
    }
    return units;
  }
  for (std::size_t u = 0; (u + 1) * size <= cap.size(); ++u) {
    const std::uint8_t* p = &cap[u * size + (c.unit == 192 ? 4 : 0)];
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    std::size_t at = (p[3] & 0x20) ? 5 + p[4] : 4;
    if (!(p[3] & 0x10) || at >= 188) continue;
    if (p[1] & 0x40) {
      const bool audio = p[at + 3] == 0xBD || p[at + 3] == 0xFD || (p[at + 3] >= 0xC0 && p[at + 3] <= 0xDF);
      if (audioPid < 0 && audio) audioPid = pid;
      if (pid == audioPid) at += 9 + p[at + 8];
    }
    if (pid == audioPid) units.insert(units.end(), 188 - at, u);
  }
  return units;
}

// The frames (starting at starts in the clean stream) that had a byte in a damaged unit, units
// giving each clean byte's unit.
std::set<std::size_t> framesHit(const std::vector<std::size_t>& starts, const std::vector<std::size_t>& units,
                                const std::set<std::size_t>& hitUnits) {
  std::set<std::size_t> hit;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : units.size();
    for (std::size_t i = starts[k]; i < end; ++i) {
      if (hitUnits.count(units[i])) hit.insert(k);
    }
  }
  return hit;
}

// The frames the repair changed; each must be one that damage hit.
std::set<std::size_t> framesReplaced(const std::vector<std::string>& original,
                                     const std::vector<std::string>& repaired, const std::set<std::size_t>& hit,
                                     const std::string& report) {
  std::set<std::size_t> replaced;
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    if (repaired[i] == original[i]) continue;
    replaced.insert(i);
    EXPECT_TRUE(hit.count(i)) << "frame " << i << " concealed, but no damage hit it\n" << report;
  }
  return replaced;
}

struct CaptureDamage {
  const char* name;
  // Damages the units of a capture, away from its first and last tenth; records the ones hit.
  std::function<Bytes(const Bytes& cap, std::size_t unit, std::set<std::size_t>& hit)> apply;
};

void PrintTo(const CaptureDamage& d, std::ostream* os) { *os << d.name; }

template <typename Fn>
Bytes perUnit(const Bytes& cap, std::size_t unit, std::set<std::size_t>& hit, Fn fn) {
  Bytes out;
  const std::size_t units = cap.size() / unit;
  for (std::size_t u = 0; u < units; ++u) {
    Bytes b(cap.begin() + static_cast<std::ptrdiff_t>(u * unit),
            cap.begin() + static_cast<std::ptrdiff_t>((u + 1) * unit));
    const bool inside = u > units / 10 && u < units - units / 10;
    if (inside && fn(u, units, b)) hit.insert(u);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

const CaptureDamage kCaptureDamages[] = {
    {"DroppedPackets",
     [](auto& cap, std::size_t unit, auto& hit) {
       std::mt19937 rng(7);
       return perUnit(cap, unit, hit, [&](std::size_t, std::size_t, Bytes& b) {
         if (rng() % 100 != 0) return false;
         b.clear();
         return true;
       });
     }},
    {"Bursts",
     [](auto& cap, std::size_t unit, auto& hit) {
       // A DVD loses a few packs where a broadcast loses tens of packets.
       const std::size_t scale = unit > 1000 ? 10 : 1;
       return perUnit(cap, unit, hit, [&](std::size_t u, std::size_t units, Bytes& b) {
         const bool first = u >= units * 35 / 100 && u < units * 35 / 100 + 40 / scale;
         const bool second = u >= units * 65 / 100 && u < units * 65 / 100 + 150 / scale;
         if (!first && !second) return false;
         b.clear();
         return true;
       });
     }},
    {"BitErrors",
     [](auto& cap, std::size_t unit, auto& hit) {
       std::mt19937 rng(11);
       return perUnit(cap, unit, hit, [&](std::size_t, std::size_t, Bytes& b) {
         bool flipped = false;
         for (std::size_t bit = 0; bit < b.size() * 8; ++bit) {
           if (rng() % 10000 != 0) continue;
           b[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
           flipped = true;
         }
         return flipped;
       });
     }},
};

const Fixture kCaptureFixtures[] = {
    {"Stereo48k", {"-ac", "2", "-c:a", "ac3", "-b:a", "192k"}, 48000, 2, false},
    {"Surround48k", {"-ac", "6", "-c:a", "ac3", "-b:a", "448k"}, 48000, 6, false},
    {"Eac3Stereo48k", {"-ac", "2", "-c:a", "eac3", "-b:a", "192k"}, 48000, 2, true},
    {"Stereo44k", {"-ac", "2", "-c:a", "ac3", "-b:a", "192k"}, 44100, 2, false},
    {"Eac3Stereo44k", {"-ac", "2", "-c:a", "eac3", "-b:a", "192k"}, 44100, 2, true},
};

struct CaptureRow {
  Fixture fixture;
  Capture capture;
  const char* conceal;
};

void PrintTo(const CaptureRow& r, std::ostream* os) { *os << r.fixture.name << "_" << r.capture.name; }

class CaptureOracle : public ::testing::TestWithParam<std::tuple<CaptureRow, CaptureDamage>> {};

TEST_P(CaptureOracle, EveryFrameKeepsItsPlace) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& [row, damage] = GetParam();
  TempDir dir;
  const std::string clean = encode(row.fixture, 10);
  const auto starts = frameStarts(readFile(clean));
  const Bytes cap = readFile(muxCapture(dir, row.capture, clean));
  std::set<std::size_t> hitUnits;
  writeFile(dir / "damaged", damage.apply(cap, unitBytes(row.capture), hitUnits));
  const std::string out = dir / "out.ac3";
  const RunResult repair = run({tolvekExe(), std::string("--conceal=") + row.conceal, dir / "damaged", out});
  ASSERT_EQ(repair.status, 0) << repair.err;

  // The frames that had a byte in a damaged unit.
  const auto units = audioUnits(cap, row.capture);
  ASSERT_EQ(units.size(), readFile(clean).size());
  const std::set<std::size_t> hitFrames = framesHit(starts, units, hitUnits);
  const auto original = cleanHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), original.size()) << repair.out;
  const std::set<std::size_t> replaced = framesReplaced(original, repaired, hitFrames, repair.out);
  EXPECT_FALSE(replaced.empty());
  judge(dir, row.fixture, clean, out, replaced, 0, original.size(), repair.out,
        std::string(row.conceal) == "repeat");
}

const CaptureRow kCaptureRows[] = {
    {kCaptureFixtures[0], kCaptures[0], "silence"}, {kCaptureFixtures[0], kCaptures[1], "silence"},
    {kCaptureFixtures[0], kCaptures[2], "silence"}, {kCaptureFixtures[0], kCaptures[3], "silence"},
    {kCaptureFixtures[0], kCaptures[4], "silence"}, {kCaptureFixtures[1], kCaptures[1], "silence"},
    {kCaptureFixtures[2], kCaptures[1], "silence"}, {kCaptureFixtures[1], kCaptures[4], "repeat"},
    {kCaptureFixtures[3], kCaptures[0], "silence"}, {kCaptureFixtures[3], kCaptures[1], "silence"},
    {kCaptureFixtures[4], kCaptures[1], "silence"}, {kCaptureFixtures[0], kCaptures[5], "silence"},
    {kCaptureFixtures[4], kCaptures[5], "silence"}, {kCaptureFixtures[3], kCaptures[5], "silence"},
};

INSTANTIATE_TEST_SUITE_P(Captures, CaptureOracle,
                         ::testing::Combine(::testing::ValuesIn(kCaptureRows),
                                            ::testing::ValuesIn(kCaptureDamages)),
                         [](const auto& param) {
                           const CaptureRow& r = std::get<0>(param.param);
                           return std::string(r.fixture.name) + "_" + r.capture.name + "_" + r.conceal + "_" +
                                  std::get<1>(param.param).name;
                         });

// What a download allocated in advance or a rip's padding leaves before a capture's first
// packet: the audio comes out whole, the clean encode byte for byte, and as ffmpeg copies it
// out of the same file where ffmpeg finds the capture behind the junk.
struct LeadingJunk {
  const char* name;
  Capture capture;
  std::size_t bytes;
  bool zeros;  // else bytes of anything
  bool ffmpegFindsIt;
};

void PrintTo(const LeadingJunk& j, std::ostream* os) { *os << j.name; }

class LeadingJunkOracle : public ::testing::TestWithParam<LeadingJunk> {};

TEST_P(LeadingJunkOracle, TheAudioComesOutWhole) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const LeadingJunk& j = GetParam();
  TempDir dir;
  const std::string clean = encode(kCaptureFixtures[0], 10);
  const Bytes cap = readFile(muxCapture(dir, j.capture, clean));
  Bytes junked(j.bytes);
  std::mt19937 rng(17);
  if (!j.zeros) std::generate(junked.begin(), junked.end(), [&] { return static_cast<std::uint8_t>(rng()); });
  junked.insert(junked.end(), cap.begin(), cap.end());
  writeFile(dir / "junked", junked);
  const RunResult repair = run({tolvekExe(), dir / "junked", dir / "out.ac3"});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(repair.out.rfind("No damage found", 0), 0u) << repair.out;
  EXPECT_EQ(readFile(dir / "out.ac3"), readFile(clean));
  if (!j.ffmpegFindsIt) return;
  const RunResult copy = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir / "junked", "-map", "0:a", "-c",
                              "copy", "-f", "ac3", dir / "copy.ac3"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(readFile(dir / "out.ac3"), readFile(dir / "copy.ac3"));
}

INSTANTIATE_TEST_SUITE_P(Captures, LeadingJunkOracle,
                         ::testing::Values(LeadingJunk{"VobAfterZeros", kCaptures[4], 256u << 10, true, true},
                                           LeadingJunk{"TsAfterJunk", kCaptures[1], 70000, false, false},
                                           LeadingJunk{"M2tsAfterJunk", kCaptures[2], 1u << 20, false, false},
                                           LeadingJunk{"Ts204AfterZeros", kCaptures[3], 1u << 20, true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A broadcast switching from mono to 5.1: both parts kept, each concealed with its own layout.
// A muxer that cuts the stream into PES packets of a fixed size, across the frames, each
// stamped with its first frame's time, and every packet that starts inside a frame given bytes
// like a frame header there (the frame's CRCs made right again, so that it is the clean frame
// ffmpeg's parser compares with): with a packet lost in a hundred, every frame keeps its
// place, as ffmpeg's hash of each tells. The bytes put in make nonsense of the frame's audio,
// so no decode judges the concealment here; the other capture rows do.
class FalseSyncwordOracle : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FalseSyncwordOracle, EveryFrameKeepsItsPlace) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::size_t payloadBytes = GetParam();
  TempDir dir;
  const Bytes encoded = readFile(encode(kCaptureFixtures[0], 10));
  const auto starts = frameStarts(encoded);
  std::vector<Bytes> F;
  for (std::size_t k = 0; k < starts.size(); ++k) F.push_back(frameAt(encoded, starts, k));
  for (std::size_t at = payloadBytes; at < encoded.size(); at += payloadBytes) {
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    const std::size_t in = at - starts[k] + 10;
    if (at == starts[k] || in + 8 > F[k].size()) continue;
    std::copy(F[k].begin(), F[k].begin() + 8, F[k].begin() + static_cast<std::ptrdiff_t>(in));
    sealAc3Frame(F[k].data(), F[k].size());
  }
  const std::string clean = cached("falsesync-" + std::to_string(payloadBytes) + ".ac3",
                                   [&](const std::string& path) { writeFile(path, concat(F)); });
  std::vector<Bytes> packets = tsTables({{0x81, 0x100}});
  for (const auto& pes : tsPesAcrossFrames(F, payloadBytes)) packets.insert(packets.end(), pes.begin(), pes.end());
  const Bytes cap = tsFile(packets);
  std::set<std::size_t> hitUnits;
  std::mt19937 rng(7);
  writeFile(dir / "damaged", perUnit(cap, 188, hitUnits, [&](std::size_t, std::size_t, Bytes& b) {
              if (rng() % 100 != 0) return false;
              b.clear();
              return true;
            }));
  const std::string out = dir / "out.ac3";
  const RunResult repair = run({tolvekExe(), dir / "damaged", out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  const auto units = audioUnits(cap, kCaptures[0]);
  ASSERT_EQ(units.size(), encoded.size());
  const auto original = cleanHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), original.size()) << repair.out;
  const std::set<std::size_t> replaced =
      framesReplaced(original, repaired, framesHit(starts, units, hitUnits), repair.out);
  EXPECT_FALSE(replaced.empty());
}

// PES packets of a frame and two thirds, and of a frame and a fifth.
INSTANTIATE_TEST_SUITE_P(Captures, FalseSyncwordOracle, ::testing::Values(1409u, 916u),
                         [](const auto& param) { return "PesOf" + std::to_string(param.param) + "Bytes"; });

TEST(OracleLayoutSwitch, ConcatenatedEncodesRepairAcrossTheSwitch) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const Bytes mono = readFile(encode(kFixtures[0]));
  const Bytes surround = readFile(encode(kFixtures[4]));
  const auto a = frameStarts(mono);
  Bytes joined = mono;
  joined.insert(joined.end(), surround.begin(), surround.end());
  joined[a[a.size() - 1] + 100] ^= 0x20;                         // the last frame before the switch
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

// Ad breaks: the AC-3 under one PID switches layout and bit rate at a frame boundary and back,
// or bit rate alone, with no discontinuity flag, muxed by ffmpeg beside a picture. Nothing is
// lost: every frame comes out as it went in, no jump is reported and nothing is concealed;
// each change is reported once. With packets lost on top, every frame still keeps its place.
struct AdBreak {
  const char* name;
  std::vector<std::pair<const char*, const char*>> parts;  // channels and bit rate, in turn
  std::size_t changes;
};

void PrintTo(const AdBreak& a, std::ostream* os) { *os << a.name; }

const AdBreak kAdBreaks[] = {
    {"LayoutAndBitRate", {{"6", "448k"}, {"2", "192k"}, {"6", "384k"}}, 2},
    {"BitRateAlone", {{"6", "448k"}, {"6", "384k"}, {"6", "448k"}}, 2},
};

// Packets lost at random; or the one that holds the end of the second frame after the first
// change and the start of the third, when the stream has the new size; or the audio's packets
// from three frames and a half before the first change to as many after it; or every
// packet of every stream for about a second and a half across it (a dropout).
enum class AdBreakDamage { None, DroppedPackets, LostAfterChange, LostAcrossChange, DropoutAcrossChange };

const char* adBreakDamageName(AdBreakDamage d) {
  switch (d) {
    case AdBreakDamage::None:
      return "Clean";
    case AdBreakDamage::DroppedPackets:
      return "DroppedPackets";
    case AdBreakDamage::LostAfterChange:
      return "LostAfterChange";
    case AdBreakDamage::LostAcrossChange:
      return "LostAcrossChange";
    case AdBreakDamage::DropoutAcrossChange:
      return "DropoutAcrossChange";
  }
  return "";
}

void PrintTo(AdBreakDamage d, std::ostream* os) { *os << adBreakDamageName(d); }

class AdBreakOracle : public ::testing::TestWithParam<std::tuple<AdBreak, AdBreakDamage>> {};

TEST_P(AdBreakOracle, EveryFrameKeepsItsPlace) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& [adBreak, damage] = GetParam();
  const bool damaged = damage != AdBreakDamage::None;
  TempDir dir;
  Bytes joined;
  std::size_t secondAfterChange = 0;  // the last byte of the second frame after the first change
  std::size_t change = 0;             // the first byte of the first frame after it
  std::size_t acrossFrom = 0;         // three frames and a half before the first change
  std::size_t acrossTo = 0;           // and after it
  for (std::size_t i = 0; i < adBreak.parts.size(); ++i) {
    const std::string part = dir / ("part" + std::to_string(i) + ".ac3");
    const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(300 + 100 * i) + ":duration=4:sample_rate=48000",
                             "-ac", adBreak.parts[i].first, "-c:a", "ac3", "-b:a", adBreak.parts[i].second, part});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes b = readFile(part);
    if (i == 1) {
      const std::size_t newSize = parseHeader(b.data(), b.size())->size;
      const std::size_t oldSize = parseHeader(joined.data(), joined.size())->size;
      change = joined.size();
      secondAfterChange = joined.size() + 2 * newSize - 1;
      acrossFrom = joined.size() - oldSize * 7 / 2;
      acrossTo = joined.size() + newSize * 7 / 2;
    }
    joined.insert(joined.end(), b.begin(), b.end());
  }
  const std::string clean = dir / "joined.ac3";
  writeFile(clean, joined);
  const Capture& capture = kCaptures[1];
  const Bytes cap = readFile(muxCapture(dir, capture, clean));
  const auto units = audioUnits(cap, capture);
  ASSERT_EQ(units.size(), joined.size());
  std::set<std::size_t> hitUnits;
  const std::set<std::size_t> audioPackets(units.begin(), units.end());
  // About a second and a half of the twelve seconds' packets.
  const std::size_t dropoutPackets = cap.size() / 188 / 8;
  std::mt19937 rng(3);
  writeFile(dir / "damaged", perUnit(cap, 188, hitUnits, [&](std::size_t u, std::size_t, Bytes& b) {
              bool lose = false;
              switch (damage) {
                case AdBreakDamage::None:
                  break;
                case AdBreakDamage::DroppedPackets:
                  lose = rng() % 100 == 0;
                  break;
                case AdBreakDamage::LostAfterChange:
                  lose = u == units[secondAfterChange];
                  break;
                case AdBreakDamage::LostAcrossChange:
                  lose = u >= units[acrossFrom] && u <= units[acrossTo] && audioPackets.count(u);
                  break;
                case AdBreakDamage::DropoutAcrossChange:
                  lose = u + dropoutPackets / 2 >= units[change] && u <= units[change] + dropoutPackets / 2;
                  break;
              }
              if (lose) b.clear();
              return lose;
            }));
  const std::string out = dir / "out.ac3";
  const RunResult repair = run({tolvekExe(), dir / "damaged", out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  std::size_t changes = 0;
  for (std::size_t at = 0; (at = repair.out.find("stream changes from", at)) != std::string::npos; ++at) ++changes;
  EXPECT_EQ(changes, adBreak.changes) << repair.out;
  EXPECT_EQ(repair.out.find("timestamps jump"), std::string::npos) << repair.out;

  const auto starts = frameStarts(joined);
  const std::set<std::size_t> hitFrames = framesHit(starts, units, hitUnits);
  const auto original = frameHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), original.size()) << repair.out;
  const std::set<std::size_t> replaced = framesReplaced(original, repaired, hitFrames, repair.out);
  // The one frame LostAfterChange hits may come out as it was sent: its lost bytes can be
  // mantissas of a tone that were all zero codes, which silencing them writes again.
  if (damage == AdBreakDamage::DroppedPackets) {
    EXPECT_FALSE(replaced.empty()) << repair.out;
  }
  if (damage == AdBreakDamage::LostAfterChange) {
    EXPECT_NE(repair.out.find("lost in reception"), std::string::npos) << repair.out;
  }
  if (!damaged) {
    EXPECT_TRUE(replaced.empty()) << repair.out;
    EXPECT_NE(repair.out.find("concealed: 0 silent, 0 repeated, 0 dropped"), std::string::npos) << repair.out;
  }
  const RunResult decode = run(
      {"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");
}

INSTANTIATE_TEST_SUITE_P(Captures, AdBreakOracle,
                         ::testing::Combine(::testing::ValuesIn(kAdBreaks),
                                            ::testing::Values(AdBreakDamage::None, AdBreakDamage::DroppedPackets,
                                                              AdBreakDamage::LostAfterChange,
                                                              AdBreakDamage::LostAcrossChange,
                                                              AdBreakDamage::DropoutAcrossChange)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  adBreakDamageName(std::get<1>(param.param));
                         });

// E-AC-3 that changes layout within the stretch the scanner reads ahead of the start (a MiB,
// some 20 s at 384 kb/s), muxed by ffmpeg 0.32 s before its picture: the ten frames before the
// picture are left out whichever size comes later, and every frame after them keeps its place.
struct StartBeforeChange {
  const char* name;
  std::vector<std::tuple<const char*, const char*, int>> parts;  // channels, bit rate, seconds
};

void PrintTo(const StartBeforeChange& c, std::ostream* os) { *os << c.name; }

class StartBeforeChangeOracle : public ::testing::TestWithParam<StartBeforeChange> {};

TEST_P(StartBeforeChangeOracle, TheFramesBeforeThePictureAreLeftOutByTheirOwnSize) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const StartBeforeChange& c = GetParam();
  TempDir dir;
  Bytes joined;
  int seconds = 0;
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    const auto& [channels, rate, length] = c.parts[i];
    const std::string part = dir / ("part" + std::to_string(i) + ".eac3");
    const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(300 + 100 * i) +
                                 ":duration=" + std::to_string(length) + ":sample_rate=48000",
                             "-ac", channels, "-c:a", "eac3", "-b:a", rate, part});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes b = readFile(part);
    joined.insert(joined.end(), b.begin(), b.end());
    seconds += length;
  }
  const std::string clean = dir / "joined.eac3";
  writeFile(clean, joined);
  const std::string out = dir / "out.eac3";
  const RunResult repair = run({tolvekExe(), muxCapture(dir, kCaptures[1], clean, seconds, "-0.32"), out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("No damage found"), std::string::npos) << repair.out;
  const auto original = frameHashes(clean);
  const auto repaired = frameHashes(out);
  // 32 ms a frame: the picture's frames, to the nearest, the last of them padding.
  ASSERT_EQ(repaired.size(), static_cast<std::size_t>(seconds * 1000 / 32)) << repair.out;
  ASSERT_GE(original.size(), repaired.size());
  for (std::size_t i = 0; i + 10 < original.size(); ++i)
    ASSERT_EQ(repaired[i], original[i + 10]) << "frame " << i << "\n" << repair.out;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, StartBeforeChangeOracle,
    ::testing::Values(StartBeforeChange{"LayoutChanges20sIn", {{"6", "384k", 20}, {"2", "192k", 5}}},
                      StartBeforeChange{"StartsInStereo", {{"2", "192k", 3}, {"6", "384k", 22}}}),
    [](const auto& param) { return std::string(param.param.name); });

// A programme with an audio description first, then the main audio in two languages, muxed
// by ffmpeg with the language and purpose in its PMT; packets of the main English audio are
// lost. With no option, that stream is repaired, every frame in its place.
TEST(OracleAudioChoice, AudioDescriptionFirstTheFirstMainStreamIsRepaired) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const Fixture& fixture = kCaptureFixtures[0];
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=10"};
  const char* const tones[] = {"330", "440", "550"};
  for (const char* tone : tones) {
    const std::string clean = dir / (std::string("tone") + tone + ".ac3");
    run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         std::string("sine=frequency=") + tone + ":duration=10:sample_rate=48000", "-ac", "2", "-c:a", "ac3",
         "-b:a", "192k", clean});
    // Started with the picture, as muxCapture does.
    argv.insert(argv.end(), {"-itsoffset", "0", "-i", clean});
  }
  argv.insert(argv.end(), {"-map",
                           "0",
                           "-map",
                           "1",
                           "-map",
                           "2",
                           "-map",
                           "3",
                           "-c:v",
                           "mpeg2video",
                           "-q:v",
                           "20",
                           "-c:a",
                           "copy",
                           "-streamid",
                           "0:0x100",
                           "-streamid",
                           "1:0x101",
                           "-streamid",
                           "2:0x102",
                           "-streamid",
                           "3:0x103",
                           "-metadata:s:a:0",
                           "language=eng",
                           "-disposition:a:0",
                           "visual_impaired",
                           "-metadata:s:a:1",
                           "language=eng",
                           "-metadata:s:a:2",
                           "language=deu",
                           "-f",
                           "mpegts",
                           dir / "capture"});
  ASSERT_EQ(run(argv).status, 0);
  const Capture& capture = kCaptures[1];
  const Bytes cap = readFile(dir / "capture");
  std::mt19937 rng(5);
  std::set<std::size_t> hitUnits;
  const Bytes damaged = perUnit(cap, 188, hitUnits, [&](std::size_t, std::size_t, Bytes& b) {
    const unsigned pid = ((b[1] & 0x1Fu) << 8) | b[2];
    if (pid != 0x102 || rng() % 40 != 0) return false;
    b.clear();
    return true;
  });
  writeFile(dir / "damaged", damaged);
  const std::string out = dir / "out.ac3";
  const RunResult repair = run({tolvekExe(), dir / "damaged", out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find("audio stream 1: PID 0x0101 (257), AC-3, program 1, eng, audio description\n"
                            "audio stream 2: PID 0x0102 (258), AC-3, program 1, eng, main (repaired)\n"
                            "audio stream 3: PID 0x0103 (259), AC-3, program 1, deu, main\n"),
            std::string::npos)
      << repair.out;

  const std::string clean = dir / "tone440.ac3";
  const auto starts = frameStarts(readFile(clean));
  const auto units = audioUnits(cap, capture, 0x102);
  ASSERT_EQ(units.size(), readFile(clean).size());
  const std::set<std::size_t> hitFrames = framesHit(starts, units, hitUnits);
  const auto original = frameHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), original.size()) << repair.out;
  const std::set<std::size_t> replaced = framesReplaced(original, repaired, hitFrames, repair.out);
  EXPECT_FALSE(replaced.empty());
  judge(dir, fixture, clean, out, replaced, 0, original.size(), repair.out);
}

// The packets of a transport stream's first audio stream that start a PES, with its timestamp.
std::vector<std::pair<std::size_t, std::uint64_t>> audioPesStarts(const Bytes& cap) {
  std::vector<std::pair<std::size_t, std::uint64_t>> pes;
  int audioPid = -1;
  for (std::size_t u = 0; (u + 1) * 188 <= cap.size(); ++u) {
    const std::uint8_t* p = &cap[u * 188];
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const std::size_t at = (p[3] & 0x20) ? 5 + p[4] : 4;
    if (!(p[1] & 0x40) || at + 14 > 188 || p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1) continue;
    const bool audio = p[at + 3] == 0xBD || p[at + 3] == 0xFD || (p[at + 3] >= 0xC0 && p[at + 3] <= 0xDF);
    if (audioPid < 0 && audio) audioPid = pid;
    if (pid != audioPid || !(p[at + 7] & 0x80)) continue;
    const std::uint8_t* t = p + at + 9;
    pes.emplace_back(u, (std::uint64_t{t[0] & 0x0Eu} << 29) | (std::uint64_t{t[1]} << 22) |
                            (std::uint64_t{t[2] & 0xFEu} << 14) | (std::uint64_t{t[3]} << 7) | (t[4] >> 1));
  }
  return pes;
}

// The packet where the audio's first PES at or after seconds into the audio starts.
std::size_t audioPacketAt(const Bytes& cap, double seconds) {
  const auto pes = audioPesStarts(cap);
  const std::uint64_t at = pes.front().second + static_cast<std::uint64_t>(seconds * 90000);
  for (const auto& [u, pts] : pes)
    if (pts >= at) return u;
  return cap.size() / 188;
}

// Reception that stops for a while: every packet of every stream from 5 s into the audio on,
// for the given seconds.
std::function<Bytes(const Bytes&, std::set<std::size_t>&)> dropout(double seconds) {
  return [seconds](const Bytes& cap, std::set<std::size_t>& hit) {
    const std::size_t from = audioPacketAt(cap, 5), to = audioPacketAt(cap, 5 + seconds);
    Bytes out(cap.begin(), cap.begin() + static_cast<std::ptrdiff_t>(from * 188));
    out.insert(out.end(), cap.begin() + static_cast<std::ptrdiff_t>(to * 188), cap.end());
    for (std::size_t u = from; u < to; ++u) hit.insert(u);
    return out;
  };
}

// The packets of the audio from the packet from on that lose says to damage (or clear).
template <typename Lose>
Bytes loseAudio(const Bytes& cap, std::size_t from, std::set<std::size_t>& hit, Lose lose) {
  const int audioPid = [&] {
    const std::uint8_t* p = &cap[audioPesStarts(cap).front().first * 188];
    return ((p[1] & 0x1F) << 8) | p[2];
  }();
  Bytes out;
  for (std::size_t u = 0; (u + 1) * 188 <= cap.size(); ++u) {
    Bytes b(cap.begin() + static_cast<std::ptrdiff_t>(u * 188),
            cap.begin() + static_cast<std::ptrdiff_t>((u + 1) * 188));
    if (u >= from && (((b[1] & 0x1F) << 8) | b[2]) == audioPid && lose(u, b)) hit.insert(u);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::function<Bytes(const Bytes&, std::set<std::size_t>&)> leadInDamage(bool bitErrors) {
  return [bitErrors](const Bytes& cap, std::set<std::size_t>& hit) {
    std::mt19937 rng(13);
    std::size_t seen = 0;
    const std::size_t first = audioPesStarts(cap).front().first;
    return loseAudio(cap, first, hit, [&](std::size_t, Bytes& b) {
      ++seen;
      if (!bitErrors) {
        if (seen != 3) return false;
        b.clear();
        return true;
      }
      // Bit errors in the frames of the first 60 packets, past the packet and PES headers.
      bool flipped = false;
      for (std::size_t bit = 8 * 24; seen <= 60 && bit < 188 * 8; ++bit) {
        if (rng() % 1000 != 0) continue;
        b[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        flipped = true;
      }
      return flipped;
    });
  };
}

std::function<Bytes(const Bytes&, std::set<std::size_t>&)> noDamage() {
  return [](const Bytes& cap, std::set<std::size_t>&) { return cap; };
}

// The audio from seconds before its end on is lost.
std::function<Bytes(const Bytes&, std::set<std::size_t>&)> lostAtTheEnd(double seconds, double audioSeconds) {
  return [=](const Bytes& cap, std::set<std::size_t>& hit) {
    return loseAudio(cap, audioPacketAt(cap, audioSeconds - seconds), hit, [](std::size_t, Bytes& b) {
      b.clear();
      return true;
    });
  };
}

// A broadcast beside its picture, as reception and recording leave it, repaired with no
// option: the output starts with the picture, ends no earlier than it, and holds each frame of
// the audio at its place on the picture's timeline; silence where there was none.
struct PictureSyncCase {
  const char* name;
  int seconds;            // of the picture and of the audio
  const char* audioLate;  // how long after the picture the audio starts (negative: before)
  std::function<Bytes(const Bytes& cap, std::set<std::size_t>& hitUnits)> damage;
  int shift;           // the clean frame k is the output's frame k + shift
  std::size_t frames;  // in the output
  const char* reported;
};

void PrintTo(const PictureSyncCase& c, std::ostream* os) { *os << c.name; }

class PictureSync : public ::testing::TestWithParam<PictureSyncCase> {};

TEST_P(PictureSync, EveryFrameInItsPlaceOnThePicturesTimeline) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const PictureSyncCase& c = GetParam();
  TempDir dir;
  const Fixture& fixture = kCaptureFixtures[0];
  const std::string clean = encode(fixture, c.seconds);
  const Bytes stream = readFile(clean);
  const auto starts = frameStarts(stream);
  const Capture& capture = kCaptures[1];
  const Bytes cap = readFile(muxCapture(dir, capture, clean, c.seconds, c.audioLate));
  std::set<std::size_t> hitUnits;
  writeFile(dir / "damaged", c.damage(cap, hitUnits));
  const std::string out = dir / "out.ac3";
  const RunResult repair = run({tolvekExe(), dir / "damaged", out});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.out.find(c.reported), std::string::npos) << repair.out;

  const auto units = audioUnits(cap, capture);
  ASSERT_EQ(units.size(), stream.size());
  const std::set<std::size_t> hit = framesHit(starts, units, hitUnits);
  const auto original = cleanHashes(clean);
  const auto repaired = frameHashes(out);
  ASSERT_EQ(repaired.size(), c.frames) << repair.out;
  // Concealed frames, by the block they are silent from.
  std::map<std::size_t, unsigned> silent;
  const Frames outFrames(out);
  const Frames cleanFrames(clean);
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    const std::int64_t k = static_cast<std::int64_t>(i) - c.shift;
    const bool audio = k >= 0 && k < static_cast<std::int64_t>(original.size());
    if (audio && repaired[i] == original[static_cast<std::size_t>(k)]) continue;
    EXPECT_TRUE(!audio || hit.count(static_cast<std::size_t>(k))) << "frame " << i << "\n" << repair.out;
    silent[i] = audio ? silentFrom(outFrames, i, cleanFrames, static_cast<std::size_t>(k)) : 1;
  }
  const std::string pcm = dir / "out.pcm";
  const RunResult decode = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-err_detect", "crccheck", "-xerror",
                                "-i", out, "-f", "s16le", pcm});
  ASSERT_EQ(decode.status, 0) << decode.err;
  const Bytes samples = readFile(pcm);
  const std::size_t frameBytes = 1536 * fixture.channels * 2;
  ASSERT_EQ(samples.size(), repaired.size() * frameBytes);
  for (const auto& [i, from] : silent) {
    if (from <= kAc3Blocks) {
      EXPECT_TRUE(silentFromBlock(samples, i, fixture.channels, from)) << "frame " << i;
    }
  }
}

// 48 kHz: 32 ms a frame. 25 s of picture end at 781.25 frames, 10 s at 312.5. The lead-in's
// damage: its third packet lost, or bit errors in the frames of its first 60 packets.
const PictureSyncCase kPictureSyncCases[] = {
    {"Dropout4s", 25, "0", dropout(4), 0, 782, "replaced by 123 frames of silence"},
    {"Dropout6s", 25, "0", dropout(6), 0, 782, "dropout of 00:00:05.952: every stream stops; filled"},
    {"Dropout15s", 25, "0", dropout(15), 0, 782, "dropout of 00:00:14.976: every stream stops; filled"},
    // 0.475 s: 14.8 frames, silence put before the audio; its 313 frames end after the picture.
    {"LateAudio", 10, "0.475", noDamage(), 15, 328, "15 frames of silence put before the audio"},
    {"LateAudioPacketLostAtItsStart", 10, "0.475", leadInDamage(false), 15, 328,
     "15 frames of silence put before the audio"},
    {"LateAudioBitErrorsAtItsStart", 10, "0.475", leadInDamage(true), 15, 328,
     "15 frames of silence put before the audio"},
    // 0.32 s: 10 frames left out; the 303 left end 9.5 frames before the picture.
    {"EarlyAudio", 10, "-0.32", noDamage(), -10, 313, "padded to the picture's end with 10 frames of silence"},
    {"EarlyAudioPacketLostBeforeThePicture", 10, "-0.32", leadInDamage(false), -10, 313,
     "10 frames of audio before the picture left out"},
    {"EarlyAudioBitErrorsBeforeThePicture", 10, "-0.32", leadInDamage(true), -10, 313,
     "10 frames of audio before the picture left out"},
    {"AudioLostAtTheEnd", 10, "0", lostAtTheEnd(2, 10), 0, 313, "before the picture; padded to the picture's end"},
};

INSTANTIATE_TEST_SUITE_P(Captures, PictureSync, ::testing::ValuesIn(kPictureSyncCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
