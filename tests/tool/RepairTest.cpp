// The repair rules on synthetic streams: which bytes become how many concealment frames.
#include <gtest/gtest.h>

#include <functional>

#include "GapCases.h"
#include "Pipeline.h"
#include "Support.h"
#include "frame.h"
#include "words.h"

namespace tolvek::test {
namespace {

constexpr SilentFrameParams kSurround{0, 30, 8, 0, 7, 1};  // 5.1 448 kb/s, 1792 bytes

Bytes junk(std::size_t n, unsigned seed = 99) {
  Bytes j(n);
  for (std::size_t i = 0; i < n; ++i) j[i] = static_cast<std::uint8_t>((i * 37 + seed) % 251);
  return j;
}

Bytes erase(Bytes b, std::size_t at, std::size_t n) {
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  return b;
}

Bytes insert(Bytes b, std::size_t at, const Bytes& what) {
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
  return b;
}

Bytes flip(Bytes b, std::size_t at) {
  b[at] ^= 0x5A;
  return b;
}

// The silent E-AC-3 frame that stands in for frame f.
Bytes silentLike(const Bytes& f) { return buildSilentEac3Frame(eac3ParamsOf(f.data(), f.size())); }

// Frames 3 to 6 the same.
std::vector<Bytes> steady(std::vector<Bytes> F) {
  F[4] = F[5] = F[6] = F[3];
  return F;
}

struct RepairCase {
  const char* name;
  Conceal mode;
  // Builds the damaged input from ten good frames F, and the expected output from F and the
  // silent frame S.
  std::function<Bytes(const std::vector<Bytes>& F)> damage;
  std::function<Bytes(const std::vector<Bytes>& F, const Bytes& S)> expected;
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

Bytes all(const std::vector<Bytes>& F) { return concat(F); }
Bytes replaced(std::vector<Bytes> F, std::initializer_list<int> at, const Bytes& by) {
  for (int i : at) F[static_cast<std::size_t>(i)] = by;
  return concat(F);
}
Bytes without(std::vector<Bytes> F, std::initializer_list<int> at) {
  std::vector<Bytes> kept;
  for (std::size_t i = 0; i < F.size(); ++i) {
    if (std::find(at.begin(), at.end(), static_cast<int>(i)) == at.end()) kept.push_back(F[i]);
  }
  return concat(kept);
}

const RepairCase kRepairCases[] = {
    {"Clean", Conceal::Silence, all, [](auto& F, auto&) { return all(F); }},
    {"FlippedByte", Conceal::Silence, [](auto& F) { return flip(all(F), 3 * kStereoBytes + 400); },
     [](auto& F, auto& S) { return replaced(F, {3}, S); }},
    {"FlippedHeaderSize", Conceal::Silence, [](auto& F) { return flip(all(F), 3 * kStereoBytes + 4); },
     [](auto& F, auto& S) { return replaced(F, {3}, S); }},
    {"PacketHole", Conceal::Silence, [](auto& F) { return erase(all(F), 3 * kStereoBytes + 100, 188); },
     [](auto& F, auto& S) { return replaced(F, {3}, S); }},
    {"HoleAcrossTwoFrames", Conceal::Silence, [](auto& F) { return erase(all(F), 4 * kStereoBytes - 94, 188); },
     [](auto& F, auto& S) {
       return replaced(F, {3, 4}, S);
     }},
    {"TwoFramesMissingWhole", Conceal::Silence,
     [](auto& F) {
       return insert(erase(all(F), 3 * kStereoBytes, 2 * kStereoBytes), 3 * kStereoBytes, junk(2 * kStereoBytes));
     },
     [](auto& F, auto& S) {
       return replaced(F, {3, 4}, S);
     }},
    {"SmallJunkBetweenFrames", Conceal::Silence,
     [](auto& F) { return insert(all(F), 5 * kStereoBytes, junk(100)); }, [](auto& F, auto&) { return all(F); }},
    {"JunkOfExactlyHalfAFrame", Conceal::Silence,
     [](auto& F) { return insert(all(F), 5 * kStereoBytes, junk(kStereoBytes / 2)); },
     [](auto& F, auto&) { return all(F); }},
    {"JunkOfMoreThanHalfAFrame", Conceal::Silence,
     [](auto& F) { return insert(all(F), 5 * kStereoBytes, junk(kStereoBytes / 2 + 2)); },
     [](auto& F, auto&) { return all(F); }},
    {"JunkAsLongAsTwoFramesIsTakenForOverwrittenFrames", Conceal::Silence,
     [](auto& F) { return insert(all(F), 5 * kStereoBytes, junk(2 * kStereoBytes)); },
     [](auto& F, auto& S) {
       auto G = F;
       G.insert(G.begin() + 5, {S, S});
       return concat(G);
     }},
    // A steady sound repeats its frames: frame 4's head and frame 5's tail make a frame that
    // checks, as if frame 5's length of junk had been put inside frame 4.
    {"TwoDamagedFramesOfASteadySound", Conceal::Silence,
     [](auto& F) { return flip(flip(all(steady(F)), 4 * kStereoBytes + 400), 5 * kStereoBytes); },
     [](auto& F, auto& S) {
       return replaced(steady(F), {4, 5}, S);
     }},
    {"StraySyncwordInJunk", Conceal::Silence,
     [](auto& F) {
       Bytes j = junk(120);
       std::copy(F[7].begin(), F[7].begin() + 8, j.begin() + 30);  // a real header, no frame
       return insert(all(F), 5 * kStereoBytes, j);
     },
     [](auto& F, auto&) { return all(F); }},
    {"LeadingPartialFrame", Conceal::Silence, [](auto& F) { return erase(all(F), 0, 300); },
     [](auto& F, auto&) { return without(F, {0}); }},
    {"LeadingJunk", Conceal::Silence, [](auto& F) { return insert(all(F), 0, junk(5000)); },
     [](auto& F, auto&) { return all(F); }},
    {"FirstFrameDamaged", Conceal::Silence, [](auto& F) { return flip(all(F), 500); },
     [](auto& F, auto& S) { return replaced(F, {0}, S); }},
    {"FirstTwoFramesDamagedAfterJunk", Conceal::Silence,
     [](auto& F) { return insert(flip(flip(all(F), 500), kStereoBytes + 500), 0, junk(50)); },
     [](auto& F, auto& S) {
       return replaced(F, {0, 1}, S);
     }},
    {"TruncatedTail", Conceal::Silence,
     [](auto& F) { return erase(all(F), 9 * kStereoBytes + 500, kStereoBytes - 500); },
     [](auto& F, auto& S) { return replaced(F, {9}, S); }},
    {"TruncatedTailInTheHeader", Conceal::Silence,
     [](auto& F) { return erase(all(F), 9 * kStereoBytes + 7, kStereoBytes - 7); },
     [](auto& F, auto&) { return without(F, {9}); }},
    {"DamagedFramesAtTheEndAfterJunk", Conceal::Silence,
     [](auto& F) {
       return insert(
           flip(flip(flip(all(F), 7 * kStereoBytes + 300), 8 * kStereoBytes + 300), 9 * kStereoBytes + 300),
           7 * kStereoBytes, junk(3));
     },
     [](auto& F, auto& S) {
       return replaced(F, {7, 8, 9}, S);
     }},
    {"DamagedLastFrameThenJunk", Conceal::Silence,
     [](auto& F) { return insert(flip(all(F), 9 * kStereoBytes + 300), 10 * kStereoBytes, junk(3000)); },
     [](auto& F, auto& S) { return replaced(F, {9}, S); }},
    {"LastFrameDamagedButComplete", Conceal::Silence, [](auto& F) { return flip(all(F), 9 * kStereoBytes + 9); },
     [](auto& F, auto& S) { return replaced(F, {9}, S); }},
    {"TrailingJunk", Conceal::Silence, [](auto& F) { return insert(all(F), 10 * kStereoBytes, junk(3000)); },
     [](auto& F, auto&) { return all(F); }},
    {"RepeatMiddle", Conceal::Repeat, [](auto& F) { return flip(all(F), 3 * kStereoBytes + 400); },
     [](auto& F, auto&) { return replaced(F, {3}, F[2]); }},
    {"RepeatAtStartUsesNextGood", Conceal::Repeat, [](auto& F) { return flip(all(F), 400); },
     [](auto& F, auto&) { return replaced(F, {0}, F[1]); }},
    {"DropLeavesOut", Conceal::Drop, [](auto& F) { return erase(all(F), 3 * kStereoBytes + 100, 188); },
     [](auto& F, auto&) { return without(F, {3}); }},
};

class RepairRules : public ::testing::TestWithParam<std::tuple<RepairCase, std::size_t>> {};

TEST_P(RepairRules, OutputHasGoodFramesAndConcealmentOnly) {
  const auto& [c, buffer] = GetParam();
  const auto F = stereoFrames(10, 1);
  const Bytes S = buildSilentFrame(kStereo);
  const Outcome o = repairBytes(c.damage(F), c.mode, buffer);
  ASSERT_TRUE(o.foundFrames);
  EXPECT_EQ(o.output, c.expected(F, S)) << o.report;
}

// The smallest buffer makes the scanner refill in the middle of frames and gaps.
INSTANTIATE_TEST_SUITE_P(Cases, RepairRules,
                         ::testing::Combine(::testing::ValuesIn(kRepairCases),
                                            ::testing::Values(kDefaultScanBuffer, kMinScanBuffer)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == kMinScanBuffer ? "_SmallBuffer" : "");
                         });

TEST(Repair, LayoutSwitchIsKeptAndConcealmentTakesTheNearestParameters) {
  // Small stereo frames beside large 5.1 ones: a damaged small frame still counts as one.
  constexpr SilentFrameParams kSmallStereo{0, 16, 8, 0, 2, 0};  // 128 kb/s, 512 bytes
  std::vector<Bytes> F, G;
  for (unsigned i = 0; i < 4; ++i) F.push_back(makeFrame(kSmallStereo, 40 + i));
  for (unsigned i = 0; i < 4; ++i) G.push_back(makeFrame(kSurround, 50 + i));
  Bytes input = concat({F[0], F[1], F[2], F[3], G[0], G[1], G[2], G[3]});
  input[3 * 512 + 300] ^= 1;                // last stereo frame
  input[4 * 512 + G[0].size() + 300] ^= 1;  // second 5.1 frame
  const Outcome o = repairBytes(input);
  const Bytes S2 = buildSilentFrame(kSmallStereo);
  const Bytes S6 = buildSilentFrame(kSurround);
  EXPECT_EQ(o.output, concat({F[0], F[1], F[2], S2, G[0], S6, G[2], G[3]})) << o.report;
  EXPECT_NE(o.report.find("stream changes from AC-3 stereo 48 kHz 128 kb/s to AC-3 5.1 48 kHz 448 kb/s; kept"),
            std::string::npos)
      << o.report;
}

// Every layout (dual mono included), rate and a bsid/bsmod other than the defaults: the silent
// frame copies them all from the stream.
TEST(Repair, SilenceTakesTheStreamsExactParameters) {
  for (unsigned fscod = 0; fscod < 3; ++fscod)
    for (unsigned acmod = 0; acmod < 8; ++acmod)
      for (unsigned lfeon = 0; lfeon < 2; ++lfeon) {
        const SilentFrameParams p{fscod, 13, 6, 3, acmod, lfeon};
        std::vector<Bytes> F;
        for (unsigned i = 0; i < 5; ++i) F.push_back(makeFrame(p, 80 + i));
        const Outcome o = repairBytes(flip(concat(F), F[0].size() * 2 + 100));
        F[2] = buildSilentFrame(p);
        ASSERT_EQ(o.output, concat(F)) << fscod << "/" << acmod << "/" << lfeon << "\n" << o.report;
      }
}

TEST(Repair, Eac3GapIsSilenceOfTheStreamsOwnParametersOrARepeatOnRequest) {
  std::vector<Bytes> E;
  for (unsigned i = 0; i < 6; ++i) E.push_back(makeEac3Frame(1, 6, 1, 1024, 70 + i));
  const Bytes damaged = flip(concat(E), 2 * 1024 + 600);
  const Outcome silence = repairBytes(damaged);
  EXPECT_EQ(silence.output, concat({E[0], E[1], silentLike(E[1]), E[3], E[4], E[5]}));
  EXPECT_NE(silence.report.find("CRC mismatch; replaced by 1 silent frame"), std::string::npos) << silence.report;
  EXPECT_NE(silence.report.find("concealed: 1 silent, 0 repeated, 0 dropped\n"), std::string::npos)
      << silence.report;
  const Outcome repeat = repairBytes(damaged, Conceal::Repeat);
  EXPECT_EQ(repeat.output, concat({E[0], E[1], E[1], E[3], E[4], E[5]}));
}

// A frame too small to hold a silent one of its layout: its neighbour is repeated, and the
// report says why.
TEST(Repair, Eac3FramesTooSmallForSilenceAreRepeated) {
  std::vector<Bytes> E;
  for (unsigned i = 0; i < 6; ++i) E.push_back(makeEac3Frame(0, 7, 1, 48, 70 + i));
  const Outcome o = repairBytes(flip(concat(E), 2 * 48 + 30));
  EXPECT_EQ(o.output, concat({E[0], E[1], E[1], E[3], E[4], E[5]}));
  EXPECT_NE(o.report.find("too small for a silent one"), std::string::npos) << o.report;
}

TEST(Repair, ReportNamesFrameTimeAndByteOffset) {
  const auto F = stereoFrames(40, 1);
  Bytes input = erase(flip(concat(F), 31 * kStereoBytes + 100), 3 * kStereoBytes + 200, 188);
  const Outcome o = repairBytes(input);
  // 32 ms a frame at 48 kHz; offsets are in the damaged input.
  EXPECT_NE(o.report.find("frame 3 at 00:00:00.096, byte 2304: frame cut short (580 of 768 bytes); "
                          "replaced by 1 silent frame"),
            std::string::npos)
      << o.report;
  EXPECT_NE(o.report.find("frame 31 at 00:00:00.992, byte 23620: CRC mismatch; replaced by 1 silent frame"),
            std::string::npos)
      << o.report;
  EXPECT_NE(o.report.find("frames read: 40 (38 good, 2 damaged or missing)"), std::string::npos);
  EXPECT_NE(o.report.find("output: 40 frames, 00:00:01.280"), std::string::npos) << o.report;
}

TEST(Repair, ReportListsAHundredProblemsThenCountsTheRest) {
  std::vector<Bytes> F = stereoFrames(250, 1);
  Bytes input;
  for (std::size_t i = 0; i < F.size(); ++i) {
    input.insert(input.end(), F[i].begin(), F[i].end());
    if (i % 2 == 0) input.insert(input.end(), {1, 2, 3});  // junk after every other frame
  }
  const Outcome o = repairBytes(input);
  EXPECT_EQ(o.output, concat(F));
  std::size_t lines = 0;
  for (std::size_t pos = 0; (pos = o.report.find("bytes of junk; dropped", pos)) != std::string::npos; ++pos)
    ++lines;
  EXPECT_EQ(lines, 100u);
  EXPECT_NE(o.report.find("... and 25 more problems not listed"), std::string::npos) << o.report;
}

// Damage everywhere, and one long stretch of it past the limit: the long one is listed all the
// same, and leads the list of the longest gaps, under the time concealed in all.
TEST(Repair, ReportLeadsWithTheLongestGapsAndListsEveryLongOne) {
  std::vector<Bytes> F = stereoFrames(400, 1);
  for (std::size_t i = 0; i < 300; i += 2) F[i][300] ^= 1;  // 150 single damaged frames
  for (std::size_t i = 340; i < 360; ++i) F[i][300] ^= 1;   // 20 in a row: 640 ms
  const Outcome o = repairBytes(concat(F));
  const std::string& r = o.report;
  const std::size_t lead = r.find(
      "longest gaps (151 in all, 00:00:05.440 concealed):\n"
      "  00:00:00.640: frame 340 at 00:00:10.880");
  ASSERT_NE(lead, std::string::npos) << r;
  const std::size_t list = r.find("every problem, in order:\n", lead);
  ASSERT_NE(list, std::string::npos) << r;
  // Ten of the longest, each with its length.
  EXPECT_EQ(std::count(r.begin() + lead, r.begin() + list, '\n'), 11);
  EXPECT_EQ(r.find("  00:00:00.032: frame 0 at 00:00:00.000", lead), r.find("  00:00:00.032: ", lead)) << r;
  // The long stretch is listed in order too, though past the limit; the short ones past it are not.
  EXPECT_NE(r.find("frame 340 at 00:00:10.880", list), std::string::npos) << r;
  EXPECT_EQ(r.find("frame 298 at ", list), std::string::npos) << r;
  EXPECT_NE(
      r.find("... and 50 more problems not listed (every one that conceals 00:00:00.500 or more is listed)", list),
      std::string::npos)
      << r;
}

// Without the limit, every problem is listed, in order, however many there are: past those
// held in memory, the rest wait in a temporary file.
TEST(Repair, ReportListsEveryProblemWhenAsked) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    Report report(out, true);
    report.note("input: a stream");
    for (int i = 0; i < 25000; ++i) report.problem("problem " + std::to_string(i));
    noteUnlisted(report);
    report.note("summary");
    report.print("Verdict.");
  }
  std::fclose(out);
  const std::string r(text, size);
  std::free(text);
  std::string expected = "Verdict.\ninput: a stream\n";
  for (int i = 0; i < 25000; ++i) expected += "problem " + std::to_string(i) + "\n";
  EXPECT_EQ(r, expected + "summary\n");
}

// A problem's line made on demand is made only for the lines printed, and the report reads as
// if every line had been made: with the limit, with --all, and with nothing printed (--quiet).
TEST(Repair, ReportMakesTheLinesOfProblemsOnlyToPrintThem) {
  struct Case {
    const char* name;
    bool toFile;
    bool everyProblem;
    int made;
  };
  const Case cases[] = {
      {"limited", true, false, 100}, {"every problem", true, true, 150}, {"quiet", false, false, 0}};
  for (const Case& c : cases) {
    std::string printed[2];
    for (const bool lazy : {false, true}) {
      char* text = nullptr;
      std::size_t size = 0;
      std::FILE* out = c.toFile ? open_memstream(&text, &size) : nullptr;
      int made = 0;
      {
        Report report(out, c.everyProblem);
        for (int i = 0; i < 150; ++i) {
          const auto line = [&made, i] {
            ++made;
            return "problem " + std::to_string(i);
          };
          if (lazy)
            report.problem(std::function<std::string()>(line));
          else
            report.problem(line());
        }
        noteUnlisted(report);
        report.print("Verdict.");
      }
      if (lazy) {
        EXPECT_EQ(made, c.made) << c.name;
      }
      if (out) {
        std::fclose(out);
        printed[lazy] = std::string(text, size);
        std::free(text);
      }
    }
    EXPECT_EQ(printed[true], printed[false]) << c.name;
  }
}

struct SyntheticStream {
  const char* name;
  std::vector<SilentFrameParams> cycle;  // frame parameters, repeated
};

void PrintTo(const SyntheticStream& s, std::ostream* os) { *os << s.name; }

const SyntheticStream kSynthetic[] = {
    {"Stereo48k", {kStereo}},
    // 44.1 kHz encoders alternate the padded and the plain frame size: 698 and 696 bytes.
    {"Stereo44kPadded", {{1, 21, 8, 0, 2, 0}, {1, 20, 8, 0, 2, 0}}},
    {"Surround48k", {kSurround}},
};

class GapRules : public ::testing::TestWithParam<std::tuple<GapCase, SyntheticStream, std::size_t>> {};

// Every frame keeps its place: the damaged ones come out as silence with a neighbour's
// parameters, all others as they were.
TEST_P(GapRules, ConcealExactlyTheFramesThatWereDamaged) {
  const auto& [gap, stream, buffer] = GetParam();
  std::vector<SilentFrameParams> params;
  std::vector<Bytes> F;
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  for (unsigned i = 0; i < 24; ++i) {
    params.push_back(stream.cycle[i % stream.cycle.size()]);
    F.push_back(makeFrame(params.back(), 300 + i));
    starts.push_back(at);
    at += F.back().size();
  }
  const Bytes clean = concat(F);
  const auto damaged = damagedFrames(gap, clean, starts);
  const Outcome o = repairBytes(applyGap(gap, clean, starts), Conceal::Silence, buffer);
  const std::vector<Bytes> out = splitFrames(o.output);
  ASSERT_EQ(out.size(), F.size()) << o.report;
  for (std::size_t k = 0; k < F.size(); ++k) {
    if (!damaged.count(k)) {
      EXPECT_EQ(out[k], F[k]) << "frame " << k << "\n" << o.report;
      continue;
    }
    std::size_t before = k, after = k;
    while (damaged.count(before)) --before;
    while (damaged.count(after)) ++after;
    EXPECT_TRUE(out[k] == buildSilentFrame(params[before]) || out[k] == buildSilentFrame(params[after]))
        << "frame " << k << "\n"
        << o.report;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GapRules,
                         ::testing::Combine(::testing::ValuesIn(kGapCases), ::testing::ValuesIn(kSynthetic),
                                            ::testing::Values(kDefaultScanBuffer, kMinScanBuffer)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  std::get<1>(param.param).name +
                                  (std::get<2>(param.param) == kMinScanBuffer ? "_SmallBuffer" : "");
                         });

// A minute at 192 kb/s with bytes 77400 to 77952 lost: what is left of frames 100 and 101 is
// 984 bytes, more than one frame, so both are concealed and the minute stays a minute.
TEST(Repair, LostBytesAcrossTwoFramesBecomeTwoFrames) {
  const Bytes input = erase(concat(stereoFrames(1875, 1)), 77400, 552);
  const Outcome o = repairBytes(input);
  EXPECT_EQ(o.output.size(), 1875u * kStereoBytes);
  EXPECT_NE(o.report.find("frame 100 at 00:00:03.200, byte 76800: 984 bytes of damaged or missing data; "
                          "replaced by 2 frames of silence"),
            std::string::npos)
      << o.report;
  EXPECT_NE(o.report.find("output: 1875 frames, 00:01:00.000"), std::string::npos) << o.report;
}

TEST(Repair, TruncatedLastFrameIsConcealedAndSaysSo) {
  const Bytes input = erase(concat(stereoFrames(10, 1)), 9 * kStereoBytes + 668, 100);
  const Outcome o = repairBytes(input);
  EXPECT_EQ(o.output.size(), 10u * kStereoBytes);
  EXPECT_NE(
      o.report.find("frame 9 at 00:00:00.288, byte 6912: last frame truncated (668 of 768 bytes) at the end; "
                    "replaced by 1 silent frame"),
      std::string::npos)
      << o.report;
}

// E-AC-3 with a dependent substream: I0 D0 I1 D1 ..., each pair one unit of time.
class Eac3Units : public ::testing::Test {
 protected:
  static constexpr std::size_t kIndependent = 512;
  static constexpr std::size_t kDependent = 256;
  void SetUp() override {
    for (unsigned u = 0; u < 8; ++u) {
      I.push_back(makeEac3Frame(0, 2, 0, kIndependent, 500 + u));
      D.push_back(makeEac3Frame(0, 2, 0, kDependent, 600 + u, 1));
    }
  }
  Bytes units(std::size_t from, std::size_t to) const {
    Bytes b;
    for (std::size_t u = from; u < to; ++u) b = concat({b, I[u], D[u]});
    return b;
  }
  std::vector<Bytes> I, D;
};

TEST_F(Eac3Units, CleanStreamReportsNoChange) {
  const Outcome o = repairBytes(units(0, 8));
  EXPECT_EQ(o.output, units(0, 8));
  EXPECT_EQ(o.report.find("stream changes"), std::string::npos) << o.report;
  EXPECT_NE(o.report.find("output: 16 frames, 00:00:00.256"), std::string::npos) << o.report;
}

TEST_F(Eac3Units, DamagedIndependentFrameIsReplacedByOneOfItsKind) {
  const Outcome o = repairBytes(flip(units(0, 8), 2 * (kIndependent + kDependent) + 100));
  EXPECT_EQ(o.output, concat({units(0, 2), silentLike(I[1]), D[2], units(3, 8)})) << o.report;
  EXPECT_NE(o.report.find("output: 16 frames, 00:00:00.256"), std::string::npos) << o.report;
}

TEST_F(Eac3Units, DamagedDependentFrameIsReplacedByOneOfItsKind) {
  const Outcome o = repairBytes(flip(units(0, 8), 2 * (kIndependent + kDependent) + kIndependent + 100));
  EXPECT_EQ(o.output, concat({units(0, 2), I[2], silentLike(D[1]), units(3, 8)})) << o.report;
}

TEST_F(Eac3Units, LostBytesAcrossUnitsConcealFramesOfTheirOwnKinds) {
  // From inside D2 to inside I3: both lost bytes; each comes back as silence like the last good
  // one of its kind.
  const std::size_t unit = kIndependent + kDependent;
  const Bytes input = erase(units(0, 8), 2 * unit + kIndependent + 100, 600);
  const Outcome o = repairBytes(input);
  EXPECT_EQ(o.output, concat({units(0, 2), I[2], silentLike(D[1]), silentLike(I[2]), D[3], units(4, 8)}))
      << o.report;
  EXPECT_NE(o.report.find("output: 16 frames, 00:00:00.256"), std::string::npos) << o.report;
}

TEST_F(Eac3Units, AnIndependentFrameCutOffAtTheEndCompletesItsUnit) {
  const Bytes input = concat({units(0, 7), Bytes(I[7].begin(), I[7].begin() + 300)});
  const Outcome o = repairBytes(input);
  EXPECT_EQ(o.output, concat({units(0, 7), silentLike(I[6]), silentLike(D[6])})) << o.report;
}

// No frame ever starts a unit: the unit under way is bounded, and each damaged frame is still one.
TEST(Repair, DependentFramesAloneStillRepairFrameByFrame) {
  std::vector<Bytes> D;
  for (unsigned i = 0; i < 200; ++i) D.push_back(makeEac3Frame(0, 2, 0, 256, 900 + i, 1));
  const Outcome o = repairBytes(flip(flip(concat(D), 150 * 256 + 100), 190 * 256 + 100));
  auto expected = D;
  expected[150] = silentLike(D[149]);
  expected[190] = silentLike(D[189]);
  EXPECT_EQ(o.output, concat(expected)) << o.report;
}

TEST(Repair, NoFrameFound) {
  for (const Bytes& input : {Bytes{}, junk(100000), Bytes{0x0B, 0x77, 0x14, 0x40}}) {
    const Outcome o = repairBytes(input);
    EXPECT_FALSE(o.foundFrames);
    EXPECT_TRUE(o.output.empty());
  }
}

}  // namespace
}  // namespace tolvek::test
