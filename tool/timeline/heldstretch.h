// The held stretch: the stream's data since a loss (until a timestamp puts it on the
// timeline), or since the last frame start the walk saw where it belongs; with the file offset
// of each piece and the losses in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "heldloss.h"

namespace tolvek {

// Where a piece of held data came from in the input file.
struct HeldPiece {
  std::size_t at;
  std::uint64_t fileOffset;
};

class HeldStretch {
 public:
  // Receives the bytes that leave the stretch, piece by piece, with their file offsets.
  using Sink = std::function<void(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset)>;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::vector<HeldLoss>& losses() { return losses_; }
  const std::vector<HeldLoss>& losses() const { return losses_; }
  const std::vector<HeldPiece>& pieces() const { return pieces_; }
  // The memory the stretch holds: its bytes, and what it keeps of each piece and loss. A
  // piece can be a single byte.
  std::size_t footprint() const {
    return bytes_.size() + pieces_.size() * sizeof(HeldPiece) + losses_.size() * sizeof(HeldLoss);
  }

  void append(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset);
  // Where after the frame at from the data most likely broke off, frames being frameBytes
  // long: at the end of the piece before the first frame start after the last frame that was
  // where it belonged.
  std::size_t lossPoint(std::size_t from, std::size_t frameBytes) const;
  // The one place in that stretch, between the last frame that was where it belonged and the
  // first frame start after it, where the held bytes do not follow each other in the file;
  // the piece that starts there; nullopt when there are none or several. Where data is lost only in whole units of
  // the file, that is where the loss begins.
  std::optional<HeldPiece> soleBreak(std::size_t from, std::size_t frameBytes) const;
  // Apart, so that a run of pieces can go out before the held data moves once: handOn hands
  // the bytes [from, to) to sink, and dropFront lets the first upTo bytes go, the losses moving
  // with the data.
  void handOn(std::size_t from, std::size_t to, const Sink& sink) const;
  void dropFront(std::size_t upTo);
  // Cuts up to excess bytes from at on (repeated data); returns how many it cut. later: losses
  // taken out of the stretch that sit after at, moved with the data.
  std::size_t cut(std::size_t at, std::size_t excess, std::vector<HeldLoss>& later);

 private:
  // The stretch in which the data after the frame at from broke off: after the frame start
  // last, up to and with end.
  struct LossRange {
    std::size_t last;
    std::size_t end;
  };
  LossRange lossRange(std::size_t from, std::size_t frameBytes) const;

  std::vector<std::uint8_t> bytes_;
  std::vector<HeldPiece> pieces_;
  std::vector<HeldLoss> losses_;
};

}  // namespace tolvek
