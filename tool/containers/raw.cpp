// A plain AC-3 or E-AC-3 stream, or one inside a WAV data chunk: the bytes are the stream.
#include <algorithm>

#include "frame.h"
#include "readers.h"

namespace tolvek {
namespace {

class RawSource final : public StreamSource {
 public:
  RawSource(RandomAccessInput& in, const Container& c) : in_(in), pos_(c.dataStart), end_(c.dataEnd) {
    addFileRun(0, c.dataStart);
  }

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, end_ - pos_));
    const std::size_t got = in_.readAt(pos_, dst, want);
    pos_ += got;
    return got;
  }

 private:
  RandomAccessInput& in_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

}  // namespace

bool confirmedFrame(const std::uint8_t* p, std::size_t avail) {
  const auto h = parseHeader(p, avail);
  if (!h || h->size > avail) return false;
  if (frameCrcOk(p, *h)) return true;
  return parseHeader(p + h->size, avail - h->size).has_value();
}

std::unique_ptr<StreamSource> openRaw(RandomAccessInput& in, const Container& c) {
  return std::make_unique<RawSource>(in, c);
}

}  // namespace tolvek
