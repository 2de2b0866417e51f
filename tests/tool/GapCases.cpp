#include "GapCases.h"

#include <ostream>

namespace tolvek::test {

const std::vector<GapCase> kGapCases = {
    // Removal inside one frame, its header kept or (at offset 0) lost with the removed bytes.
    {"RemoveInside1", GapKind::Remove, 10, 60, 1},
    {"RemoveInside188", GapKind::Remove, 10, 60, 188},
    {"RemoveInside376", GapKind::Remove, 10, 100, 376},
    {"RemoveInside552", GapKind::Remove, 10, 60, 552},
    {"RemoveHeader8", GapKind::Remove, 10, 0, 8, false},
    {"RemoveFrameStart188", GapKind::Remove, 10, 0, 188, false},
    {"RemoveFrameStart376", GapKind::Remove, 10, 0, 376, false},
    // Removal across a frame boundary: both frames lose bytes.
    {"RemoveAcross40", GapKind::Remove, 11, -20, 40},
    {"RemoveAcross188", GapKind::Remove, 11, -94, 188},
    {"RemoveAcross552", GapKind::Remove, 11, -168, 552},
    {"RemoveAcross650", GapKind::Remove, 11, -400, 650},
    // Junk put in between two frames.
    {"Insert1", GapKind::Insert, 10, 0, 1},
    {"Insert57", GapKind::Insert, 10, 0, 57},
    {"Insert100", GapKind::Insert, 10, 0, 100},
    {"Insert384", GapKind::Insert, 10, 0, 384},
    {"Insert385", GapKind::Insert, 10, 0, 385},
    {"Insert700", GapKind::Insert, 10, 0, 700},
    {"Insert1000", GapKind::Insert, 10, 0, 1000},
    {"Insert2000", GapKind::Insert, 10, 0, 2000},
    // Junk put into a frame, before and after its 5/8 point: that frame is lost.
    {"InsertInside1", GapKind::Insert, 10, 200, 1, false},
    {"InsertInside57", GapKind::Insert, 10, 200, 57, false},
    {"InsertInside300", GapKind::Insert, 10, 600, 300, false},
    {"InsertInside900", GapKind::Insert, 10, 100, 900, false},
    // Bytes overwritten in place: inside a frame, over a header, across boundaries.
    {"Overwrite1", GapKind::Overwrite, 10, 100, 1},
    {"Overwrite500", GapKind::Overwrite, 10, 60, 500},
    {"OverwriteHeader4", GapKind::Overwrite, 10, 0, 4},
    {"OverwriteHeaderAnd300", GapKind::Overwrite, 10, 0, 300},
    {"OverwriteAcrossHeader200", GapKind::Overwrite, 10, -100, 200},
    {"Overwrite1600", GapKind::Overwrite, 10, 100, 1600},
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

namespace {

std::size_t startOf(const GapCase& c, const std::vector<std::size_t>& starts) {
  return static_cast<std::size_t>(static_cast<long>(starts.at(c.frame)) + c.offset);
}

// Bytes with no frame structure: no syncword, nothing that checks as a frame's tail.
Bytes junk(std::size_t n) {
  Bytes j(n);
  std::uint32_t x = 2463534242u;
  for (auto& b : j) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
    if (b == 0x0B) b = 0x0C;
  }
  return j;
}

}  // namespace

Bytes applyGap(const GapCase& c, const Bytes& clean, const std::vector<std::size_t>& starts) {
  Bytes d = clean;
  const auto at = d.begin() + static_cast<std::ptrdiff_t>(startOf(c, starts));
  const auto len = static_cast<std::ptrdiff_t>(c.length);
  switch (c.kind) {
    case GapKind::Remove:
      d.erase(at, at + len);
      break;
    case GapKind::Insert: {
      const Bytes j = junk(c.length);
      d.insert(at, j.begin(), j.end());
      break;
    }
    case GapKind::Overwrite:
      for (auto p = at; p != at + len; ++p) *p ^= 0xA5;
      break;
  }
  return d;
}

std::set<std::size_t> damagedFrames(const GapCase& c, const Bytes& clean, const std::vector<std::size_t>& starts) {
  std::set<std::size_t> hit;
  const std::size_t from = startOf(c, starts);
  // Junk between two frames harms neither; junk inside a frame harms that one.
  const std::size_t to = c.kind != GapKind::Insert ? from + c.length : c.offset == 0 ? from : from + 1;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : clean.size();
    if (starts[k] < to && from < end) hit.insert(k);
  }
  return hit;
}

}  // namespace tolvek::test
