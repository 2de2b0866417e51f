#include "scanner.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats.h"

namespace tolvek {
namespace {

// A whole frame and the header after it, so a frame can be judged without refilling.
constexpr std::size_t kLookahead = kMaxFrameBytes + kHeaderBytes;

class Scanner {
 public:
  Scanner(StreamSource& source, FrameSink& sink, const std::function<void(std::uint64_t)>& progress,
          std::size_t bufferBytes)
      : source_(source), sink_(sink), progress_(progress),
        buf_(std::max(bufferBytes, kMinScanBuffer)) {}

  void run() {
    for (;;) {
      fill();
      const std::size_t avail = end_ - pos_;
      if (avail < 2) break;
      const std::uint8_t* p = buf_.data() + pos_;
      if (!startsWithSyncword(p)) {
        pos_ = findSync();
        continue;
      }
      const auto h = parseHeader(p, avail);
      if (!h) {
        ++pos_;
        continue;
      }
      if (h->size > avail) {  // only at the end: a truncated frame
        sink_.onHeader(base_ + pos_, *h);
        ++pos_;
        continue;
      }
      if (frameCrcOk(p, *h)) {
        emit(*h, true);
        continue;
      }
      const std::size_t rest = avail - h->size;
      const bool chained = rest == 0 || parseHeader(p + h->size, rest).has_value();
      if (chained && !goodFrameWithin(p, h->size, avail) && !framesWithin(p, h->size, avail)) {
        emit(*h, false);
      } else {
        sink_.onHeader(base_ + pos_, *h);
        ++pos_;
      }
    }
    sink_.onEnd(base_ + end_);
  }

 private:
  // Keeps kLookahead bytes ahead of pos_ until the stream ends (rest == 0 above then means
  // the frame ends exactly at the end of the stream), and up to kScanBehind bytes before it.
  void fill() {
    if (eof_ || end_ - pos_ >= kLookahead) return;
    const std::size_t from = pos_ - std::min(pos_, kScanBehind);
    std::memmove(buf_.data(), buf_.data() + from, end_ - from);
    base_ += from;
    end_ -= from;
    pos_ -= from;
    source_.release(base_ + pos_);
    while (!eof_ && buf_.size() - end_ >= 16) {
      const std::size_t n = source_.fill(buf_.data() + end_, buf_.size() - end_);
      if (n == 0) eof_ = true;
      end_ += n;
    }
    if (progress_) progress_(source_.fileOffset(base_ + end_));
  }

  // A damaged header can claim a size that runs over whole frames (a bit flipped in the size
  // code doubles it): a good frame starting inside shows the claim false.
  static bool goodFrameWithin(const std::uint8_t* p, std::size_t size, std::size_t avail) {
    for (std::size_t i = 2; i + 1 < size; ++i) {
      if (!isSyncword(p[i], p[i + 1])) continue;
      const auto h = parseHeader(p + i, avail - i);
      if (h && h->size <= avail - i && frameCrcOk(p + i, *h)) return true;
    }
    return false;
  }

  // Damaged frames inside the claim show it false too, where their sizes run on exactly to
  // its end.
  static bool framesWithin(const std::uint8_t* p, std::size_t size, std::size_t avail) {
    for (std::size_t i = 2; i + 1 < size; ++i) {
      if (!isSyncword(p[i], p[i + 1])) continue;
      std::size_t at = i;
      while (at < size) {
        const auto h = parseHeader(p + at, avail - at);
        if (!h) break;
        at += h->size;
      }
      if (at == size) return true;
    }
    return false;
  }

  std::size_t findSync() const {
    const std::uint8_t* b = buf_.data();
    std::size_t i = pos_ + 1;
    while (i + 1 < end_) {
      const void* q = std::memchr(b + i, kSyncwordFirst, end_ - 1 - i);
      if (!q) break;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - b);
      if (b[i + 1] == kSyncwordSecond) return i;
      ++i;
    }
    // Keep the last byte: it may be the first half of a syncword.
    return end_ - 1;
  }

  void emit(const FrameHeader& h, bool good) {
    ScannedFrame f;
    f.pos = base_ + pos_;
    f.fileOffset = source_.fileOffset(f.pos);
    f.endFileOffset = source_.fileOffset(f.pos + h.size);
    f.data = buf_.data() + pos_;
    f.behind = pos_;
    f.header = h;
    f.good = good;
    sink_.onFrame(f);
    pos_ += h.size;
  }

  StreamSource& source_;
  FrameSink& sink_;
  const std::function<void(std::uint64_t)>& progress_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;  // stream position of buf_[0]
  bool eof_ = false;
};

}  // namespace

void scanStream(StreamSource& source, FrameSink& sink,
                const std::function<void(std::uint64_t)>& progress, std::size_t bufferBytes) {
  Scanner(source, sink, progress, bufferBytes).run();
}

}  // namespace tolvek
