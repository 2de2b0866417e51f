/*
 * Keeps the audio lists of the last two PMT versions and compares them. take shifts the lists when
 * a section brings another version number; moveOf answers from them for one PID, so ask it before
 * take accepts the next version.
 */
#include "programmefollow.h"

#include <algorithm>

namespace tolvek {
namespace {

bool named(const std::vector<PmtAudio>& list, unsigned pid) {
  return std::any_of(list.begin(), list.end(), [pid](const PmtAudio& a) { return a.pid == pid; });
}

}  // namespace

bool ProgrammeFollower::take(const Packet& k) {
  if (k.error || !k.hasPayload || !section_.add(k)) return false;
  const auto version = pmtVersion(section_.bytes);
  // The PMT repeats: shifting the lists for a repeat would make both the same and hide the move.
  if (!version || version == version_) return false;
  version_ = version;
  before_ = std::move(now_);
  now_ = pmtAudio(section_.bytes);
  // With no audio named before, no stream can move.
  return !before_.empty();
}

std::optional<ProgrammeFollower::Move> ProgrammeFollower::moveOf(unsigned pid,
                                                                 const std::function<bool(unsigned)>& read) const {
  if (named(now_, pid)) return std::nullopt;
  const auto was = std::find_if(before_.begin(), before_.end(), [pid](const PmtAudio& a) { return a.pid == pid; });
  if (was == before_.end()) return std::nullopt;
  // Its place among the streams of its kind, and the streams of that kind new to the PMT.
  const auto ofKind = [was](const PmtAudio& a) { return a.eac3 == was->eac3; };
  const auto place = std::count_if(before_.begin(), was, ofKind);
  std::vector<unsigned> free;
  for (const PmtAudio& a : now_) {
    if (ofKind(a) && !named(before_, a.pid) && !read(a.pid)) free.push_back(a.pid);
  }
  // An empty Move ends the stream; nullopt above leaves it alone.
  if (free.empty()) return Move{};
  // Fewer free streams than places: the last one serves. Place 1 with one free takes index 0.
  return Move{free[std::min<std::size_t>(static_cast<std::size_t>(place), free.size() - 1)]};
}

}  // namespace tolvek
