// PES unit accounting: which PES packet the stream's bytes are in, and how many of the bytes
// its length declares have come, so that the length tells how much a loss inside it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "heldloss.h"

namespace tolvek {

class PesUnits {
 public:
  // A PES packet starts; payloadBytes when its header declares them.
  void start(std::optional<std::size_t> payloadBytes);
  // Whether a loss here took the header of the next PES packet: it held the start of one, or
  // the packet under way had all its bytes already.
  bool lossTakesHeader(bool startedUnit) const;
  // A loss took the header of the next PES packet: its length is not known.
  void startUnknown();
  // How many bytes at the start of the n at p are stuffing that a damaged adaptation field
  // passed on as payload: bytes of 0xFF, as many as run past the length declared.
  std::size_t stuffing(const std::uint8_t* p, std::size_t n) const;
  void receive(std::size_t n) { received_ += n; }
  // A loss inside the PES packet under way took about n of its bytes.
  void lose(std::size_t n) { lost_ += n; }
  // Whether every byte the PES packet under way declared has come, or fewer have.
  bool complete() const { return declared_ && received_ >= *declared_; }
  bool cameShort() const { return declared_ && received_ < *declared_; }
  // Whether a PES packet may start with the next byte: the one under way has had its bytes,
  // come or lost, or the loss just before took the header it guessed at, which may be here
  // after all.
  bool awaitsStart() const {
    return (declared_ && received_ + lost_ >= *declared_) || (headerLost_ && received_ == 0);
  }
  // The PES packet under way, counted from 1.
  std::uint64_t current() const { return count_; }
  // Sizes the losses in the PES packet under way from its length, where it tells.
  void close(std::vector<HeldLoss>& losses) const;

 private:
  std::uint64_t count_ = 0;
  std::optional<std::size_t> declared_;
  std::size_t received_ = 0;
  std::size_t lost_ = 0;
  bool headerLost_ = false;
};

}  // namespace tolvek
