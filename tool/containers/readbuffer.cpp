#include "readbuffer.h"

#include <algorithm>
#include <cstring>

namespace tolvek {
namespace {

// A view window: large enough that remapping costs little, small enough to keep memory low.
constexpr std::size_t kViewBytes = 4u << 20;

}  // namespace

ReadBuffer::ReadBuffer(RandomAccessInput& in, std::uint64_t start, std::uint64_t end, std::size_t capacity)
    : in_(in), inputEnd_(end),
      capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - std::min(start, end) + 16))),
      bufFileOffset_(start) {}

std::size_t ReadBuffer::refill(std::size_t n) {
  if (viewing_) {
    // A window from here on, larger than any ask, so that it moves seldom.
    const std::uint64_t from = bufFileOffset_ + pos_;
    const std::size_t len = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(kViewBytes, n), inputEnd_ - std::min(inputEnd_, from)));
    if (const std::uint8_t* p = len > 0 ? in_.view(from, len) : nullptr) {
      base_ = p;
      bufFileOffset_ = from;
      pos_ = 0;
      end_ = len;
      return end_;
    }
    if (len == 0) {
      bufFileOffset_ = from;
      pos_ = end_ = 0;
      return 0;
    }
    // No view: copy through a buffer, starting from here.
    viewing_ = false;
    buf_.resize(capacity_);
    base_ = buf_.data();
    bufFileOffset_ = from;
    pos_ = end_ = 0;
  }
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  bufFileOffset_ += pos_;
  pos_ = 0;
  const std::uint64_t fileEnd = bufFileOffset_ + end_;
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(buf_.size() - end_, inputEnd_ - std::min(inputEnd_, fileEnd)));
  end_ += in_.readAt(fileEnd, buf_.data() + end_, room);
  return end_ - pos_;
}

}  // namespace tolvek
