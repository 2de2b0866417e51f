#include "streamsource.h"

#include <algorithm>
#include <iterator>

namespace tolvek {
namespace {

// Marks that no frame has taken yet, beyond which the oldest are let go (long junk).
constexpr std::size_t kMaxMarks = 4096;

}  // namespace

std::uint64_t StreamSource::fileOffset(std::uint64_t streamPos) const {
  // A container starts a run at every packet: thousands may be held.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), streamPos,
                                      [](std::uint64_t pos, const FileRun& a) { return pos < a.streamPos; });
  if (after != runs_.begin()) {
    const FileRun& a = *std::prev(after);
    return a.fileOffset + (streamPos - a.streamPos);
  }
  return runs_.empty() ? streamPos : runs_.front().fileOffset;
}

void StreamSource::forgetBefore(std::uint64_t streamPos) {
  while (runs_.size() > 1 && runs_[1].streamPos <= streamPos) runs_.pop_front();
}

void StreamSource::addFileRun(std::uint64_t streamPos, std::uint64_t fileOffset) {
  runs_.push_back({streamPos, fileOffset});
}

std::optional<StreamMark> StreamSource::takeMark(std::uint64_t streamPos) {
  if (marks_.empty() || marks_.front().streamPos > streamPos) return std::nullopt;
  const StreamMark mark = marks_.front();
  marks_.pop_front();
  return mark;
}

void StreamSource::addMark(const StreamMark& mark) {
  if (marks_.size() >= kMaxMarks) {
    const StreamMark dropped = marks_.front();
    marks_.pop_front();
    // Keep the count of lost packets, and where the first of them was.
    StreamMark& next = marks_.front();
    if (dropped.kind == StreamMark::Kind::PacketsLost && next.kind == StreamMark::Kind::PacketsLost) {
      next.packets += dropped.packets;
      next.atLeast = next.atLeast || dropped.atLeast;
      next.streamPos = dropped.streamPos;
      next.fileOffset = dropped.fileOffset;
    }
  }
  marks_.push_back(mark);
}

}  // namespace tolvek
