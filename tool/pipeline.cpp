/*
 * Probes the input, notes the container and its audio streams in the report, then scans the chosen
 * stream with repairer listening to that same stream for its marks.
 */
#include "pipeline.h"

#include <string>

namespace tolvek {

void repairInput(RandomAccessInput& in, Repairer& repairer, Report& report,
                 const std::function<void(std::uint64_t)>& progress, std::size_t scanBuffer,
                 const StreamChoice& choice) {
  const Container container = probeContainer(in, choice);
  report.note("input: " + container.describe());
  for (std::size_t i = 0; i < container.streams.size(); ++i) {
    report.note("audio stream " + std::to_string(i + 1) + ": " + container.streams[i].describe(container.packing) +
                container.streams[i].labels() + (i == container.chosen ? " (repaired)" : ""));
  }
  const auto stream = openStream(in, container);
  repairer.follow(*stream);
  scanStream(*stream, repairer, progress, scanBuffer);
  // stream dies on return, so repairer must let go of it first.
  repairer.unfollow();
}

}  // namespace tolvek
