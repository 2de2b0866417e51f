// The tool's pipeline, glued together: the probe (probe.h) recognises the container and opens
// its reader (containers/), the scanner (scanner.h) finds the frames in the stream it hands
// on, and the repairer (repair.h) writes the repaired stream and reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "probe.h"
#include "repair.h"

namespace tolvek {

// Reads the container of in, names it and its audio streams in the report, and runs the
// chosen stream through repairer.
void repairInput(RandomAccessInput& in, Repairer& repairer, Report& report,
                 const std::function<void(std::uint64_t)>& progress = {},
                 std::size_t scanBuffer = kDefaultScanBuffer, const StreamChoice& choice = {});

}  // namespace tolvek
