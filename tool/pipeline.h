// The tool's pipeline, glued together: the probe (probe.h) recognises the container and opens
// its reader (containers/), the scanner (scanner.h) finds the frames in the stream it hands
// on, with the container's marks in order among them, and the repairer (repair.h) writes the
// repaired stream and reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "probe.h"
#include "repair.h"

namespace tolvek {

struct PipelineSettings {
  RepairSettings repair;
  StreamChoice stream;
  std::size_t scanBuffer = kDefaultScanBuffer;
  // Gets the input offset reached.
  std::function<void(std::uint64_t)> progress;
};

// What a run found, once the stream has been read through.
struct RepairRun {
  bool foundFrames = false;
  RepairStats stats;
  std::optional<TimestampSummary> timestamps;  // for captures; none for a bare stream
};

// Reads the container of in, names it and its audio streams in the report, and runs the chosen
// stream through a repairer that writes to output (may be null).
RepairRun repairInput(RandomAccessInput& in, FrameOutput* output, Report& report,
                      const PipelineSettings& settings);

// Ends the report of a run that found frames with its summary, and prints it with its verdict
// first; written: false for a check, which writes nothing.
void finishReport(Report& report, const RepairRun& run, bool written);

}  // namespace tolvek
