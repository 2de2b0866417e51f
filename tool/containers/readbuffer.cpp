#include "readbuffer.h"

#include <algorithm>
#include <cstring>

namespace tolvek {
namespace {

constexpr std::size_t kPage = 4096;

}  // namespace

ReadBuffer::ReadBuffer(RandomAccessInput& in, std::uint64_t start, std::uint64_t end, std::size_t capacity)
    : in_(in),
      inputEnd_(end),
      capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - std::min(start, end) + 16))),
      bufFileOffset_(start) {}

std::size_t ReadBuffer::refill(std::size_t n) {
  // Near the end, readers ask for more than is left at every step: nothing more to read.
  if (bufFileOffset_ + end_ >= inputEnd_) return end_ - pos_;
  if (buf_.empty()) {
    buf_.resize(capacity_ + kPage);
    const auto address = reinterpret_cast<std::uintptr_t>(buf_.data());
    base_ = buf_.data() + (kPage - address % kPage) % kPage;
  }
  // The kernel copies from the page cache fastest page to page: where the buffer has room
  // for it, the bytes kept sit at the offset in a page they have in the file, and the read
  // after them ends at the end of a page.
  const bool aligned = n + 2 * kPage <= capacity_;
  const std::uint64_t keptAt = bufFileOffset_ + pos_;
  const std::size_t kept = end_ - pos_;
  const std::size_t lead = aligned ? static_cast<std::size_t>(keptAt % kPage) : 0;
  std::memmove(base_ + lead, base_ + pos_, kept);
  bufFileOffset_ = keptAt - lead;
  pos_ = lead;
  end_ = lead + kept;
  const std::uint64_t fileEnd = keptAt + kept;
  std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(capacity_ - end_, inputEnd_ - std::min(inputEnd_, fileEnd)));
  if (aligned && fileEnd + room < inputEnd_) room -= static_cast<std::size_t>((fileEnd + room) % kPage);
  const std::size_t got = in_.readAt(fileEnd, base_ + end_, room);
  end_ += got;
  if (got < room) inputEnd_ = fileEnd + got;  // the input ends before the end it was given
  return end_ - pos_;
}

}  // namespace tolvek
