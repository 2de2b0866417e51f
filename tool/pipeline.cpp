/*
 * Takes one repair from input to verdict. repairInput probes the container, notes its streams, and
 * scans the chosen one into a repairer whose results it copies into a RepairRun; finishReport
 * turns that into the summary. Both add to the same Report, so repairInput has to run first.
 */
#include "pipeline.h"

#include <string>

#include "words.h"

namespace tolvek {

RepairRun repairInput(RandomAccessInput& in, FrameOutput* output, Report& report,
                      const PipelineSettings& settings) {
  const Container container = probeContainer(in, settings.stream);
  report.note("input: " + container.describe());
  for (std::size_t i = 0; i < container.streams.size(); ++i) {
    report.note("audio stream " + std::to_string(i + 1) + ": " + container.streams[i].describe(container.packing) +
                container.streams[i].labels() + (i == container.chosen ? " (repaired)" : ""));
  }
  const auto stream = openStream(in, container);
  const StreamTiming* timing = stream->timing();
  // timing points to something obtained from stream and may be null. Declared after stream, the
  // repairer is destroyed before it.
  Repairer repairer(settings.repair, output, report, timing);
  scanStream(*stream, repairer, settings.progress, settings.scanBuffer);
  RepairRun run;
  run.foundFrames = repairer.foundFrames();
  run.stats = repairer.stats();
  if (timing) run.timestamps = timing->timestamps();
  return run;
}

void finishReport(Report& report, const RepairRun& run, bool written) {
  noteUnlisted(report);
  for (const std::string& line : summaryLines(run.stats, run.timestamps)) report.note(line);
  if (!written) report.note("check only: nothing written");
  report.print(verdict(RepairOutcome{written, run.stats, run.timestamps}));
}

}  // namespace tolvek
