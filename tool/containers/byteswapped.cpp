// Streams stored with every 16-bit word byte-swapped: the syncword reads 77 0B.
#include <algorithm>
#include <cstring>
#include <utility>

#include "formats.h"
#include "frame.h"
#include "readers.h"

namespace tolvek {
namespace {

class ByteSwappedSource final : public StreamSource {
 public:
  ByteSwappedSource(RandomAccessInput& in, const Container& c)
      : in_(in),
        pos_(c.dataStart),
        end_(c.dataEnd),
        // The byte before the first swapped word passes through alone.
        unpairedLead_(c.swapPhase == 1) {
    addFileRun(0, c.dataStart);
  }

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, end_ - pos_));
    if (unpairedLead_ && want > 0) {
      unpairedLead_ = false;
      const std::size_t got = in_.readAt(pos_, dst, 1);
      pos_ += got;
      return got;
    }
    if (want > 1) want &= ~std::size_t{1};
    const std::size_t got = in_.readAt(pos_, dst, want);
    pos_ += got;
    swapPairs(dst, got);
    return got;
  }

 private:
  RandomAccessInput& in_;
  std::uint64_t pos_;
  std::uint64_t end_;
  bool unpairedLead_;
};

}  // namespace

void swapPairs(std::uint8_t* p, std::size_t len) {
  for (std::size_t i = 0; i + 1 < len; i += 2) std::swap(p[i], p[i + 1]);
}

bool startsByteSwappedStream(const std::uint8_t* p, std::size_t avail) {
  if (avail < kHeaderBytes || !isSyncword(p[1], p[0])) return false;
  // The header first: swapping a whole frame's worth for every stray 77 0B in junk is slow.
  std::uint8_t header[kHeaderBytes];
  std::memcpy(header, p, kHeaderBytes);
  swapPairs(header, kHeaderBytes);
  if (!parseHeader(header, kHeaderBytes)) return false;
  std::uint8_t swapped[kMaxFrameBytes + 2 * kHeaderBytes];
  const std::size_t n = std::min(avail, sizeof swapped) & ~std::size_t{1};
  std::memcpy(swapped, p, n);
  swapPairs(swapped, n);
  return confirmedFrame(swapped, n);
}

std::unique_ptr<StreamSource> openByteSwapped(RandomAccessInput& in, const Container& c) {
  return std::make_unique<ByteSwappedSource>(in, c);
}

}  // namespace tolvek
