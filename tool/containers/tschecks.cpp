// The checks of the PAT and the PMTs: what comes on their PIDs, and when.
#include "tschecks.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tolvek {

void PacketChecks::table(const std::uint8_t* p, unsigned pid, bool scrambled, std::uint64_t fileOffset) {
  TransportChecks::Count& errors = pid == kPidPat ? counts.pat : counts.pmt;
  if (scrambled) return errors.add(fileOffset);
  const unsigned control = (p[3] >> 4) & 3;
  if (!(control & 1)) return;
  if (pid == kPidPat) {
    const auto k = parsePacket(p);
    if (k && k->hasPayload && pat_.add(*k) && pat_.bytes[0] == kTableIdPat) learnPat();
  }
  if (!(p[1] & 0x40)) return;
  std::size_t at = (control & 2) ? 5 + std::size_t{p[4]} : 4;
  if (at >= kPacket) return;
  // Every section that begins in the packet; a PMT's PID may carry other sections too.
  const unsigned wanted = pid == kPidPat ? kTableIdPat : kTableIdPmt;
  for (at += 1 + std::size_t{p[at]}; at < kPacket && p[at] != 0xFF; at += 3 + (be16(p + at + 1) & 0x0FFF)) {
    if (p[at] == wanted) {
      timers_[pid] = {now_, false};
    } else if (pid == kPidPat) {
      errors.add(fileOffset);
    }
    if (at + 3 > kPacket) break;
  }
}

// The PMT PIDs of the PAT in pat_: each is timed from when the PAT first names it.
void PacketChecks::learnPat() {
  const std::vector<std::uint8_t>& s = pat_.bytes;
  std::vector<unsigned> listed;
  for (std::size_t at = 8; at + 8 <= s.size(); at += 4) {
    const unsigned pid = be16(s.data() + at + 2) & kPidMask;
    // Programme 0 names the network's PID, no PMT.
    if (be16(s.data() + at) != 0 && pid != kPidPat) listed.push_back(pid);
  }
  for (auto it = timers_.begin(); it != timers_.end();) {
    const bool keep = it->first == kPidPat || std::find(listed.begin(), listed.end(), it->first) != listed.end();
    if (!keep) watched_[it->first] &= static_cast<std::uint8_t>(~kTable);
    it = keep ? std::next(it) : timers_.erase(it);
  }
  for (const unsigned pid : listed) {
    if (!(watched_[pid] & kTable)) timers_[pid] = {now_, false};
    watched_[pid] |= kTable;
  }
}

// A table overdue counts once, at the first clock more than half a second after it last came.
// A clock that steps back (a stretch sent again, a new time base) times the tables anew.
void PacketChecks::clock(std::uint64_t now, std::uint64_t fileOffset) {
  const bool back = now_ && ((now - *now_) & (kPtsWrap - 1)) >= kPtsWrap / 2;
  now_ = now;
  for (auto& [pid, timer] : timers_) {
    if (!timer.lastAt || back) {
      timer.lastAt = now;
    } else if (!timer.overdue && ((now - *timer.lastAt) & (kPtsWrap - 1)) > kTableInterval) {
      timer.overdue = true;
      (pid == kPidPat ? counts.pat : counts.pmt).add(fileOffset);
    }
  }
}

}  // namespace tolvek
