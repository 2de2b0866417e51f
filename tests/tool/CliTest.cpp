// The command line and the safety of the output: usage errors, same-file refusal, no partial
// output on any failure or signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Support.h"

extern char** environ;

namespace tolvek::test {
namespace {

constexpr SilentFrameParams kStereo{0, 20, 8, 0, 2, 0};

Bytes goodStream() {
  std::vector<Bytes> F;
  for (unsigned i = 0; i < 20; ++i) F.push_back(makeFrame(kStereo, i));
  F[5][300] ^= 1;
  return concat(F);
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
                      UsageCase{"UnknownConcealment", {"--conceal=noise", "a", "b"},
                                "unknown concealment 'noise' (use silence, repeat or drop)"}),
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
    ::testing::Values(
        SameFileCase{"SamePath", [](const std::string& d) { return d + "/in.ac3"; }},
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
    ::testing::Values(
        FailureCase{"JunkOnly",
                    [](const std::string& d) {
                      Bytes junk(200000);
                      for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
                      writeFile(d + "/junk.bin", junk);
                      return std::make_pair(d + "/junk.bin", d + "/old.ac3");
                    },
                    "no AC-3 or E-AC-3 frame found"},
        FailureCase{"EmptyFile",
                    [](const std::string& d) {
                      writeFile(d + "/empty.ac3", {});
                      return std::make_pair(d + "/empty.ac3", d + "/old.ac3");
                    },
                    "no AC-3 or E-AC-3 frame found"},
        FailureCase{"MissingInput",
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

class Signals : public ::testing::TestWithParam<int> {};

// A signal in the middle of a run removes the temporary file; the old OUTPUT stays.
TEST_P(Signals, RemoveTheTemporaryFile) {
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
  const char* argv[] = {tolvekExe(), "--quiet", in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  bool sawTemp = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sawTemp && std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : listFolder(dir.path())) sawTemp = sawTemp || name.rfind(".tolvek-", 0) == 0;
    if (!sawTemp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, GetParam());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(sawTemp);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam());
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"big.ac3", "old.ac3"}));
  EXPECT_EQ(readFile(out), kOld);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Signals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param) { return std::string(param.param == SIGINT ? "Int" : "Term"); });

}  // namespace
}  // namespace tolvek::test
