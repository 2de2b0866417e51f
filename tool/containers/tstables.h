// The tables at the start of a transport stream (tstables.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bytesource.h"
#include "container.h"
#include "tspacket.h"

namespace tolvek {

// Collects one PSI section of a PID across packets.
struct SectionBuffer {
  std::vector<std::uint8_t> bytes;
  bool open = false;

  // Returns true when a whole section, its CRC checked, is in bytes.
  bool add(const Packet& k);
};

struct TransportTables {
  std::vector<AudioStream> streams;            // the PMTs' audio, or else the audio found in PES packets
  std::optional<std::uint64_t> firstVideoPts;  // 90 kHz
};

// Reads the tables of the stream of packetSize-byte packets from start, and its first pictures.
TransportTables scanTables(RandomAccessInput& in, unsigned packetSize, std::uint64_t start, std::uint64_t end);

}  // namespace tolvek
