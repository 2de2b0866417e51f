// The programme's PMT as a capture goes on. A new version that no longer names an audio stream
// moves it to the new stream of its kind in its place, as channels do at programme boundaries,
// or ends it when there is none. The reader of the audio follows the stream so; the rewrite of
// a capture watches for the new versions, where it asks the repair what its reader did.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "pmt.h"
#include "tspacket.h"
#include "tstables.h"

namespace tolvek {

class ProgrammeFollower {
 public:
  struct Move {
    std::optional<unsigned> toPid;  // none: no stream takes its place, and it ends here
  };

  // A packet of the programme's PMT; true when it completes a new version of the table that
  // follows an earlier one, which moveOf then compares.
  bool take(const Packet& k);
  // Whether the version just taken moves the stream on pid, and where. read: whether a PID is
  // already read for another stream, and so not free to take.
  std::optional<Move> moveOf(unsigned pid, const std::function<bool(unsigned)>& read) const;

 private:
  SectionBuffer section_;
  std::optional<unsigned> version_;
  std::vector<PmtAudio> before_;  // the audio the version before names
  std::vector<PmtAudio> now_;     // the audio the version in force names
};

}  // namespace tolvek
