#include "atomicfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "errors.h"

namespace tolvek {
namespace {

constexpr std::size_t kBufferBytes = 1u << 20;
// Written data is handed to the disk in steps of this size, so that the final fsync has little
// left to wait for.
constexpr std::uint64_t kWritebackStep = 4u << 20;

// The temporary file's name, for the signal handler; one output per process.
char g_tempPath[PATH_MAX + 32];
volatile sig_atomic_t g_tempActive = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int sig) {
  if (g_tempActive) unlink(g_tempPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Keeps the signal handler from running between creating or renaming the file and noting it.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

[[noreturn]] void fail(const std::string& what, int err) {
  throw IoError(what + ": " + std::strerror(err));
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from path to the name of what they point to, which need not exist yet.
std::string followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) fail("cannot write " + path, errno);
    const std::string next(target, static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : folderOf(path) + "/" + next;
  }
  fail("cannot write " + path, ELOOP);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void installSignalCleanup() {
  for (int s : kSignals) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
  }
}

OutputFile::OutputFile(const std::string& path) : buf_(kBufferBytes) {
  struct stat out {};
  struct stat stdoutStat {};
  const bool exists = stat(path.c_str(), &out) == 0;
  if (path == "-" || (exists && fstat(1, &stdoutStat) == 0 && sameFile(out, stdoutStat))) {
    openDirect(1);
  } else if (exists && !S_ISREG(out.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot write " + path, errno);
    openDirect(fd);
  } else {
    path_ = followLinks(path);
    createTemporary();
  }
}

void OutputFile::openDirect(int fd) {
  fd_ = fd;
  struct stat st {};
  // A pipe, a terminal or a character device has nothing to sync.
  syncable_ = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

void OutputFile::createTemporary() {
  const std::string templ = folderOf(path_) + "/.tolvek-XXXXXX";
  if (templ.size() >= sizeof g_tempPath) throw IoError("cannot write output: path too long");
  SignalBlock block;
  std::memcpy(g_tempPath, templ.c_str(), templ.size() + 1);
  fd_ = mkstemp(g_tempPath);
  if (fd_ < 0) fail("cannot create output in " + folderOf(path_), errno);
  syncable_ = true;
  g_tempActive = 1;
}

OutputFile::~OutputFile() {
  if (writeback_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      abandoned_ = true;
    }
    wake_.notify_one();
    writeback_.join();
  }
  SignalBlock block;
  if (fd_ > 1) close(fd_);
  if (g_tempActive) unlink(g_tempPath);
  g_tempActive = 0;
}

void OutputFile::write(const std::uint8_t* data, std::size_t len) {
  if (used_ + len > buf_.size()) flush();
  if (len > buf_.size()) {
    writeAll(data, len);
    return;
  }
  std::memcpy(buf_.data() + used_, data, len);
  used_ += len;
}

void OutputFile::flush() {
  writeAll(buf_.data(), used_);
  used_ = 0;
  if (syncable_ && written_ - handedOver_ >= kWritebackStep) startWriteback();
}

void OutputFile::startWriteback() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handedOver_ = written_;
  }
  wake_.notify_one();
  if (!writeback_.joinable()) writeback_ = std::thread([this] { writebackLoop(); });
}

void OutputFile::writebackLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || synced_ < handedOver_; });
    if (abandoned_ || synced_ >= handedOver_) return;
    const std::uint64_t from = synced_;
    const std::uint64_t to = handedOver_;
    lock.unlock();
    // Waiting as a sync does keeps the block layer from throttling this as mere background
    // writeback.
    const int rc = sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    const int err = rc != 0 ? errno : 0;
    lock.lock();
    synced_ = to;
    if (err != 0 && writebackError_ == 0) writebackError_ = err;
  }
}

void OutputFile::finishWriteback() {
  if (!writeback_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writeback_.join();
  // An error seen here may not be seen again by fsync.
  if (writebackError_ != 0) fail("cannot write output", writebackError_);
}

void OutputFile::writeAll(const std::uint8_t* data, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd_, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write output", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += len;
}

void OutputFile::commit() {
  flush();
  finishWriteback();
  if (path_.empty()) {
    if (syncable_ && fsync(fd_) != 0 && errno != EINVAL) fail("cannot write output", errno);
    if (fd_ > 1 && close(fd_) != 0) {
      fd_ = -1;
      fail("cannot write output", errno);
    }
    fd_ = -1;
    return;
  }
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) fail("cannot write output", errno);
  if (fsync(fd_) != 0) fail("cannot write output", errno);
  if (close(fd_) != 0) {
    fd_ = -1;
    fail("cannot write output", errno);
  }
  fd_ = -1;
  {
    SignalBlock block;
    if (rename(g_tempPath, path_.c_str()) != 0) fail("cannot write " + path_, errno);
    g_tempActive = 0;
  }
  // Make the rename itself durable.
  const int dir = open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace tolvek
