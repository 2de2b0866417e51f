// Where a capture's data starts: the first transport packet or program stream unit, found past
// any amount of junk before it (a download allocated in advance, a rip's padding) in one walk
// over the input, which ends at the first data it recognises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "bytesource.h"
#include "container.h"

namespace tolvek {

struct DataStart {
  // Transport or Program; Raw where an AC-3 stream with no capture around it starts at `at`
  // (plain, byte-swapped or in bursts: the probe tells which).
  Packing packing = Packing::Raw;
  std::uint64_t at = 0;     // the first sync byte, pack header or PES packet, or frame
  unsigned packetSize = 0;  // transport
};

// Whether an AC-3 stream that needs no container starts at p.
using StreamStartTest = bool (*)(const std::uint8_t* p, std::size_t avail);

// Walks the input from its start to the first transport or program stream, looking at the
// positions before searchEnd (and reading a little past them). A stream that streamStarts
// finds, at a byte of streamFirstBytes, ends the walk kStartSearch bytes on, unless a capture
// starts before then: a capture's first packet may follow a piece of a frame cut in half. In
// time proportional to the bytes walked over; nullopt when nothing is found.
std::optional<DataStart> findDataStart(RandomAccessInput& in, std::uint64_t searchEnd,
                                       StreamStartTest streamStarts,
                                       std::initializer_list<std::uint8_t> streamFirstBytes);

}  // namespace tolvek
