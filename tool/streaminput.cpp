#include "streaminput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "errors.h"

namespace tolvek {
namespace {

// The most one read asks of the pipe: more than a pipe holds by default.
constexpr std::size_t kReadChunk = 256 * 1024;
// What the pipe is asked to hold: as much as a user may give one without privileges while
// /proc/sys/fs/pipe-max-size stands at its default.
constexpr std::size_t kPipeBytes = 1024 * 1024;

}  // namespace

StreamInput::StreamInput(int fd, std::string name, std::size_t headBytes, std::size_t windowBytes,
                         std::size_t probeBytes)
    : fd_(fd),
      name_(std::move(name)),
      headBytes_(headBytes),
      probeBytes_(probeBytes),
      windowBytes_(std::max<std::size_t>(windowBytes, 1)) {
  // A pipe holds 64 KiB by default, so the writer and this reader take turns every 64 KiB,
  // each turn a wake-up: a 1 GB capture piped in took four times as long as with 1 MiB.
  // Where the system refuses the size, the pipe stays as it is.
  fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
}

std::size_t StreamInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const std::uint64_t at = offset + done;
    const std::size_t want = len - done;
    if (at < head_.size()) {
      const std::size_t n = std::min<std::size_t>(want, head_.size() - static_cast<std::size_t>(at));
      std::memcpy(dst + done, head_.data() + at, n);
      done += n;
      continue;
    }
    if (at >= received_) {
      // Read on; bytes before at that nobody asked for are passed over.
      if (!receive()) break;
      continue;
    }
    const std::uint64_t windowStart = received_ - window_.size();
    if (at < windowStart) {
      throw IoError(name_ +
                    " is a pipe, read once from start to end, and this input would have to be read again from an "
                    "earlier place; save it to a file first");
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, received_ - at));
    std::memcpy(dst + done, window_.data() + (at - windowStart), n);
    done += n;
  }
  return done;
}

void StreamInput::endProbe() {
  probing_ = false;
  headBytes_ = std::max(headBytes_, head_.size());
}

bool StreamInput::receive() {
  if (ended_) return false;
  const std::size_t headCapacity = probing_ ? std::max(headBytes_, probeBytes_) : headBytes_;
  // The head grows only while nothing has gone past it.
  const bool intoHead = head_.size() < headCapacity && received_ == head_.size();
  std::vector<std::uint8_t>& into = intoHead ? head_ : window_;
  const std::size_t capacity = intoHead ? headCapacity : windowBytes_;
  // Reserved for what is usually kept, and filled as the stream comes: a short stream takes
  // only its own size. A probe that reads further makes the head grow.
  const std::size_t usual = intoHead ? std::min(headBytes_, capacity) : capacity;
  if (into.capacity() < usual) into.reserve(usual);
  // A full window keeps its later half, for a read that overlaps the one before.
  if (into.size() == capacity)
    into.erase(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(capacity - capacity / 2));
  const std::size_t at = into.size();
  into.resize(at + std::min(kReadChunk, capacity - at));
  const std::size_t got = readSome(into.data() + at, into.size() - at);
  into.resize(at + got);
  received_ += got;
  ended_ = got == 0;
  return !ended_;
}

std::size_t StreamInput::readSome(std::uint8_t* dst, std::size_t len) {
  for (;;) {
    // Before every read: a FIFO opened without a writer reads as ended until one comes, while
    // poll waits for one, as a blocking open would. Standard input may also be non-blocking.
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      throw IoError("cannot read " + name_ + ": " + std::strerror(errno));
    }
    const ssize_t n = read(fd_, dst, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      throw IoError("cannot read " + name_ + ": " + std::strerror(errno));
  }
}

}  // namespace tolvek
