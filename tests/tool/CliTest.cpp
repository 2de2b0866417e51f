// The command line and the safety of the output: usage errors, same-file refusal, no partial
// output on any failure or signal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "Mux.h"
#include "Support.h"
#include "containers/readers.h"
#include "streaminput.h"

extern char** environ;

namespace tolvek::test {
namespace {

Bytes goodStream() {
  std::vector<Bytes> F = stereoFrames(20, 0);
  F[5][300] ^= 1;
  return concat(F);
}

Bytes repairedStream() {
  std::vector<Bytes> F = stereoFrames(20, 0);
  F[5] = buildSilentFrame(kStereo);
  return concat(F);
}

// A WAV header for 16-bit stereo PCM, then a second of a ramp.
Bytes pcmWav() {
  Bytes pcm;
  for (std::size_t i = 0; i < 192000; ++i) pcm.push_back(static_cast<std::uint8_t>(i / 4));
  return wav(pcm, {0x0001, true, {}, 0});
}

const Bytes kOld = {'o', 'l', 'd'};

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* fault;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, NamesTheFaultThenPrintsUsageAndExits2) {
  std::vector<std::string> argv = {tolvekExe()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run(argv);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind(std::string("tolvek.exe: ") + GetParam().fault + "\nusage: tolvek.exe ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Usage,
    ::testing::Values(UsageCase{"NoArguments", {}, "INPUT and OUTPUT are missing"},
                      UsageCase{"NoOutput", {"in.ac3"}, "OUTPUT is missing"},
                      UsageCase{"ThreePaths", {"a", "b", "c"}, "too many arguments"},
                      UsageCase{"CheckWithOutput", {"--check", "a", "b"}, "--check takes no OUTPUT"},
                      UsageCase{"CheckWithoutInput", {"--check"}, "INPUT is missing"},
                      UsageCase{"UnknownOption", {"--fast", "a", "b"}, "unknown option '--fast'"},
                      UsageCase{"UnknownConcealment",
                                {"--conceal=noise", "a", "b"},
                                "unknown concealment 'noise' (use silence, repeat or drop)"},
                      UsageCase{"StreamNotANumber",
                                {"--stream=first", "a", "b"},
                                "unknown stream 'first' (use a number from 1, or a PID such as 0x1100)"},
                      UsageCase{
                          "StreamZero", {"--stream=0", "a", "b"}, "unknown stream '0' (streams count from 1)"},
                      UsageCase{"EmptyInput", {"", "out.ac3"}, "INPUT is empty"},
                      UsageCase{"EmptyOutput", {"in.ac3", ""}, "OUTPUT is empty"},
                      UsageCase{"CheckEmptyInput", {"--check", ""}, "INPUT is empty"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Cli, HelpAndVersion) {
  const RunResult help = run({tolvekExe(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: tolvek.exe ", 0), 0u);
  const RunResult version = run({tolvekExe(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tolvek.exe ", 0), 0u);
}

TEST(Cli, RepairsToAnyFileNameAndReports) {
  TempDir dir;
  const std::string in = dir / "in put.ac3";
  // Blanks, quotes, a backslash, a newline and a byte that is not UTF-8: passed as they are.
  const std::string out = dir / "out \"q\" 'x' \\ \n \xff.fixed.ac3";
  writeFile(in, goodStream());
  const RunResult r = run({tolvekExe(), in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(out).size(), 20u * 768);
  EXPECT_NE(r.out.find("frame 5 at 00:00:00.160, byte 3840: CRC mismatch; replaced by 1 silent frame"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(listFolder(dir.path()).size(), 2u);
}

// Audio that starts three frames after the picture: with no option the output starts with
// the picture, as with the option older versions needed for it; --keep-audio-span keeps the
// audio's own start.
TEST(Cli, TheOutputStartsWithThePictureUnlessTheAudioKeepsItsSpan) {
  TempDir dir;
  std::vector<Bytes> F = stereoFrames(12, 0);
  std::vector<Bytes> packets = tsStream(F, 3);
  const auto tables = tsTables({{0x02, 0x1FF}, {0x81, 0x100}});
  std::copy(tables.begin(), tables.end(), packets.begin());
  const auto picture = tsPackets(pesPacket(Bytes(300, 0x55), 90000 - 3 * kTicks48k, 0xE0), 0x1FF);
  packets.insert(packets.begin() + 2, picture.begin(), picture.end());
  writeFile(dir / "capture.ts", tsFile(packets));
  const std::pair<const char*, std::size_t> runs[] = {
      {nullptr, 15}, {"--align-to-video", 15}, {"--keep-audio-span", 12}};
  for (const auto& [option, frames] : runs) {
    SCOPED_TRACE(option ? option : "no option");
    std::vector<std::string> argv = {tolvekExe()};
    if (option) argv.push_back(option);
    argv.insert(argv.end(), {dir / "capture.ts", dir / "out.ac3"});
    const RunResult r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "out.ac3").size(), frames * 768) << r.out;
  }
}

TEST(Cli, QuietPrintsNothingAndCheckWritesNothing) {
  TempDir dir;
  writeFile(dir / "in.ac3", goodStream());
  const RunResult quiet = run({tolvekExe(), "--quiet", dir / "in.ac3", dir / "out.ac3"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  const RunResult check = run({tolvekExe(), "--check", dir / "in.ac3"});
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("CRC mismatch"), std::string::npos);
  EXPECT_NE(check.out.find("check only: nothing written"), std::string::npos);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "out.ac3"}));
}

struct FirstLineCase {
  const char* name;
  Bytes (*input)();
  bool check;
  int status;
  const char* verdict;
};

void PrintTo(const FirstLineCase& c, std::ostream* os) { *os << c.name; }

Bytes cleanStream() {
  std::vector<Bytes> F = stereoFrames(20, 0);
  return concat(F);
}

Bytes pngImage() {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (std::size_t i = 0; i < 5000; ++i) b.push_back(static_cast<std::uint8_t>(i * 31 >> 2));
  return b;
}

class FirstLine : public ::testing::TestWithParam<FirstLineCase> {};

// The report begins with the verdict, and says nothing of the input that the run did not find.
TEST_P(FirstLine, IsTheVerdict) {
  TempDir dir;
  writeFile(dir / "in.ac3", GetParam().input());
  const RunResult r = GetParam().check ? run({tolvekExe(), "--check", dir / "in.ac3"})
                                       : run({tolvekExe(), dir / "in.ac3", dir / "out.ac3"});
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), GetParam().verdict) << r.out;
  if (GetParam().status != 0) {
    EXPECT_EQ(r.out, GetParam().verdict + std::string("\n"));
    EXPECT_EQ(r.err.find("input:"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FirstLine,
    ::testing::Values(
        FirstLineCase{"Clean", cleanStream, false, 0,
                      "No damage found: the output is an exact copy of the audio."},
        FirstLineCase{
            "Repaired", goodStream, false, 0,
            "Repaired: 1 damaged frame (32 ms) replaced by silence; the output lasts 0:00.640; a bare stream has "
            "no timestamps to tell whether whole frames went missing."},
        FirstLineCase{"Checked", goodStream, true, 0,
                      "Damage found: 1 damaged frame (32 ms) (check only: nothing written)."},
        FirstLineCase{"PngRenamed", pngImage, false, 1,
                      "Nothing written: this file holds no AC-3 audio; it looks like a PNG image."},
        FirstLineCase{
            "PcmWav", pcmWav, false, 1,
            "Nothing written: this file holds no AC-3 audio; it looks like a WAV file of plain PCM audio."}));

TEST(Cli, AllListsEveryProblem) {
  TempDir dir;
  std::vector<Bytes> F = stereoFrames(250, 0);
  for (std::size_t i = 0; i < F.size(); i += 2) F[i][300] ^= 1;
  writeFile(dir / "in.ac3", concat(F));
  const RunResult limited = run({tolvekExe(), "--check", dir / "in.ac3"});
  const RunResult all = run({tolvekExe(), "--check", "--all", dir / "in.ac3"});
  const auto listed = [](const std::string& out) {
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = out.find("\nframe ", pos)) != std::string::npos; ++pos) ++n;
    return n;
  };
  EXPECT_EQ(all.status, 0) << all.err;
  // The longest gaps lead both, each line starting with its length: only the list in order counts.
  EXPECT_EQ(listed(limited.out), 100u) << limited.out;
  EXPECT_EQ(listed(all.out), 125u) << all.out;
  EXPECT_NE(limited.out.find("... and 25 more problems not listed"), std::string::npos);
  EXPECT_EQ(all.out.find("not listed"), std::string::npos);
}

TEST(Cli, AFailureBeforeTheRunIsAVerdictToo) {
  TempDir dir;
  const RunResult r = run({tolvekExe(), dir / "missing.ac3", dir / "out.ac3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Nothing written: cannot open ", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("tolvek.exe: cannot open "), std::string::npos) << r.err;
}

struct SameFileCase {
  const char* name;
  // Makes, inside the folder holding "in.ac3", another name for it; returns that path.
  std::string (*alias)(const std::string& dir);
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFile, IsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string in = dir / "in.ac3";
  const Bytes original = goodStream();
  writeFile(in, original);
  const std::string alias = GetParam().alias(dir.path());
  const auto before = listFolder(dir.path());
  const RunResult r = run({tolvekExe(), in, alias});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("OUTPUT is the same file as INPUT"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(in), original);
  EXPECT_EQ(listFolder(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Aliases, SameFile,
    ::testing::Values(SameFileCase{"SamePath", [](const std::string& d) { return d + "/in.ac3"; }},
                      SameFileCase{"DotDotPath",
                                   [](const std::string& d) {
                                     mkdir((d + "/sub").c_str(), 0700);
                                     return d + "/sub/../in.ac3";
                                   }},
                      // A link not made throws, and fails the case.
                      SameFileCase{"HardLink",
                                   [](const std::string& d) {
                                     std::filesystem::create_hard_link(d + "/in.ac3", d + "/hard.ac3");
                                     return d + "/hard.ac3";
                                   }},
                      SameFileCase{"SymbolicLink",
                                   [](const std::string& d) {
                                     std::filesystem::create_symlink("in.ac3", d + "/soft.ac3");
                                     return d + "/soft.ac3";
                                   }},
                      SameFileCase{"LinkedFolder",
                                   [](const std::string& d) {
                                     std::filesystem::create_directory_symlink(".", d + "/here");
                                     return d + "/here/in.ac3";
                                   }}),
    [](const auto& param) { return std::string(param.param.name); });

struct FailureCase {
  const char* name;
  // Prepares the input in dir and returns the input path and the output path.
  std::pair<std::string, std::string> (*prepare)(const std::string& dir);
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, Exits1AndLeavesNoOutputAndExistingOutputUntouched) {
  TempDir dir;
  writeFile(dir / "old.ac3", kOld);
  const auto [in, out] = GetParam().prepare(dir.path());
  const auto before = listFolder(dir.path());
  const RunResult r = run({tolvekExe(), in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(listFolder(dir.path()), before);
  EXPECT_EQ(readFile(dir / "old.ac3"), kOld);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(FailureCase{"JunkOnly",
                                  [](const std::string& d) {
                                    Bytes junk(200000);
                                    for (std::size_t i = 0; i < junk.size(); ++i)
                                      junk[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
                                    writeFile(d + "/junk.bin", junk);
                                    return std::make_pair(d + "/junk.bin", d + "/old.ac3");
                                  },
                                  "junk.bin; nothing written"},
                      FailureCase{"EmptyFile",
                                  [](const std::string& d) {
                                    writeFile(d + "/empty.ac3", {});
                                    return std::make_pair(d + "/empty.ac3", d + "/old.ac3");
                                  },
                                  "empty.ac3 (an empty file); nothing written"},
                      FailureCase{"PcmWav",
                                  [](const std::string& d) {
                                    writeFile(d + "/tone.wav", pcmWav());
                                    return std::make_pair(d + "/tone.wav", d + "/old.ac3");
                                  },
                                  "tone.wav (a WAV file of plain PCM audio); nothing written"},
                      FailureCase{"OggFile",
                                  [](const std::string& d) {
                                    Bytes ogg = {'O', 'g', 'g', 'S', 0, 2};
                                    ogg.resize(5000, 0x33);
                                    writeFile(d + "/song.ogg", ogg);
                                    return std::make_pair(d + "/song.ogg", d + "/old.ac3");
                                  },
                                  "song.ogg (an Ogg file); nothing written"},
                      FailureCase{
                          "MissingInput",
                          [](const std::string& d) { return std::make_pair(d + "/none.ac3", d + "/old.ac3"); },
                          "cannot open"},
                      FailureCase{"InputIsFolder",
                                  [](const std::string& d) {
                                    mkdir((d + "/folder").c_str(), 0700);
                                    return std::make_pair(d + "/folder", d + "/old.ac3");
                                  },
                                  "is a folder"},
                      FailureCase{"OutputFolderMissing",
                                  [](const std::string& d) {
                                    writeFile(d + "/in.ac3", goodStream());
                                    return std::make_pair(d + "/in.ac3", d + "/missing/out.ac3");
                                  },
                                  "cannot create output"}),
    [](const auto& param) { return std::string(param.param.name); });

// OUTPUT of every kind: through a link the file it points to is replaced and the link stays;
// what exists and is not a regular file is written straight into, and nothing is renamed over it.
class OutputKinds : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(in(), goodStream()); }
  std::string in() const { return dir / "in.ac3"; }
  static mode_t type(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  }
  static std::string linkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
  }
  TempDir dir;
};

TEST_F(OutputKinds, LinksStayAndTheFileAtTheEndOfThemIsReplaced) {
  mkdir((dir / "elsewhere").c_str(), 0700);
  writeFile(dir / "elsewhere/real.ac3", kOld);
  ASSERT_EQ(symlink("elsewhere/real.ac3", (dir / "hop.ac3").c_str()), 0);
  ASSERT_EQ(symlink(dir.path().c_str(), (dir / "here").c_str()), 0);
  ASSERT_EQ(symlink("here/hop.ac3", (dir / "link.ac3").c_str()), 0);
  const RunResult r = run({tolvekExe(), in(), dir / "link.ac3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linkTarget(dir / "link.ac3"), "here/hop.ac3");
  EXPECT_EQ(linkTarget(dir / "hop.ac3"), "elsewhere/real.ac3");
  EXPECT_EQ(type(dir / "elsewhere/real.ac3"), S_IFREG);
  EXPECT_EQ(readFile(dir / "elsewhere/real.ac3"), repairedStream());
  EXPECT_EQ(listFolder(dir.path()),
            (std::vector<std::string>{"elsewhere", "here", "hop.ac3", "in.ac3", "link.ac3"}));
  EXPECT_EQ(listFolder(dir / "elsewhere"), std::vector<std::string>{"real.ac3"});
}

TEST_F(OutputKinds, ADanglingLinkGetsTheFileItNames) {
  mkdir((dir / "new").c_str(), 0700);
  ASSERT_EQ(symlink("new/made.ac3", (dir / "link.ac3").c_str()), 0);
  const RunResult r = run({tolvekExe(), in(), dir / "link.ac3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linkTarget(dir / "link.ac3"), "new/made.ac3");
  EXPECT_EQ(readFile(dir / "new/made.ac3"), repairedStream());
  EXPECT_EQ(listFolder(dir / "new"), std::vector<std::string>{"made.ac3"});
}

TEST_F(OutputKinds, AFifoIsWrittenStraightInto) {
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes got;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    std::uint8_t buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    close(fd);
  });
  const RunResult r = run({tolvekExe(), in(), fifo});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, repairedStream());
  EXPECT_EQ(type(fifo), S_IFIFO);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "pipe"}));
}

// "-", and any name for the file standard output is: the audio alone goes there, the report
// goes to standard error.
TEST_F(OutputKinds, StandardOutputTakesTheAudioAndTheReportMovesAside) {
  ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "stdout").c_str()), 0);
  const Bytes expected = repairedStream();
  for (const std::string& out : {std::string("-"), dir / "stdout"}) {
    const RunResult r = run({tolvekExe(), in(), out});
    EXPECT_EQ(r.status, 0) << out << "\n" << r.err;
    EXPECT_TRUE(r.out == std::string(expected.begin(), expected.end())) << out;
    EXPECT_NE(r.err.find("CRC mismatch; replaced by 1 silent frame"), std::string::npos) << out << "\n" << r.err;
  }
  EXPECT_EQ(type(dir / "stdout"), S_IFLNK);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "stdout"}));
}

// Nodes of their own, so that a fault cannot replace the system's.
TEST_F(OutputKinds, DevicesAreWrittenStraightIntoAndAFullOneFailsCleanly) {
  const std::string null = dir / "null";
  const std::string full = dir / "full";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "making device nodes needs root";
  }
  const int probe = open(null.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev)";
  close(probe);
  const RunResult toNull = run({tolvekExe(), in(), null});
  EXPECT_EQ(toNull.status, 0) << toNull.err;
  const RunResult toFull = run({tolvekExe(), in(), full});
  EXPECT_EQ(toFull.status, 1);
  EXPECT_EQ(toFull.err, "tolvek.exe: cannot write output: No space left on device\n");
  EXPECT_EQ(type(null), S_IFCHR);
  EXPECT_EQ(type(full), S_IFCHR);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"full", "in.ac3", "null"}));
}

// Runs the tool with a resource limited. The tool itself ignores SIGXFSZ: a file grown past
// its limit fails the write, as a full disk would.
RunResult runWithLimit(const std::vector<std::string>& argv, int resource, rlim_t limit,
                       const std::string& errPath) {
  return runChild(
      argv,
      [&] {
        const rlimit rl{limit, limit};
        setrlimit(resource, &rl);
      },
      errPath);
}

// The output file cannot grow as the repair needs: the writer's failure ends the run with a
// message, and the temporary file goes.
TEST(Cli, AWriteThatFailsLeavesNoTemporaryFile) {
  TempDir dir;
  TempDir io;
  writeFile(dir / "in.ac3", goodStream());
  writeFile(dir / "old.ac3", kOld);
  const RunResult r =
      runWithLimit({tolvekExe(), "--quiet", dir / "in.ac3", dir / "old.ac3"}, RLIMIT_FSIZE, 4096, io / "err");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvek.exe: cannot write output: File too large\n");
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "old.ac3"}));
  EXPECT_EQ(readFile(dir / "old.ac3"), kOld);
}

// AddressSanitizer and ThreadSanitizer need far more address space than any of these limits
// (the tests' own code is built without them: the build says whether the tool has them).
#ifndef TOLVEK_TOOL_SANITIZED
// Memory running out at any point of a run, from where the program cannot even be loaded up to
// where it succeeds: never a temporary file left behind.
TEST(Cli, RunningOutOfMemoryAnywhereLeavesNoTemporaryFile) {
  TempDir dir;
  TempDir io;
  writeFile(dir / "in.ac3", goodStream());
  int outOfMemory = 0;
  for (rlim_t limit = 2u << 20; limit < (64u << 20); limit += 64u << 10) {
    const RunResult r =
        runWithLimit({tolvekExe(), "--quiet", dir / "in.ac3", dir / "out.ac3"}, RLIMIT_AS, limit, io / "err");
    outOfMemory += r.status == 1 && r.err == "tolvek.exe: out of memory\n";
    const auto names = listFolder(dir.path());
    ASSERT_TRUE(
        std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".tolvek-", 0) == 0; }))
        << "limit " << limit << ": " << r.err;
    if (r.status == 0) break;
  }
  EXPECT_GT(outOfMemory, 0);
}

// The same through a pipe, whose start the run keeps: each failure said in words, and a limit
// that leaves no room for the output writer's thread but room for the run does not fail it.
TEST(Cli, RunningOutOfMemoryOnAPipeIsSaidInWords) {
  TempDir dir;
  TempDir io;
  const Bytes input = goodStream();
  int outOfMemory = 0;
  bool repaired = false;
  for (rlim_t limit = 2u << 20; limit < (96u << 20) && !repaired; limit += 256u << 10) {
    const RunResult r = runChild(
        {tolvekExe(), "--quiet", "-", dir / "out.ac3"},
        [&] {
          int fds[2];
          if (pipe(fds) != 0 || write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            _exit(125);
          close(fds[1]);
          dup2(fds[0], 0);
          const rlimit rl{limit, limit};
          setrlimit(RLIMIT_AS, &rl);
        },
        io / "err");
    // Too little for the program to be loaded (127), or to make the exception that says so
    // (the C++ run-time aborts).
    if (r.status == 127 || r.status == 128 + SIGABRT) continue;
    repaired = r.status == 0;
    if (!repaired) {
      EXPECT_EQ(r.err, "tolvek.exe: out of memory\n") << "limit " << limit;
      ++outOfMemory;
    }
  }
  EXPECT_TRUE(repaired);
  EXPECT_GT(outOfMemory, 0);
  EXPECT_EQ(readFile(dir / "out.ac3"), repairedStream());
}
#endif

// Whether process pid holds a file in folder open that is neither of the names given: the new
// output, named or not ("/folder/#123 (deleted)").
bool holdsNewFileIn(pid_t pid, const std::string& folder, const std::vector<std::string>& others) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    char target[4096];
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (t.rfind(folder + "/", 0) == 0 && std::find(others.begin(), others.end(), t) == others.end()) return true;
  }
  return false;
}

struct SignalCase {
  int signal;
  bool unnamedFiles;  // whether the file system has O_TMPFILE
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << sigabbrev_np(c.signal) << c.unnamedFiles; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

// A signal in the middle of a run, SIGKILL too, leaves no temporary file; the old OUTPUT stays.
// Without unnamed files, the hidden file goes on every signal that can be caught, the faults too.
TEST_P(Signals, LeaveNoTemporaryFile) {
  const SignalCase c = GetParam();
  TempDir dir;
  const std::string in = dir / "big.ac3";
  {
    // A large sparse file reads as zeros: a long run with nothing to find.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(goodStream().data()), 768 * 20);
  }
  ASSERT_EQ(truncate(in.c_str(), 16LL << 30), 0);
  writeFile(dir / "old.ac3", kOld);
  const std::string out = dir / "old.ac3";
  // SIGQUIT and the faults would dump a core.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const char* argv[] = {tolvekExe(), "--quiet", in.c_str(), out.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (!c.unnamedFiles && !injectSyscallFaults(withoutUnnamedFiles())) _exit(125);
    execv(argv[0], const_cast<char**>(argv));
    _exit(126);
  }
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    writing = holdsNewFileIn(pid, dir.path(), {in, out});
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, c.signal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(writing);
#ifdef TOLVEK_TOOL_SANITIZED
  // A sanitizer's handler takes a fault on and ends the process its own way.
  if (c.signal == SIGSEGV || c.signal == SIGBUS || c.signal == SIGFPE || c.signal == SIGILL) {
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << status;
  } else
#endif
  {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  }
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"big.ac3", "old.ac3"}));
  EXPECT_EQ(readFile(out), kOld);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Signals,
    ::testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, true}, SignalCase{SIGHUP, true},
                      SignalCase{SIGQUIT, true}, SignalCase{SIGUSR1, true}, SignalCase{SIGALRM, true},
                      SignalCase{SIGKILL, true}, SignalCase{SIGSEGV, true}, SignalCase{SIGINT, false},
                      SignalCase{SIGTERM, false}, SignalCase{SIGHUP, false}, SignalCase{SIGSEGV, false},
                      SignalCase{SIGBUS, false}, SignalCase{SIGFPE, false}, SignalCase{SIGILL, false}),
    [](const auto& param) {
      return std::string(sigabbrev_np(param.param.signal)) +
             (param.param.unnamedFiles ? "" : "WithoutUnnamedFiles");
    });

// A link that another user planted in a shared sticky folder (/tmp) is followed only where the
// kernel would follow it for open(): with fs.protected_symlinks set, the victim's file stays.
class PlantedLink : public ::testing::TestWithParam<bool> {};

TEST_P(PlantedLink, IsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const bool targetExists = GetParam();
  TempDir dir;
  writeFile(dir / "in.ac3", goodStream());
  mkdir((dir / "victim").c_str(), 0700);
  mkdir((dir / "shared").c_str(), 0777);
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  const std::string precious = dir / "victim/precious.txt";
  if (targetExists) writeFile(precious, kOld);
  const std::string link = dir / "shared/out.ac3";
  ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
  const uid_t other = getuid() == 65534 ? 65533 : 65534;
  if (lchown(link.c_str(), other, other) != 0) GTEST_SKIP() << "giving a link to another user needs root";
  // What the kernel says to opening the link for writing, as a shell's ">" would.
  const int probe = open(link.c_str(), O_WRONLY | O_CREAT, 0600);
  const bool kernelFollows = probe >= 0;
  if (probe >= 0) close(probe);
  if (!targetExists) unlink(precious.c_str());

  const RunResult r = run({tolvekExe(), "--quiet", dir / "in.ac3", link});
  if (kernelFollows) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(precious), repairedStream());
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvek.exe: cannot write " + link + ": Permission denied\n");
    if (targetExists) {
      EXPECT_EQ(readFile(precious), kOld);
    }
    EXPECT_EQ(listFolder(dir / "victim"),
              targetExists ? std::vector<std::string>{"precious.txt"} : std::vector<std::string>{});
  }
  EXPECT_EQ(listFolder(dir / "shared"), std::vector<std::string>{"out.ac3"});
}

INSTANTIATE_TEST_SUITE_P(Targets, PlantedLink, ::testing::Bool(),
                         [](const auto& param) { return std::string(param.param ? "Existing" : "Dangling"); });

// A replaced file keeps its permissions (never wider) and its group.
TEST(Cli, AReplacedFileKeepsItsModeAndGroup) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  const gid_t otherGroup = getegid() == 65534 ? 65533 : 65534;
  for (const Case c :
       {Case{0600, 0600}, Case{0640, 0640}, Case{0755, 0755}, Case{04755, 0755}, Case{0604, 0604}}) {
    TempDir dir;
    writeFile(dir / "in.ac3", goodStream());
    writeFile(dir / "out.ac3", kOld);
    ASSERT_EQ(chmod((dir / "out.ac3").c_str(), c.before), 0);
    const bool groupChanged = chown((dir / "out.ac3").c_str(), static_cast<uid_t>(-1), otherGroup) == 0;
    if (groupChanged) {
      ASSERT_EQ(chmod((dir / "out.ac3").c_str(), c.before), 0);  // chown drops set-id bits
    }
    const RunResult r = run({tolvekExe(), "--quiet", dir / "in.ac3", dir / "out.ac3"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.ac3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    if (groupChanged) {
      EXPECT_EQ(st.st_gid, otherGroup) << std::oct << c.before;
    }
    EXPECT_EQ(readFile(dir / "out.ac3"), repairedStream());
  }
}

// A file the user could not open for writing is refused, as cp refuses it. Root may write any
// file: the run is then made as another user.
TEST(Cli, AFileTheUserMayNotWriteIsRefused) {
  TempDir dir;
  TempDir io;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(io.path().c_str(), 0777), 0);
  writeFile(dir / "in.ac3", goodStream());
  writeFile(dir / "ro.ac3", kOld);
  ASSERT_EQ(chmod((dir / "in.ac3").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir / "ro.ac3").c_str(), 0444), 0);
  const bool root = geteuid() == 0;
  // The build folder may be closed to other users (a clone in a mkdtemp folder): that user runs a
  // copy of the tool.
  const std::string tool = io / "tolvek.exe";
  writeFile(tool, readFile(tolvekExe()));
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  const RunResult r = runChild(
      {tool, "--quiet", dir / "in.ac3", dir / "ro.ac3"},
      [root] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
      },
      io / "err");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvek.exe: cannot write " + dir / "ro.ac3" + ": Permission denied\n");
  EXPECT_EQ(readFile(dir / "ro.ac3"), kOld);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "ro.ac3"}));
}

// Standard output opened onto the input itself ("tolvek.exe in.ac3 - >> in.ac3", or a report
// appended to it) is refused before anything is written.
TEST(Cli, StandardOutputOntoTheInputIsRefused) {
  TempDir dir;
  TempDir io;
  const Bytes original = goodStream();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{dir / "in.ac3", "-"}, std::vector<std::string>{"--check", dir / "in.ac3"},
        std::vector<std::string>{dir / "in.ac3", dir / "out.ac3"}}) {
    writeFile(dir / "in.ac3", original);
    std::vector<std::string> argv = {tolvekExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string in = dir / "in.ac3";
    const RunResult r = runChild(
        argv, [&in] { dup2(open(in.c_str(), O_WRONLY | O_APPEND), 1); }, io / "err");
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, "tolvek.exe: standard output is INPUT; redirect it elsewhere (the input is never changed)\n");
    EXPECT_EQ(readFile(in), original);
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"in.ac3"});
  }
}

// Standard error opened onto the input (2>> in.ac3), where errors and, with OUTPUT "-", the
// report would go: refused before anything is written, and said on standard output instead,
// unless that too is the input, when the exit status alone says it.
TEST(Cli, StandardErrorOntoTheInputIsRefused) {
  struct Case {
    std::vector<std::string> args;
    bool standardOutputToo;
  };
  TempDir dir;
  TempDir io;
  const Bytes original = goodStream();
  const std::string in = dir / "in.ac3";
  const std::string said = io / "stdout";
  for (const Case& c : {Case{{in, dir / "out.ac3"}, false}, Case{{in, "-"}, false}, Case{{"--check", in}, false},
                        Case{{in, dir / "out.ac3"}, true}}) {
    writeFile(in, original);
    std::vector<std::string> argv = {tolvekExe()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = runChild(
        argv,
        [&] {
          const int onInput = open(in.c_str(), O_WRONLY | O_APPEND);
          dup2(onInput, 2);
          dup2(c.standardOutputToo ? onInput : open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        },
        io / "err");
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(readFile(in), original) << c.args.back();
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"in.ac3"});
    if (!c.standardOutputToo) {
      const Bytes out = readFile(said);
      EXPECT_EQ(std::string(out.begin(), out.end()),
                "tolvek.exe: standard error is INPUT; redirect it elsewhere (the input is never changed)\n")
          << c.args.back();
    }
  }
}

// A closed standard descriptor (tolvek.exe in out >&-) is not taken for a file the tool opens:
// the repair is made, and a report sent to a closed standard output is a report that could not
// be written, as coreutils have it.
TEST(Cli, ClosedStandardDescriptorsAreNotTakenForFiles) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    bool quiet;
    int status;
    const char* err;
  };
  TempDir dir;
  TempDir io;
  writeFile(dir / "in.ac3", goodStream());
  for (const Case& c :
       {Case{"output", {1}, false, 1, "tolvek.exe: cannot write the report: Bad file descriptor\n"},
        Case{"output, quiet", {1}, true, 0, ""}, Case{"input", {0}, false, 0, ""},
        Case{"all three", {0, 1, 2}, true, 0, ""}}) {
    unlink((dir / "out.ac3").c_str());
    std::vector<std::string> argv = {tolvekExe(), dir / "in.ac3", dir / "out.ac3"};
    if (c.quiet) argv.insert(argv.begin() + 1, "--quiet");
    const RunResult r = runChild(
        argv,
        [&c] {
          for (int fd : c.closed) close(fd);
        },
        io / "err");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(readFile(dir / "out.ac3"), repairedStream()) << c.name;
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "out.ac3"})) << c.name;
  }
}

// A report that cannot be written is a failure, said on standard error, as coreutils do.
TEST(Cli, AReportThatCannotBeWrittenFails) {
  TempDir dir;
  TempDir io;
  writeFile(dir / "in.ac3", goodStream());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", dir / "in.ac3"}, std::vector<std::string>{"--help"}}) {
    std::vector<std::string> argv = {tolvekExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = runChild(
        argv, [] { dup2(open("/dev/full", O_WRONLY), 1); }, io / "err");
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.err, "tolvek.exe: cannot write the report: No space left on device\n") << args.front();
  }
}

// INPUT that has no end to read to, or is no file at all, is named for what it is.
TEST(Cli, InputThatIsNotAFileIsNamedForWhatItIs) {
  TempDir io;
  const RunResult random = run({tolvekExe(), "--check", "/dev/urandom"});
  EXPECT_EQ(random.status, 1);
  EXPECT_EQ(random.err, "tolvek.exe: /dev/urandom is a character device, not a file (it has no end to read to)\n");
  const RunResult socket = runChild(
      {tolvekExe(), "--check", "-"},
      [] {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) _exit(125);
        dup2(fds[0], 0);
      },
      io / "err");
  EXPECT_EQ(socket.status, 1);
  EXPECT_EQ(socket.err, "tolvek.exe: standard input is a socket, not a file\n");
}

// What the kernel makes up as it is read has a size that says nothing of what it holds (0 in
// /proc, a page in /sys): it is read to its end, as a stream. The null device is no endless
// device: read, it is empty.
TEST(Cli, InputsWhoseSizeSaysNothingAreReadToTheirEnd) {
  struct Case {
    const char* input;
    const char* err;
    const char* out;
  };
  const Case cases[] = {
      {"/proc/self/status", "tolvek.exe: no AC-3 or E-AC-3 frame found in /proc/self/status; nothing written\n",
       "Nothing written: this file holds no AC-3 audio.\n"},
      {"/sys/kernel/uevent_seqnum",
       "tolvek.exe: no AC-3 or E-AC-3 frame found in /sys/kernel/uevent_seqnum; nothing written\n",
       "Nothing written: this file holds no AC-3 audio.\n"},
      {"/dev/null", "tolvek.exe: no AC-3 or E-AC-3 frame found in /dev/null (an empty file); nothing written\n",
       "Nothing written: this file holds no AC-3 audio; it is empty.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (access(c.input, R_OK) != 0) continue;  // no /sys here
    const RunResult r = run({tolvekExe(), "--check", c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// INPUT "-" is standard input: a file redirected there is read like any other.
TEST(Cli, StandardInputIsReadWhenItIsAFile) {
  TempDir dir;
  TempDir io;
  const std::string in = dir / "in.ac3";
  writeFile(in, goodStream());
  const RunResult file = runChild(
      {tolvekExe(), "--quiet", "-", dir / "out.ac3"}, [&in] { dup2(open(in.c_str(), O_RDONLY), 0); }, io / "err");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(readFile(dir / "out.ac3"), repairedStream());
}

// Frames with one damaged, then a stretch the reader walks through and that the input keeps
// none of, then more frames.
std::vector<Bytes> framesAround(std::size_t stretchPackets, bool transport) {
  std::vector<Bytes> F = stereoFrames(12, 70);
  F[2][200] ^= 4;
  F[9][300] ^= 4;
  if (!transport)
    return {concat({F.begin(), F.begin() + 6}), Bytes(stretchPackets * 188), concat({F.begin() + 6, F.end()})};
  std::vector<Bytes> packets = tsStream(F);
  Bytes null(188, 0xFF);
  null[0] = 0x47;
  null[1] = 0x1F;
  null[2] = 0xFF;
  null[3] = 0x10;
  packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(packets.size() / 2), stretchPackets, null);
  return packets;
}

// Past the start that a pipe's input keeps, by more than its window.
const std::size_t kPastTheHead = (kStreamHeadBytes + (4u << 20)) / 188;
// Past what a pipe keeps of what the probe reads.
const std::size_t kPastTheProbe = (kStreamProbeBytes + (4u << 20)) / 188;

// A capture behind what a download allocated in advance leaves: bytes of anything, or zeros.
Bytes afterJunk(const Bytes& capture, std::size_t junk, bool zeros) {
  Bytes b(junk);
  std::mt19937 rng(3);
  if (!zeros) std::generate(b.begin(), b.end(), [&] { return static_cast<std::uint8_t>(rng()); });
  b.insert(b.end(), capture.begin(), capture.end());
  return b;
}

struct PipedCase {
  const char* name;
  std::function<Bytes()> make;
};

void PrintTo(const PipedCase& c, std::ostream* os) { *os << c.name; }

class PipedInput : public ::testing::TestWithParam<PipedCase> {};

// cat capture | tolvek.exe - out.ac3: the same output, report and status as from the file,
// and --check the same as --check of the file.
TEST_P(PipedInput, RepairsAsTheFileDoes) {
  TempDir dir;
  const Bytes input = GetParam().make();
  writeFile(dir / "in", input);
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "repair");
    const auto args = [&](const std::string& in, const std::string& out) {
      return check ? std::vector<std::string>{tolvekExe(), "--check", in}
                   : std::vector<std::string>{tolvekExe(), in, dir / out};
    };
    const RunResult fromFile = run(args(dir / "in", "file.ac3"));
    PipeFeed feed(input);
    const RunResult fromPipe = run(args("-", "piped.ac3"), feed.readEnd());
    EXPECT_EQ(fromPipe.status, fromFile.status) << fromPipe.err;
    EXPECT_EQ(fromPipe.err, fromFile.err);
    EXPECT_EQ(fromPipe.out, fromFile.out);
    EXPECT_NE(fromFile.out.find("damaged"), std::string::npos) << fromFile.out;
    if (!check) {
      EXPECT_EQ(readFile(dir / "piped.ac3"), readFile(dir / "file.ac3"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, PipedInput,
    ::testing::Values(PipedCase{"Raw", [] { return concat(framesAround(0, false)); }},
                      PipedCase{"Wav", [] { return wav(concat(framesAround(0, false))); }},
                      PipedCase{"Transport", [] { return tsFile(framesAround(0, true)); }},
                      PipedCase{"Program",
                                [] {
                                  std::vector<Bytes> F = stereoFrames(12, 90);
                                  F[4][100] ^= 1;
                                  return psFile(F);
                                }},
                      PipedCase{"TransportAfterJunk",
                                [] { return afterJunk(tsFile(framesAround(0, true)), 1u << 20, false); }},
                      PipedCase{"ProgramAfterZeros",
                                [] {
                                  std::vector<Bytes> F = stereoFrames(12, 90);
                                  F[4][100] ^= 1;
                                  return afterJunk(psFile(F), 256u << 10, true);
                                }},
                      PipedCase{"RawPastTheHead", [] { return concat(framesAround(kPastTheHead, false)); }},
                      // The probe reads the data's first 16 MiB past a chunk of 2 MiB, all of
                      // which the pipe keeps for the reader to start again at the data.
                      PipedCase{"WavFramesFarIntoTheData",
                                [] {
                                  return wav(
                                      concat({Bytes(kDataSearch + (1u << 20)), concat(framesAround(0, false))}),
                                      {0x2000, true, {}, 2u << 20});
                                }},
                      // One bit more in the fmt chunk's length: the next chunk header is taken
                      // from the bytes after it, with a length of more than a gigabyte. The file
                      // is read as a bare stream then, and so is the pipe.
                      PipedCase{"WavChunkLengthDamaged",
                                [] {
                                  Bytes b = wav(concat(framesAround(kPastTheProbe, false)));
                                  b[16] ^= 1;
                                  return b;
                                }},
                      PipedCase{"TransportPastTheHead", [] { return tsFile(framesAround(kPastTheHead, true)); }}),
    [](const auto& param) { return std::string(param.param.name); });

// A pipe that brings nothing is said to, and nothing is written.
TEST(Cli, AnEmptyPipeIsSaidToBeEmpty) {
  TempDir dir;
  PipeFeed feed{Bytes()};
  const RunResult r = run({tolvekExe(), "-", dir / "out.ac3"}, feed.readEnd());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tolvek.exe: no AC-3 or E-AC-3 frame found in standard input (nothing came through the pipe); nothing "
            "written\n");
  EXPECT_EQ(r.out, "Nothing written: nothing came through the pipe.\n");
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{});
}

// The state of a process as /proc tells it: 'S' while it waits in the kernel.
char processState(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// A FIFO by name is read as a stream once a writer comes, as cat reads one: the tool waits
// for the writer, however late, rather than take the FIFO for empty.
TEST(Cli, AFifoWaitsForItsWriter) {
  TempDir dir;
  TempDir io;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes input = tsFile(framesAround(0, true));
  writeFile(dir / "in.ts", input);
  const RunResult fromFile = run({tolvekExe(), "--check", dir / "in.ts"});
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execl(tolvekExe(), tolvekExe(), "--check", fifo.c_str(), nullptr);
    _exit(126);
  }
  // The writer comes only once the tool holds the FIFO open and sleeps: waiting for it.
  int writer = -1;
  int status = 0;
  bool exited = false;
  while (writer < 0 && !exited) {
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (!exited && processState(pid) == 'S') writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::yield();
  }
  ASSERT_FALSE(exited) << "the tool ended before a writer came, with status " << status;
  fcntl(writer, F_SETFL, 0);
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = write(writer, input.data() + done, input.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
  close(writer);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Bytes out = readFile(outPath);
  EXPECT_EQ(std::string(out.begin(), out.end()), fromFile.out);
}

// Names in messages reach the terminal, or the tool's window, with their control characters
// escaped: a name cannot retitle the window, clear it, or print a line of its own.
TEST(Cli, NamesInMessagesAreQuoted) {
  TempDir dir;
  const std::string name = "\x1b]0;All frames good\a\x1b[2J\nAll frames good, nothing to repair.ac3";
  const std::string quoted =
      "$'\\033'']0;All frames good'$'\\a\\033''[2J'$'\\n''All frames good, nothing to repair.ac3'";
  Bytes junk(5000, 0x33);
  writeFile(dir / name, junk);
  const RunResult missing = run({tolvekExe(), "--check", dir / ("x" + name)});
  EXPECT_EQ(missing.err,
            "tolvek.exe: cannot open '" + dir.path() + "/x'" + quoted + ": No such file or directory\n");
  const RunResult notAudio = run({tolvekExe(), dir / name, dir / "out.ac3"});
  EXPECT_EQ(notAudio.status, 1);
  EXPECT_EQ(notAudio.err,
            "tolvek.exe: no AC-3 or E-AC-3 frame found in '" + dir.path() + "/'" + quoted + "; nothing written\n");
  const RunResult output = run({tolvekExe(), dir / name, dir / (name + "/out.ac3")});
  EXPECT_EQ(output.err.find('\x1b'), std::string::npos) << output.err;
}

// INPUT cut short while the tool reads it (a download restarted, a file rewritten): a message
// and exit status 1, never SIGBUS; no temporary file, and the old OUTPUT stays.
TEST(Cli, AnInputThatShrinksWhileReadFailsCleanly) {
  TempDir dir;
  const std::string in = dir / "big.ac3";
  writeFile(in, goodStream());
  ASSERT_EQ(truncate(in.c_str(), 16LL << 30), 0);  // zeros to read for a long while
  writeFile(dir / "old.ac3", kOld);
  TempDir io;
  const std::string errPath = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl(tolvekExe(), tolvekExe(), "--quiet", in.c_str(), (dir / "old.ac3").c_str(), nullptr);
    _exit(126);
  }
  // Once it has read well past where the file will end, the file is cut.
  const std::string io_ = "/proc/" + std::to_string(pid) + "/io";
  std::uint64_t read = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (read < (64u << 20) && std::chrono::steady_clock::now() < deadline) {
    std::ifstream f(io_);
    std::string key;
    while (f >> key >> read && key != "rchar:") {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(truncate(in.c_str(), 1 << 20), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_GE(read, 64u << 20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const Bytes err = readFile(errPath);
  EXPECT_EQ(std::string(err.begin(), err.end()), "tolvek.exe: INPUT changed size while it was read\n");
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"big.ac3", "old.ac3"}));
  EXPECT_EQ(readFile(dir / "old.ac3"), kOld);
}

}  // namespace
}  // namespace tolvek::test
