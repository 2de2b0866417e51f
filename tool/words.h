// The line a run's report begins with: what came out, in words a person reads at a glance,
// before the details in the tool's own terms.
#pragma once

#include <optional>
#include <string>

#include "repair.h"
#include "streamsource.h"

namespace tolvek {

struct RepairOutcome {
  bool written = false;  // false for --check, which writes nothing
  RepairStats stats;
  std::optional<TimestampSummary> timestamps;  // for captures, whose timestamps tell the picture's time
};

// E.g. "No damage found: the output is an exact copy of the audio." or "Repaired: 245 damaged
// frames (7.8 s) replaced by silence, ...; the output lasts 1:00.011, in step with the picture."
std::string verdict(const RepairOutcome& outcome);

// For a file with no AC-3 in it; found names what it seems to hold instead (may be empty).
std::string notAc3Verdict(const std::string& found);

// For a run that stopped before writing anything, for the reason given.
std::string nothingWrittenVerdict(const std::string& reason);

// A duration for people: "32 ms", "7.8 s", "3 min 35 s", "1 h 2 min".
std::string spokenDuration(std::uint64_t ticks);

// A length as players show it: "1:00.011", "1:02:03.456".
std::string playerTime(std::uint64_t ticks);

}  // namespace tolvek
