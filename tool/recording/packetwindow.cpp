/*
 * A ring of fixed-size entries: push hands out the slot after the newest, and the oldest leave for
 * the output in order.
 */
#include "recording/packetwindow.h"

#include <algorithm>

namespace tolvek::tsrewrite {

Window::Window(FrameOutput& out, std::size_t entryBytes)
    : out_(out), entry_(entryBytes), bytes_(kWindowPackets * entryBytes), takeable_(kWindowPackets) {}

std::uint8_t* Window::push(bool takeable) {
  if (count_ == kWindowPackets) flushOldest(kWindowPackets / 2);
  const std::size_t at = (first_ + count_) % kWindowPackets;
  takeable_[at] = takeable;
  ++count_;
  ++written_;
  return &bytes_[at * entry_];
}

void Window::flushOldest(std::size_t n) {
  while (n > 0) {
    // A run stops at the ring's end: with first_ at 6000, 4096 packets go out as 2192 and then
    // 1904.
    const std::size_t run = std::min(n, kWindowPackets - first_);
    out_.write(&bytes_[first_ * entry_], run * entry_);
    first_ = (first_ + run) % kWindowPackets;
    count_ -= run;
    n -= run;
  }
}

}  // namespace tolvek::tsrewrite
