#include "scanner.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "crc16.h"
#include "formats.h"

namespace tolvek {
namespace {

// A whole frame and the header after it, so a frame can be judged without refilling.
constexpr std::size_t kLookahead = kMaxFrameBytes + kHeaderBytes;

class Scanner {
 public:
  Scanner(StreamSource& source, FrameSink& sink, const std::function<void(std::uint64_t)>& progress,
          std::size_t bufferBytes)
      : source_(source), sink_(sink), progress_(progress), buf_(std::max(bufferBytes, kMinScanBuffer)) {}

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
      if (crcOk(pos_, *h, false)) {
        emit(*h, true);
        continue;
      }
      const std::size_t rest = avail - h->size;
      const bool chained = rest == 0 || parseHeader(p + h->size, rest).has_value();
      bool headerFits = true;
      if (chained && !goodFrameWithin(pos_, h->size, headerFits) &&
          !(headerFits && framesWithin(p, h->size, avail))) {
        emit(*h, false);
      } else {
        sink_.onHeader(base_ + pos_, *h);
        ++pos_;
      }
    }
    passMarks(base_ + end_);
    sink_.onEnd(base_ + end_);
  }

 private:
  // Keeps kLookahead bytes ahead of pos_ until the stream ends (rest == 0 above then means
  // the frame ends exactly at the end of the stream), and up to kScanBehind bytes before it.
  void fill() {
    if (eof_ || end_ - pos_ >= kLookahead) return;
    const std::size_t from = pos_ - std::min(pos_, kScanBehind);
    std::memmove(buf_.data(), buf_.data() + from, end_ - from);
    remValid_ = false;
    base_ += from;
    end_ -= from;
    pos_ -= from;
    source_.forgetBefore(base_ + pos_);
    while (!eof_ && buf_.size() - end_ >= 16) {
      const std::size_t n = source_.fill(buf_.data() + end_, buf_.size() - end_);
      if (n == 0) eof_ = true;
      end_ += n;
    }
    if (progress_) progress_(source_.fileOffset(base_ + end_));
  }

  // A damaged header can claim a size that runs over whole frames (a bit flipped in the size
  // code doubles it): a good frame starting inside shows the claim false. Junk can hold a
  // header every few bytes, each claiming thousands: every candidate inside is judged once,
  // in order, and the first good one found is kept for the claims after, so that the time
  // stays in proportion to the input. headerFits: false when, as the judging saw, no header
  // inside claims a size that ends within the claim, so that no frames inside can run on
  // exactly to its end (framesWithin need not look).
  bool goodFrameWithin(std::size_t at, std::size_t size, bool& headerFits) {
    const std::uint64_t lo = base_ + at + 2;
    const std::uint64_t hi = base_ + at + size - 1;
    headerFits = true;
    if (firstGood_ && *firstGood_ >= lo) return *firstGood_ < hi;
    const std::uint64_t from = std::max(lo, judgedTo_);
    bool fits = from > lo;  // the candidates judged before are not seen here
    bool remembering = true;
    for (std::uint64_t g = from; g < hi; ++g) {
      const std::size_t i = static_cast<std::size_t>(g - base_);
      if (buf_[i] != 0x0B || buf_[i + 1] != 0x77) continue;
      const auto h = parseHeader(buf_.data() + i, end_ - i);
      if (!h) continue;
      fits = fits || i + h->size <= at + size;
      if (h->size > end_ - i) {
        // Not judged yet: it runs past what is read. Later claims ask again from here.
        if (remembering) judgedTo_ = g;
        remembering = false;
        continue;
      }
      if (crcOk(i, *h, true)) {
        if (remembering) {
          firstGood_ = g;
          judgedTo_ = g + 1;
        }
        return true;
      }
    }
    if (remembering) {
      judgedTo_ = std::max(judgedTo_, hi);
      firstGood_.reset();
    }
    headerFits = fits;
    return false;
  }

  // frameCrcOk, for the frame at buf_[at]. In junk, where candidates overlap, from the CRC
  // remainders after each byte, so that each candidate costs the same whatever its size: for
  // candidates inside claims, and for any frame whose bytes those remainders already cover.
  bool crcOk(std::size_t at, const FrameHeader& h, bool inJunk) {
    const std::size_t end = at + h.size;
    const bool covered = remValid_ && at + 2 >= remFrom_ && end <= remTo_;
    if (!inJunk && !covered) return frameCrcOk(buf_.data() + at, h);
    bool clean = false;
    if (h.eac3) {
      clean = rangeClean(at + 2, end);
    } else {
      const std::size_t boundary = at + crc1Boundary(h.size);
      clean = rangeClean(at + 2, boundary) && rangeClean(boundary, end);
    }
    // As in frameCrcOk, zeros after a syncword are never a frame.
    return clean && std::any_of(buf_.data() + at + 2, buf_.data() + end, [](std::uint8_t b) { return b != 0; });
  }

  // Whether the CRC over buf_[from, to) is zero: the remainders after each byte, from a start
  // where it is taken as 0, give it as rem[to] - rem[from] * x^(8 (to - from)).
  bool rangeClean(std::size_t from, std::size_t to) {
    if (rem_.size() < buf_.size() + 1) rem_.resize(buf_.size() + 1);
    if (!remValid_ || from < remFrom_ || from > remTo_) {
      remFrom_ = remTo_ = from;
      rem_[from] = 0;
      remValid_ = true;
    }
    if (to > remTo_) {
      crc16Each(rem_[remTo_], buf_.data() + remTo_, to - remTo_, rem_.data() + remTo_ + 1);
      remTo_ = to;
    }
    return rem_[to] == crc16MulMod(rem_[from], bytePowers()[to - from]);
  }

  // x^(8 n) modulo the CRC polynomial, for n up to the largest frame.
  static const std::vector<std::uint16_t>& bytePowers() {
    static const std::vector<std::uint16_t> powers = [] {
      std::vector<std::uint16_t> p(kMaxFrameBytes + 1);
      p[0] = 1;
      for (std::size_t n = 1; n < p.size(); ++n) p[n] = crc16MulMod(p[n - 1], 0x0100);
      return p;
    }();
    return powers;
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

  // The marks up to a stream position go to the sink in order with the frames.
  void passMarks(std::uint64_t pos) {
    while (const auto mark = source_.takeMark(pos)) sink_.onMark(*mark);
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
    passMarks(f.pos);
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
  // CRC remainders after each byte of buf_[remFrom_, remTo_), from 0 at remFrom_.
  std::vector<std::uint16_t> rem_;
  bool remValid_ = false;
  std::size_t remFrom_ = 0;
  std::size_t remTo_ = 0;
  // Candidates inside claims judged up to this stream position; the first good one among them.
  std::uint64_t judgedTo_ = 0;
  std::optional<std::uint64_t> firstGood_;
};

}  // namespace

void scanStream(StreamSource& source, FrameSink& sink, const std::function<void(std::uint64_t)>& progress,
                std::size_t bufferBytes) {
  Scanner(source, sink, progress, bufferBytes).run();
}

}  // namespace tolvek
