#include "atomicfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "errors.h"

namespace tolvek {
namespace {

// Each of the two output buffers; a multiple of kAlignment.
constexpr std::size_t kBufferBytes = 1u << 20;
// What writing around the page cache asks of buffer addresses, file offsets and lengths.
constexpr std::size_t kAlignment = 4096;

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

OutputFile::OutputFile(const std::string& path) {
  for (Buffer& b : buffers_) {
    void* p = nullptr;
    if (posix_memalign(&p, kAlignment, kBufferBytes) != 0) throw std::bad_alloc();
    b.reset(static_cast<std::uint8_t*>(p));
  }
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
  {
    SignalBlock block;
    std::memcpy(g_tempPath, templ.c_str(), templ.size() + 1);
    fd_ = mkstemp(g_tempPath);
    if (fd_ < 0) fail("cannot create output in " + folderOf(path_), errno);
    g_tempActive = 1;
  }
  syncable_ = true;
  const int flags = fcntl(fd_, F_GETFL);
  bypassCache_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
}

OutputFile::~OutputFile() {
  stopWriter();
  SignalBlock block;
  if (fd_ > 1) close(fd_);
  if (g_tempActive) unlink(g_tempPath);
  g_tempActive = 0;
}

void OutputFile::write(const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    const std::size_t take = std::min(len, kBufferBytes - used_);
    std::memcpy(buffers_[current_].get() + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
    if (used_ == kBufferBytes) emit();
  }
}

void OutputFile::emit() {
  if (path_.empty()) {
    writeAll(buffers_[current_].get(), used_);
  } else {
    handOver(buffers_[current_].get(), used_);
    current_ ^= 1;
  }
  used_ = 0;
}

void OutputFile::handOver(const std::uint8_t* data, std::size_t len) {
  waitForWriter();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = data;
    jobLen_ = len;
    jobOffset_ = handed_;
  }
  handed_ += len;
  changed_.notify_all();
  if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
}

void OutputFile::waitForWriter() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return job_ == nullptr; });
  if (writeError_ != 0) fail("cannot write output", writeError_);
}

void OutputFile::stopWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void OutputFile::writerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return job_ != nullptr || stopping_; });
    if (job_ == nullptr) return;
    const std::uint8_t* data = job_;
    const std::size_t len = jobLen_;
    const std::uint64_t offset = jobOffset_;
    lock.unlock();
    const int err = writeAt(data, len, offset);
    lock.lock();
    if (err != 0 && writeError_ == 0) writeError_ = err;
    job_ = nullptr;
    changed_.notify_all();
  }
}

int OutputFile::writeAt(const std::uint8_t* data, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pwrite(fd_, data + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Some file systems take O_DIRECT and then refuse the writes: go through the cache.
      if (errno == EINVAL && bypassCache_) {
        bypassCache_ = false;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_DIRECT);
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  // Through the cache, the range is written out now, while the other buffer fills.
  if (!bypassCache_) {
    sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(len),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  return 0;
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
}

void OutputFile::commit() {
  if (path_.empty()) {
    emit();
    if (syncable_ && fsync(fd_) != 0 && errno != EINVAL) fail("cannot write output", errno);
    if (fd_ > 1 && close(fd_) != 0) {
      fd_ = -1;
      fail("cannot write output", errno);
    }
    fd_ = -1;
    return;
  }
  // Bypassing the cache takes whole blocks: the last one is padded, then cut off again.
  const std::uint64_t size = handed_ + used_;
  const std::size_t padded = (used_ + kAlignment - 1) / kAlignment * kAlignment;
  std::memset(buffers_[current_].get() + used_, 0, padded - used_);
  handOver(buffers_[current_].get(), padded);
  waitForWriter();
  stopWriter();
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("cannot write output", errno);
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
