#include "readbuffer.h"

#include <algorithm>
#include <cstring>

namespace tolvek {

ReadBuffer::ReadBuffer(RandomAccessInput& in, std::uint64_t start, std::uint64_t end, std::size_t capacity)
    : in_(in),
      inputEnd_(end),
      capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - std::min(start, end) + 16))),
      bufFileOffset_(start) {}

std::size_t ReadBuffer::refill(std::size_t) {
  // Near the end, readers ask for more than is left at every step: nothing more to read.
  if (bufFileOffset_ + end_ >= inputEnd_) return end_ - pos_;
  if (buf_.empty()) buf_.resize(capacity_);
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  bufFileOffset_ += pos_;
  pos_ = 0;
  const std::uint64_t fileEnd = bufFileOffset_ + end_;
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(buf_.size() - end_, inputEnd_ - std::min(inputEnd_, fileEnd)));
  const std::size_t got = in_.readAt(fileEnd, buf_.data() + end_, room);
  end_ += got;
  if (got < room) inputEnd_ = fileEnd + got;  // the input ends before the end it was given
  return end_ - pos_;
}

}  // namespace tolvek
