// The first-priority checks of a broadcast analyser, on every packet a transport stream's
// reader passes (transport.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "bytes.h"
#include "formats.h"
#include "streamsource.h"
#include "tspacket.h"
#include "tstables.h"

namespace tolvek {

// The first-priority checks on every packet of a transport stream (but sync, which the reader
// finds): errors flagged, scrambling, counters that do not follow, and the PAT and the PMTs it
// names, which must come at least every half second of the clock. Every packet is read as its
// header says, a packet flagged as damaged too: an analyser does no more.
class PacketChecks {
 public:
  // clockPid: the PID whose PCR times the tables.
  explicit PacketChecks(unsigned clockPid) : clockPid_(clockPid) {
    lastCounter_.fill(kNoCounter);
    watched_[kPidPat] = kTable;
    watched_[kNullPid] = kOther;
    timers_[kPidPat] = {};
  }

  // The packet at p, whose sync byte is in step.
  void take(const std::uint8_t* p, std::uint64_t fileOffset) {
    if (!takePlain(p)) takeAny(p, fileOffset);
  }

  // Checks the packet at p, whose sync byte is in step, when it is plain: one that only carries
  // on its PID's payload (unflagged, in clear, no unit start, no adaptation field, so no clock)
  // on a PID without tables and not watched, its counter one on from the last. Nearly every
  // packet of a capture is; false for any other, which is left to take.
  bool takePlain(const std::uint8_t* p) {
    const unsigned pid = be16(p + 1) & kPidMask;
    const unsigned cc = p[3] & 0x0F;
    std::uint8_t& last = lastCounter_[pid];
    if (((p[1] & 0xC0) | (p[3] & 0xF0)) != 0x10 || watched_[pid] != 0 || ((last + 1) & 0x0F) != cc) return false;
    last = static_cast<std::uint8_t>(cc);
    return true;
  }

  // A PID whose packets takePlain leaves to take, as the caller reads them itself.
  void watch(unsigned pid) {
    if (pid <= kPidMask) watched_[pid] |= kOther;
  }

  // Sync lost at fileOffset, the first of the sync bytes that were wrong.
  void lostSync(std::uint64_t fileOffset) { counts.syncLoss.add(fileOffset); }
  // Sync not found again: the packets left are not checked.
  void stayOutOfSync() {
    outOfSync_ = true;
    watched_.fill(kOther);
  }

  TransportChecks counts;

 private:
  void takeAny(const std::uint8_t* p, std::uint64_t fileOffset) {
    if (outOfSync_) return;
    const unsigned pid = be16(p + 1) & kPidMask;
    const bool flagged = (p[1] & 0x80) != 0;
    if (flagged) counts.transportError.add(fileOffset);
    const bool scrambled = (p[3] & 0xC0) != 0;
    if (scrambled) counts.scrambled.add(fileOffset);
    const unsigned control = (p[3] >> 4) & 3;
    const bool adaptation = (control & 2) && p[4] > 0;
    // A clock read from a damaged packet could set every table overdue.
    if (pid == clockPid_ && !flagged && adaptation && p[4] >= kPcrFieldBytes && (p[5] & kPcrFlag))
      clock(pcrBase(p), fileOffset);
    // Packets without payload do not count up; null packets carry no counter to check.
    if ((control & 1) && pid != kNullPid) countUp(pid, p[3] & 0x0F, adaptation && (p[5] & 0x80), fileOffset);
    if (watched_[pid] & kTable) table(p, pid, scrambled, fileOffset);
  }

  // When a table last came, by the clock (none until the clock has been read), and whether it
  // has been counted overdue since.
  struct Timer {
    std::optional<std::uint64_t> lastAt;
    bool overdue = false;
  };

  // The counter of a packet with payload: the last one plus one, or the same once more, a
  // packet sent twice; the discontinuity indicator starts it anew.
  void countUp(unsigned pid, unsigned cc, bool discontinuity, std::uint64_t fileOffset) {
    std::uint8_t& last = lastCounter_[pid];
    std::uint8_t now = static_cast<std::uint8_t>(cc);
    if (last != kNoCounter && !discontinuity) {
      const unsigned was = last & 0x0F;
      if (cc == was) {
        if (last & kSentTwice) counts.continuity[pid].add(fileOffset);
        now = static_cast<std::uint8_t>(cc | kSentTwice);
      } else if (cc != ((was + 1) & 0x0F)) {
        counts.continuity[pid].add(fileOffset);
      }
    }
    last = now;
  }

  static std::uint64_t pcrBase(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(be16(p + 6)) << 17) | (static_cast<std::uint64_t>(be16(p + 8)) << 1) |
           (p[10] >> 7);
  }

  void table(const std::uint8_t* p, unsigned pid, bool scrambled, std::uint64_t fileOffset);
  void learnPat();
  void clock(std::uint64_t now, std::uint64_t fileOffset);

  static constexpr std::uint8_t kNoCounter = 0xFF;
  static constexpr std::uint8_t kSentTwice = 0x10;
  static constexpr std::uint8_t kTable = 1;
  static constexpr std::uint8_t kOther = 2;
  static constexpr unsigned kNullPid = 0x1FFF;
  static constexpr std::uint64_t kTableInterval = kPtsPerSecond / 2;
  // The adaptation field's flags byte, with the PCR flag, and the 6 bytes of the PCR after it.
  static constexpr std::size_t kPcrFieldBytes = 7;
  static constexpr std::uint8_t kPcrFlag = 0x10;

  unsigned clockPid_;
  bool outOfSync_ = false;
  std::array<std::uint8_t, kPidMask + 1> lastCounter_{};  // the counter, kSentTwice, or kNoCounter
  // What takePlain leaves to take on a PID: kTable (the PAT's, and the PMTs' it names), kOther
  // (the null packets', those watched, every PID once out of sync).
  std::array<std::uint8_t, kPidMask + 1> watched_{};
  std::map<unsigned, Timer> timers_;  // by table PID
  std::optional<std::uint64_t> now_;  // the last PCR base read, 90 kHz
  SectionBuffer pat_;
};

}  // namespace tolvek
