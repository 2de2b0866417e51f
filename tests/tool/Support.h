// Helpers for the tool's tests: synthetic frames, temporary folders, running programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "silentframe.h"

namespace tolvek::test {

using Bytes = std::vector<std::uint8_t>;

// The frame most tests are made of: 48 kHz stereo at 192 kb/s, 768 bytes, 32 ms.
constexpr SilentFrameParams kStereo{0, 20, 8, 0, 2, 0};
constexpr std::size_t kStereoBytes = 768;

// An AC-3 frame with the header of p, seeded random payload and both CRCs right: the scanner
// takes it as good although no decoder would make sound of it.
Bytes makeFrame(const SilentFrameParams& p, unsigned seed);
// count such stereo frames, seeded firstSeed, firstSeed + 1, ...
std::vector<Bytes> stereoFrames(std::size_t count, unsigned firstSeed);
// The same for E-AC-3 (bsid 16, six blocks), of stream type strmtyp (1: dependent).
Bytes makeEac3Frame(unsigned fscod, unsigned acmod, unsigned lfeon, std::size_t size, unsigned seed,
                    unsigned strmtyp = 0);

Bytes concat(const std::vector<Bytes>& parts);
// A stream cut into its frames, each as long as its header says. Bytes that do not start a
// whole frame end it, as one last piece: a clean stream's pieces are all frames.
std::vector<Bytes> splitFrames(const Bytes& stream);
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);
// Names in a folder, sorted.
std::vector<std::string> listFolder(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments as given, no shell in between; standard input is
// standardInput when given, else /dev/null.
RunResult run(const std::vector<std::string>& argv, int standardInput = -1);

// Runs argv in a child that first calls setUp; returns its exit status, and standard error,
// which goes through errPath; standard output goes where setUp puts it, else to /dev/null.
RunResult runChild(const std::vector<std::string>& argv, const std::function<void()>& setUp,
                   const std::string& errPath);

// A system call made to fail in a child before it runs the tool, as a file system or a kernel
// that refuses it would: with an errno, or by killing the process there and then, as SIGKILL
// would at that point. With flagBit, only calls whose argument argIndex has that bit set.
struct SyscallFault {
  long number;
  int error;  // 0: the process is killed
  unsigned argIndex = 0;
  std::uint32_t flagBit = 0;
};
// Installs the faults in this process (a child, between fork and exec) with seccomp; false
// when the kernel refuses the filter.
bool injectSyscallFaults(const std::vector<SyscallFault>& faults);
// The faults of a file system without unnamed files (O_TMPFILE).
std::vector<SyscallFault> withoutUnnamedFiles();

// Bytes poured into a pipe by a thread of its own, as "cat file |" does: the write end is
// closed when all is written, or when the reader has gone.
class PipeFeed {
 public:
  explicit PipeFeed(Bytes data);
  ~PipeFeed();  // closes the read end, then waits for the writer
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;
  int readEnd() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  std::thread writer_;
};

// Whether ffmpeg and ffprobe are on the PATH: as the oracle's set-up found them once for the
// run (its cache folder in TOLVEK_ORACLE_CACHE), or else asked once per process. Where the run
// requires them (TOLVEK_REQUIRE_FFMPEG), their absence also fails the calling test.
bool haveFfmpeg();

const char* tolvekExe();

}  // namespace tolvek::test
