#include "pesunits.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tolvek {
namespace {

// The most a transport packet carries, and the least one inside a PES packet does (a PCR in
// its adaptation field takes 8 bytes).
constexpr std::size_t kPacketPayload = 184;
constexpr std::size_t kLeastInnerPayload = kPacketPayload - 8;

}  // namespace

void PesUnits::start(std::optional<std::size_t> payloadBytes) {
  ++count_;
  declared_ = payloadBytes;
  received_ = 0;
  lost_ = 0;
  headerLost_ = false;
}

bool PesUnits::lossTakesHeader(bool startedUnit) const {
  return startedUnit || (declared_ && received_ >= *declared_);
}

void PesUnits::startUnknown() {
  start(std::nullopt);
  headerLost_ = true;
}

std::size_t PesUnits::stuffing(const std::uint8_t* p, std::size_t n) const {
  if (!declared_ || received_ >= *declared_ || received_ + n <= *declared_) return 0;
  const std::size_t excess = received_ + n - *declared_;
  return std::all_of(p, p + excess, [](std::uint8_t b) { return b == 0xFF; }) ? excess : 0;
}

void PesUnits::close(std::vector<HeldLoss>& losses) const {
  if (!declared_ || received_ > *declared_) return;  // data of a later packet came in
  // This packet's losses are the last held: the look stops at the first of an earlier packet,
  // so that a loss after every packet costs the same however many are held.
  auto first = losses.end();
  while (first != losses.begin() && std::prev(first)->unit == count_) --first;
  if (first == losses.end()) return;
  std::size_t left = *declared_ - received_;
  // A lost transport packet held at most 184 bytes: a length that asks for more is damaged.
  // Each but the PES packet's last held nearly as many: a length that asks for fewer means the
  // loss took the start of the next PES packet, whose bytes came in as this one's.
  std::size_t room = 0;
  std::size_t least = 0;
  for (auto l = first; l != losses.end(); ++l) {
    room = l->packets == 0 || room == SIZE_MAX ? SIZE_MAX : room + l->packets * kPacketPayload;
    if (l->packets > 0) least += (l->packets - 1) * kLeastInnerPayload + 1;
  }
  if (left > room || left < least) return;
  for (auto l = first; l != losses.end(); ++l) {
    l->estimatedBytes = std::next(l) == losses.end() ? left : std::min(left, l->estimatedBytes);
    left -= l->estimatedBytes;
    l->exact = true;
  }
}

}  // namespace tolvek
