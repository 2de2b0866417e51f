// Turns the scanner's frames into the repaired stream: good frames pass through unchanged, the
// bytes between good frames become as many concealment frames as they are frames long.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "report.h"
#include "scanner.h"
#include "silentframe.h"

namespace tolvek {

enum class Conceal { Silence, Repeat, Drop };

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  virtual void write(const std::uint8_t* data, std::size_t len) = 0;
};

struct RepairStats {
  std::uint64_t goodFrames = 0;
  std::uint64_t damagedFrames = 0;  // concealed, by whatever kind
  std::uint64_t silentFrames = 0;
  std::uint64_t repeatedFrames = 0;
  std::uint64_t droppedFrames = 0;
  std::uint64_t junkBytes = 0;
  std::uint64_t outputFrames = 0;
  std::uint64_t outputTicks = 0;
  std::uint64_t inputTicks = 0;
};

class Repairer;

// Reads the container of in, names it and its audio streams in the report, and runs the
// chosen stream through repairer.
void repairInput(RandomAccessInput& in, Repairer& repairer, Report& report,
                 const std::function<void(std::uint64_t)>& progress = {},
                 std::size_t scanBuffer = kDefaultScanBuffer, const StreamChoice& choice = {});

class Repairer final : public FrameSink {
 public:
  // output may be null: the stream is analysed and reported only.
  Repairer(Conceal mode, FrameOutput* output, Report& report);

  void onFrame(const ScannedFrame& frame) override;
  void onHeader(std::uint64_t pos, const FrameHeader& header) override;
  void onEnd(std::uint64_t streamEnd) override;

  bool foundFrames() const { return haveGood_; }
  // Prints the summary lines.
  void summarize();

 private:
  struct Neighbour {
    const FrameHeader* header;
    const std::uint8_t* data;  // null when the bytes were not kept
  };

  void acceptGood(const ScannedFrame& f);
  void concealGap(std::uint64_t span, const ScannedFrame& next);
  // Writes count concealment frames; each takes the parameters of the nearer neighbour.
  // Returns what was done, for the report.
  std::string conceal(std::uint64_t count, std::optional<Neighbour> before,
                      std::optional<Neighbour> after);
  void write(const std::uint8_t* data, const FrameHeader& h);
  std::string where(std::uint64_t fileOffset) const;
  const std::vector<std::uint8_t>& silentFrame(const FrameHeader& h);

  Conceal mode_;
  FrameOutput* output_;
  Report& report_;
  RepairStats stats_;

  bool haveGood_ = false;
  FrameHeader last_;
  std::vector<std::uint8_t> lastBytes_;  // kept when repeating or for E-AC-3
  std::uint64_t lastEnd_ = 0;
  std::uint64_t lastEndFile_ = 0;
  std::uint64_t timelineFrames_ = 0;

  // Damaged frames before the first good one; they count only when they run up to it.
  std::uint64_t leadStart_ = 0;
  std::uint64_t leadEnd_ = 0;
  std::uint64_t leadCount_ = 0;
  std::uint64_t leadFile_ = 0;

  // The bytes since the last good frame.
  std::uint64_t gapDamaged_ = 0;
  std::uint64_t gapDamagedBytes_ = 0;
  std::uint64_t chainEnd_ = 0;  // end of the damaged frames right after the last good one
  std::uint64_t chainCount_ = 0;
  std::optional<FrameHeader> cutHeader_;  // a header at chainEnd_ that made no frame

  SilentFrameParams silentParams_;
  std::vector<std::uint8_t> silent_;
  bool eac3Fallback_ = false;
};

}  // namespace tolvek
