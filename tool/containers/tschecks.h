// The first-priority checks of a broadcast analyser, on every packet a transport stream's
// reader passes (transport.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "formats.h"
#include "streamsource.h"
#include "tspacket.h"

namespace tolvek {

// The first-priority checks on every packet of a transport stream (but sync, which the reader
// finds): errors flagged, scrambling, counters that do not follow, and the tables of the
// programme read, which must come at least every half second of its PCR.
struct PacketChecks {
  explicit PacketChecks(unsigned programPmt) : pmtPid(programPmt) { lastCounter.fill(kNoCounter); }

  void take(const std::uint8_t* p, std::uint64_t fileOffset) {
    if (p[1] & 0x80) {
      counts.transportError.add(fileOffset);  // nothing else in it is to be trusted
      return;
    }
    const unsigned pid = be16(p + 1) & kPidMask;
    const bool scrambled = (p[3] & 0xC0) != 0;
    if (scrambled) counts.scrambled.add(fileOffset);
    const unsigned control = (p[3] >> 4) & 3;
    if ((control & 1) && pid != kNullPid) {
      const unsigned cc = p[3] & 0x0F;
      std::uint8_t& last = lastCounter[pid];
      const bool flagged = (control & 2) && p[4] > 0 && (p[5] & 0x80);
      // The same counter once more is a packet sent twice, which is allowed.
      if (last != kNoCounter && !flagged && cc != ((last + 1u) & 0x0F) && cc != last)
        counts.continuity[pid].add(fileOffset);
      last = static_cast<std::uint8_t>(cc);
    }
    if (pid == kPidPat) table(p, scrambled, kTableIdPat, patAt, counts.pat, fileOffset);
    if (pid == pmtPid) table(p, scrambled, kTableIdPmt, pmtAt, counts.pmt, fileOffset);
  }

  void table(const std::uint8_t* p, bool scrambled, unsigned tableId, std::optional<std::uint64_t>& lastAt,
             TransportChecks::Count& errors, std::uint64_t fileOffset) {
    if (scrambled) return errors.add(fileOffset);
    if (!(p[1] & 0x40)) return;
    const std::size_t at = (p[3] & 0x20) ? 5 + std::size_t{p[4]} : 4;
    if (at + 1 + p[at] >= kPacket) return;
    const bool late = pcr && lastAt && ((*pcr - *lastAt) & (kPtsWrap - 1)) > kTableInterval;
    if (p[at + 1 + p[at]] != tableId || late) errors.add(fileOffset);
    if (pcr) lastAt = pcr;
  }

  static constexpr std::uint8_t kNoCounter = 0xFF;
  static constexpr unsigned kNullPid = 0x1FFF;
  static constexpr std::uint64_t kTableInterval = kPtsPerSecond / 2;
  TransportChecks counts;
  unsigned pmtPid;
  std::array<std::uint8_t, kPidMask + 1> lastCounter{};
  std::optional<std::uint64_t> pcr;  // the last PCR base read, 90 kHz
  std::optional<std::uint64_t> patAt, pmtAt;
};

}  // namespace tolvek
