/*
 * Runs a repair with its results kept in memory: repairBytes wraps the bytes as an input for
 * repairFrom, where frames are appended to Outcome::output and the report goes to a memory stream
 * copied into Outcome::report.
 */
#include "Pipeline.h"

#include <cstdio>
#include <cstdlib>

#include "identify.h"
#include "probe.h"
#include "words.h"

namespace tolvek::test {
namespace {

class VectorOutput final : public FrameOutput {
 public:
  explicit VectorOutput(Bytes& out) : out_(out) {}
  void write(const std::uint8_t* data, std::size_t len) override { out_.insert(out_.end(), data, data + len); }

 private:
  Bytes& out_;
};

}  // namespace

Outcome repairBytes(const Bytes& input, Conceal mode, std::size_t scanBuffer, const StreamChoice& choice,
                    bool keepAudioSpan) {
  MemoryInput in(input.data(), input.size());
  return repairFrom(in, mode, scanBuffer, choice, keepAudioSpan);
}

Outcome repairFrom(RandomAccessInput& in, Conceal mode, std::size_t scanBuffer, const StreamChoice& choice,
                   bool keepAudioSpan) {
  Outcome o;
  char* text = nullptr;
  std::size_t textSize = 0;
  std::FILE* reportFile = open_memstream(&text, &textSize);
  try {
    // Declared inside the try so that report is destroyed before either path closes the stream it
    // was given.
    Report report(reportFile);
    VectorOutput out(o.output);
    const RepairRun run = repairInput(in, &out, report, {{mode, keepAudioSpan}, choice, scanBuffer, {}});
    o.foundFrames = run.foundFrames;
    if (o.foundFrames)
      finishReport(report, run, true);
    else
      report.print(notAc3Verdict(describeContent(in)));
  } catch (...) {
    std::fclose(reportFile);
    std::free(text);
    throw;
  }
  // Closing flushes the stream and settles text and textSize, so the copy has to come after it and
  // before the free.
  std::fclose(reportFile);
  o.report.assign(text, textSize);
  std::free(text);
  return o;
}

}  // namespace tolvek::test
