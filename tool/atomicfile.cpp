#include "atomicfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "errors.h"
#include "quote.h"

namespace tolvek {
namespace {

// Each of the two output buffers; a multiple of kAlignment.
constexpr std::size_t kOutputBufferBytes = 1u << 20;
// What writing around the page cache asks of buffer addresses, file offsets and lengths.
constexpr std::size_t kAlignment = 4096;
// How many symbolic links in a row are followed, as the kernel does.
constexpr int kMaxLinkHops = 40;

// The temporary file's name, for the signal handler; one output per process.
char g_tempPath[PATH_MAX + 32];
volatile sig_atomic_t g_tempActive = 0;

// Every signal whose default ends the process and that can be caught, but the faults: a fault
// is left to the sanitizers' handlers and the default, and the unnamed file leaves nothing then.
const int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,  SIGTERM,
                        SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGSTKFLT};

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

[[noreturn]] void fail(const std::string& what, int err) { throw IoError(what + ": " + std::strerror(err)); }

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// fs.protected_symlinks: whether the kernel refuses to follow a link in a sticky folder that
// others may write, unless the link is the follower's or the folder owner's. Assumed on when
// it cannot be read, as every distribution sets it.
bool symlinksProtected() {
  const int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char c = '1';
  const bool read1 = read(fd, &c, 1) == 1;
  close(fd);
  return !read1 || c != '0';
}

// Whether the kernel would follow the link at path when opening it, by the rule above.
bool mayFollow(const std::string& path, const struct stat& link) {
  struct stat folder {};
  if (stat(folderOf(path).c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid || !symlinksProtected();
}

// Follows symbolic links from path to the name of what they point to, which need not exist yet;
// refused, as open() would refuse it, where the kernel would not follow one of them.
std::string followLinks(const std::string& given) {
  std::string path = given;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (!mayFollow(path, st)) fail("cannot write " + quoteName(given), EACCES);
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) fail("cannot write " + quoteName(given), errno);
    const std::string next(target, static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : folderOf(path) + "/" + next;
  }
  fail("cannot write " + quoteName(given), ELOOP);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A name for the unnamed file that nothing in its folder has yet.
std::string randomName(const std::string& folder) {
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<unsigned long>(clock());
    std::memcpy(bytes, &t, std::min(sizeof t, sizeof bytes));
  }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = folder + "/.tolvek-";
  for (unsigned char b : bytes) name += kDigits[b % 62];
  return name;
}

}  // namespace

void installSignalCleanup() {
  signal(SIGXFSZ, SIG_IGN);
  for (int s : kSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
  }
}

OutputFile::OutputFile(const std::string& path) {
  for (Buffer& b : buffers_) {
    void* p = nullptr;
    if (posix_memalign(&p, kAlignment, kOutputBufferBytes) != 0) throw std::bad_alloc();
    b.reset(static_cast<std::uint8_t*>(p));
  }
  struct stat out {};
  struct stat stdoutStat {};
  const bool exists = stat(path.c_str(), &out) == 0;
  if (path == "-" || (exists && fstat(1, &stdoutStat) == 0 && sameFile(out, stdoutStat))) {
    openDirect(1);
  } else if (exists && !S_ISREG(out.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("cannot write " + quoteName(path), errno);
    openDirect(fd);
  } else {
    if (exists) openExisting(path);
    path_ = followLinks(path);
    struct stat now {};
    if (replaced_ && (lstat(path_.c_str(), &now) != 0 || !sameFile(now, *replaced_)))
      throw IoError("cannot write " + quoteName(path) + ": it was replaced while it was opened");
    createTemporary();
  }
}

void OutputFile::openExisting(const std::string& path) {
  // O_CREAT, as a shell's ">" opens, is what fs.protected_regular looks at; the file exists,
  // and nothing is truncated or written through this descriptor.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot write " + quoteName(path), errno);
  struct stat st {};
  const int err = fstat(fd, &st) == 0 ? 0 : errno;
  close(fd);
  if (err != 0) fail("cannot write " + quoteName(path), err);
  replaced_ = st;
}

void OutputFile::openDirect(int fd) {
  fd_ = fd;
  struct stat st {};
  // A pipe, a terminal or a character device has nothing to sync.
  syncable_ = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

void OutputFile::createTemporary() {
  const std::string folder = folderOf(path_);
  fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed_ = fd_ >= 0;
  if (!unnamed_) {
    // The file system has no unnamed files: a hidden name, removed on failure and on signals.
    const std::string templ = folder + "/.tolvek-XXXXXX";
    if (templ.size() >= sizeof g_tempPath) throw IoError("cannot write output: path too long");
    SignalBlock block;
    std::memcpy(g_tempPath, templ.c_str(), templ.size() + 1);
    fd_ = mkstemp(g_tempPath);
    if (fd_ < 0) fail("cannot create output in " + quoteName(folder), errno);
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
    const std::size_t take = std::min(len, kOutputBufferBytes - used_);
    std::memcpy(buffers_[current_].get() + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
    if (used_ == kOutputBufferBytes) emit();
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
  if (!writer_.joinable() && !writesHere_) {
    try {
      writer_ = std::thread([this] { writerLoop(); });
    } catch (const std::system_error&) {
      // No thread to be had: its stack does not fit under a small address space limit
      // (ulimit -v), or the user may start no more. The writes are made here instead.
      writesHere_ = true;
    }
  }
  const std::uint64_t offset = handed_;
  handed_ += len;
  if (writesHere_) {
    if (const int err = writeAt(data, len, offset); err != 0) fail("cannot write output", err);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = data;
    jobLen_ = len;
    jobOffset_ = offset;
  }
  changed_.notify_all();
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
  setModeAndGroup();
  if (fsync(fd_) != 0) fail("cannot write output", errno);
  const bool inPlace = unnamed_ && linkIntoPlace();
  if (close(fd_) != 0) {
    fd_ = -1;
    if (inPlace) unlink(path_.c_str());
    fail("cannot write output", errno);
  }
  fd_ = -1;
  if (!inPlace) {
    SignalBlock block;
    if (rename(g_tempPath, path_.c_str()) != 0) fail("cannot write " + quoteName(path_), errno);
    g_tempActive = 0;
  }
  // Make the rename itself durable.
  const int dir = open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

void OutputFile::setModeAndGroup() {
  // The new file is private so far; give it the mode a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  if (replaced_) {
    // The replaced file's permissions, less set-id bits; its group where the user may set it,
    // else no group permissions, which would be given to another group.
    mode = replaced_->st_mode & 0777;
    struct stat now {};
    if (fstat(fd_, &now) != 0) fail("cannot write output", errno);
    if (now.st_gid != replaced_->st_gid && fchown(fd_, static_cast<uid_t>(-1), replaced_->st_gid) != 0)
      mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (fchmod(fd_, mode) != 0) fail("cannot write output", errno);
}

bool OutputFile::linkIntoPlace() {
  // linkat through /proc needs no privilege; AT_EMPTY_PATH works without /proc for those who
  // have it. A new OUTPUT gets its name at once; one that replaces a file gets a temporary name
  // that lives only until the rename, with the signals that remove it blocked.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const auto link = [&](const std::string& name) {
    const int rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    return rc != 0 && errno == ENOENT ? linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) : rc;
  };
  if (!replaced_) {
    if (link(path_) == 0) return true;
    if (errno != EEXIST) fail("cannot write " + quoteName(path_), errno);
  }
  const std::string folder = folderOf(path_);
  SignalBlock block;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = randomName(folder);
    if (name.size() >= sizeof g_tempPath) throw IoError("cannot write output: path too long");
    if (link(name) == 0) {
      std::memcpy(g_tempPath, name.c_str(), name.size() + 1);
      g_tempActive = 1;
      return false;
    }
    if (errno != EEXIST) fail("cannot write " + quoteName(path_), errno);
  }
  fail("cannot write " + quoteName(path_), EEXIST);
}

}  // namespace tolvek
