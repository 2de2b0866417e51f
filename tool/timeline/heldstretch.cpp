/*
 * Keeps held bytes in one run beside a list of pieces that maps positions in it back to file
 * offsets. Data is appended at the back, searched for the place where it broke off, handed to a
 * sink and dropped from the front, or cut in the middle. Each of these edits has to move the
 * pieces with the bytes, or later offsets would be wrong.
 */
#include "heldstretch.h"

#include <algorithm>

#include "formats.h"
#include "frame.h"

namespace tolvek {

void HeldStretch::append(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset) {
  pieces_.push_back({bytes_.size(), fileOffset});
  bytes_.insert(bytes_.end(), p, p + n);
}

// Steps frame by frame from from until a syncword is missing, then looks for a parseable header
// after the last good start. With frames of 100 bytes and syncwords at 0, 100 and 200 but not 300,
// a header at 250 gives {200, 250}; without one the end is 300. frameBytes must not be zero, or
// the walk would never advance.
HeldStretch::LossRange HeldStretch::lossRange(std::size_t from, std::size_t frameBytes) const {
  const std::vector<std::uint8_t>& held = bytes_;
  std::size_t i = from;
  while (i + 1 < held.size() && isSyncword(held[i], held[i + 1])) i += frameBytes;
  i = std::min(i, held.size());
  const std::size_t last = i >= from + frameBytes ? i - frameBytes : from;
  std::size_t firstFrame = held.size();
  for (std::size_t k = last + 1; k + kHeaderBytes <= held.size(); ++k) {
    if (isSyncword(held[k], held[k + 1]) && parseHeader(&held[k], held.size() - k)) {
      firstFrame = k;
      break;
    }
  }
  return {last, std::min(i, firstFrame)};
}

std::size_t HeldStretch::lossPoint(std::size_t from, std::size_t frameBytes) const {
  const LossRange r = lossRange(from, frameBytes);
  std::size_t at = r.end;
  for (const HeldPiece& a : pieces_) {
    // Pieces are in ascending order, so the last match wins; with none, the end of the range
    // stands.
    if (a.at > r.last && a.at <= r.end) at = a.at;
  }
  return at;
}

std::optional<HeldPiece> HeldStretch::soleBreak(std::size_t from, std::size_t frameBytes) const {
  const LossRange r = lossRange(from, frameBytes);
  std::optional<HeldPiece> found;
  for (std::size_t k = 1; k < pieces_.size(); ++k) {
    const HeldPiece& a = pieces_[k];
    const HeldPiece& before = pieces_[k - 1];
    // A piece at 184 after one at 0 with offset 1000 follows on if its offset is 1184.
    if (a.at <= r.last || a.at > r.end || a.fileOffset == before.fileOffset + (a.at - before.at)) continue;
    if (found) return std::nullopt;
    found = a;
  }
  return found;
}

void HeldStretch::handOn(std::size_t from, std::size_t to, const Sink& sink) const {
  // The piece that holds from: the last that starts at or before it.
  auto k = std::upper_bound(pieces_.begin(), pieces_.end(), from,
                            [](std::size_t at, const HeldPiece& a) { return at < a.at; });
  if (k != pieces_.begin()) --k;
  for (; k != pieces_.end() && k->at < to; ++k) {
    const std::size_t end = k + 1 != pieces_.end() ? (k + 1)->at : bytes_.size();
    const std::size_t start = std::max(k->at, from);
    const std::size_t stop = std::min(end, to);
    // Pieces that a cut emptied are passed over here.
    if (stop > start) sink(bytes_.data() + start, stop - start, k->fileOffset + (start - k->at));
  }
}

void HeldStretch::dropFront(std::size_t upTo) {
  if (upTo == 0) return;
  std::vector<HeldPiece> rest;
  rest.reserve(pieces_.size());
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const HeldPiece& a = pieces_[k];
    // Measured against the old size, so this has to run before the erase.
    const std::size_t end = k + 1 < pieces_.size() ? pieces_[k + 1].at : bytes_.size();
    if (a.at >= upTo) {
      rest.push_back({a.at - upTo, a.fileOffset});
    } else if (end > upTo) {
      // With upTo 300, a piece at 200 with offset 5000 becomes {0, 5100}.
      rest.push_back({0, a.fileOffset + (upTo - a.at)});
    }
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(upTo));
  pieces_ = std::move(rest);
  for (HeldLoss& l : losses_) l.at -= upTo;
}

std::size_t HeldStretch::cut(std::size_t at, std::size_t excess, std::vector<HeldLoss>& later) {
  const std::size_t removed = std::min(excess, bytes_.size() - at);
  bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
               bytes_.begin() + static_cast<std::ptrdiff_t>(at + removed));
  for (HeldPiece& a : pieces_) {
    if (a.at < at) continue;
    if (a.at >= at + removed) {
      a.at -= removed;
    } else {
      a.fileOffset += at + removed - a.at;
      a.at = at;
    }
  }
  // A loss inside the cut lands on at; one behind it moves by removed.
  for (HeldLoss& l : later) l.at -= std::min(removed, l.at - at);
  return removed;
}

}  // namespace tolvek
