/*
 * Makes seeded AC-3 and E-AC-3 frames for the tests, and gives them the files, child processes,
 * pipes and failing system calls to try a program with. Frames are filled with pseudo-random bytes
 * first and get their CRCs last, so the same arguments give the same bytes. A child's output goes
 * through files that are read back once it has ended. System call faults last as long as the
 * process they are set in, so they belong in the set-up step that runs between fork and exec.
 */
#include "Support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "crc16.h"
#include "frame.h"

extern char** environ;

namespace tolvek::test {
namespace fs = std::filesystem;

Bytes makeFrame(const SilentFrameParams& p, unsigned seed) {
  Bytes f = buildSilentFrame(p);
  std::mt19937 rng(seed);
  // Random bytes after the header and audio-block start, where the scanner does not look.
  for (std::size_t i = 16; i + 2 < f.size(); ++i) f[i] = static_cast<std::uint8_t>(rng());
  // Sealing has to come last, as the random bytes have spoilt the CRCs the frame was built with.
  sealAc3Frame(f.data(), f.size());
  return f;
}

// Frame i gets seed firstSeed + i, so runs whose seed ranges do not overlap differ in their
// filling.
std::vector<Bytes> stereoFrames(std::size_t count, unsigned firstSeed) {
  std::vector<Bytes> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    frames.push_back(makeFrame(kStereo, firstSeed + static_cast<unsigned>(i)));
  return frames;
}

// Only the header fields and the CRC are meaningful; the rest is noise that no decoder should be
// given. The size must be even and at most 4096, the most that the 11 bits of frmsiz can tell.
Bytes makeEac3Frame(unsigned fscod, unsigned acmod, unsigned lfeon, std::size_t size, unsigned seed,
                    unsigned strmtyp) {
  Bytes f(size);
  std::mt19937 rng(seed);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  // The size in 16-bit words, less one: 1024 bytes give 511, or 0x1FF, stored as 1 in the low bits
  // of byte 2 and 0xFF in byte 3.
  const unsigned frmsiz = static_cast<unsigned>(size / 2 - 1);
  f[0] = 0x0B;
  f[1] = 0x77;
  f[2] = static_cast<std::uint8_t>((strmtyp << 6) | (frmsiz >> 8));  // substreamid 0
  f[3] = static_cast<std::uint8_t>(frmsiz);
  f[4] = static_cast<std::uint8_t>((fscod << 6) | (3 << 4) | (acmod << 1) | lfeon);
  f[5] = static_cast<std::uint8_t>(16 << 3);
  // The CRC covers what lies between the syncword and the CRC itself, two bytes at each end left
  // out.
  const std::uint16_t crc = crc16(0, f.data() + 2, size - 4);
  f[size - 2] = static_cast<std::uint8_t>(crc >> 8);
  f[size - 1] = static_cast<std::uint8_t>(crc);
  return f;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A rest that has no readable header, or is shorter than its header says, becomes the last piece
// whole, so no byte is lost: two frames of 768 bytes and 100 bytes of a third give 768, 768 and
// 100.
std::vector<Bytes> splitFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  for (auto at = stream.begin(); at != stream.end();) {
    const auto left = static_cast<std::size_t>(stream.end() - at);
    const auto h = parseHeader(&*at, left);
    const auto size = static_cast<std::ptrdiff_t>(h && h->size <= left ? h->size : left);
    frames.emplace_back(at, at + size);
    at += size;
  }
  return frames;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tolvek-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

// The error code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Output goes to files, not pipes, so a child that writes a lot cannot block while this waits for
// it to end. A negative standardInput gives the child an empty input.
RunResult run(const std::vector<std::string>& argv, int standardInput) {
  TempDir io;
  const std::string outPath = io / "out";
  const std::string errPath = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (standardInput >= 0)
    posix_spawn_file_actions_adddup2(&actions, standardInput, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  // Death by a signal reads as in a shell: signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes out = readFile(outPath);
  const Bytes err = readFile(errPath);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

// Forks by hand so that setUp can change the child alone. It runs after the redirections, which
// its limits therefore cannot upset. There is no PATH search, so argv[0] must be a path, and
// standard output is dropped.
RunResult runChild(const std::vector<std::string>& argv, const std::function<void()>& setUp,
                   const std::string& errPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(err, 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setUp();
    execv(args[0], args.data());
    // Leaves without running the exit handlers or flushing the buffers copied from the parent.
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes err = readFile(errPath);
  r.err.assign(err.begin(), err.end());
  return r;
}

// The filter cannot be taken off again and survives exec. Faults are tried in order and the first
// that matches decides; an error of 0 kills the process.
bool injectSyscallFaults(const std::vector<SyscallFault>& faults) {
  std::vector<sock_filter> code;
  const auto load = [&code](std::uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
  load(offsetof(seccomp_data, arch));
  // System call numbers differ between architectures, so a call from another one is let through
  // unexamined.
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  load(offsetof(seccomp_data, nr));
  for (const SyscallFault& f : faults) {
    const std::uint32_t action = f.error == 0 ? SECCOMP_RET_KILL_PROCESS
                                              : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(f.error) & 0xffff);
    const auto number = static_cast<std::uint32_t>(f.number);
    if (f.flagBit == 0) {
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
      code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
      continue;
    }
    // Not this call: on to the next, the number still loaded; this call without the bit: the
    // number loaded again.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
    // Loads the low half of the 64-bit argument, so flagBit can only test its lower 32 bits.
    load(static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * f.argIndex));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, f.flagBit, 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    load(offsetof(seccomp_data, nr));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  // Without privileges, the kernel takes a filter only once no_new_privs is set.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::vector<SyscallFault> withoutUnnamedFiles() {
  // The bit that tells O_TMPFILE from O_DIRECTORY, which it includes.
  constexpr std::uint32_t kUnnamed = O_TMPFILE & ~O_DIRECTORY;
  // The flags are the third argument of openat but the second of open.
  return {{SYS_openat, EOPNOTSUPP, 2, kUnnamed}, {SYS_open, EOPNOTSUPP, 1, kUnnamed}};
}

PipeFeed::PipeFeed(Bytes data) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  readEnd_ = fds[0];
  // A thread does the writing because a pipe holds only so much: more data than that would block
  // the constructor before anyone could read.
  writer_ = std::thread([data = std::move(data), fd = fds[1]] {
    // A reader that goes early makes the write fail with EPIPE, not kill the tests.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The reader sees the end of the data only when the write end is closed.
    close(fd);
  });
}

PipeFeed::~PipeFeed() {
  // Closing comes before joining: a writer stuck on a full pipe then fails with EPIPE and ends,
  // where joining first would wait forever.
  close(readEnd_);
  writer_.join();
}

bool haveFfmpeg() {
  // Looked up once per process. With the cache variable set, its "versions" entry decides and
  // nothing is run.
  static const bool found = [] {
    if (const char* cache = std::getenv("TOLVEK_ORACLE_CACHE")) return fs::exists(fs::path(cache) / "versions");
    try {
      return run({"ffmpeg", "-version"}).status == 0 && run({"ffprobe", "-version"}).status == 0;
    } catch (const std::exception&) {
      return false;
    }
  }();
  // Outside the cached lookup, so each test that asks fails, not just the first.
  if (!found && std::getenv("TOLVEK_REQUIRE_FFMPEG")) {
    ADD_FAILURE() << "ffmpeg and ffprobe are required here (TOLVEK_REQUIRE_FFMPEG) and were not found: "
                     "install Debian's ffmpeg package";
  }
  return found;
}

const char* tolvekExe() { return TOLVEK_EXE; }

}  // namespace tolvek::test
