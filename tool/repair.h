// Turns the scanner's frames into the repaired stream: good frames pass through unchanged, the
// bytes between good frames become as many concealment frames as can have been lost there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "probe.h"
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
  std::uint64_t framesLostToPackets = 0;  // concealed where the container lost packets
  std::uint64_t ticksLostToPackets = 0;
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

  // Reads the container's marks (lost packets, timestamp faults) and timestamps from source,
  // until the stream has been read through.
  void follow(StreamSource& source) { source_ = &source; }
  void unfollow() {
    timestamps_ = source_->timestamps();
    source_ = nullptr;
  }
  // Pads or trims the start so that the output starts with the first video frame.
  void alignToVideo(bool on) { alignToVideo_ = on; }

  bool foundFrames() const { return haveGood_; }
  // Prints the summary lines.
  void summarize();

 private:
  // A frame's place in a unit of time: its substream kind and the header it had.
  struct Slot {
    unsigned kind = 0;
    FrameHeader header;
  };
  // The last good frame of one substream kind.
  struct Kept {
    bool seen = false;
    FrameHeader header;
    std::vector<std::uint8_t> bytes;  // kept when repeating, and for E-AC-3 (its silent frame reads them)
  };
  // What the bytes since the last good frame were taken for.
  struct Gap {
    std::uint64_t cursor = 0;  // end of the last damaged frame in it
    std::size_t next = 0;      // where its next frame falls in the unit
    std::uint64_t slots = 0;   // frames to conceal
    std::uint64_t damaged = 0;      // of them, frames with intact headers and bad CRCs
    std::uint64_t lostBytes = 0;    // bytes taken for frames that lost or had bytes overwritten
    std::uint64_t junkBytes = 0;    // bytes taken for junk put in between frames
    std::uint64_t junkInside = 0;   // bytes of junk found inside frames
    std::uint64_t cutShort = 0;     // bytes of a frame that broke off early, when that is all
    std::uint32_t cutShortOf = 0;
    std::optional<FrameHeader> header;  // a header at cursor that made no frame
    std::optional<std::uint64_t> lostAt;  // where the container last marked lost data
  };
  struct Neighbour {
    const FrameHeader* header;
    const std::uint8_t* data;  // null when the bytes were not kept
  };

  // Reports the container's marks up to a stream position.
  void reportMarks(std::uint64_t pos);
  // Where the audio starts against the video; with alignToVideo, what to pad or leave out.
  void placeAgainstVideo(const ScannedFrame& f);
  void acceptFirstGood(const ScannedFrame& f);
  void countLostToPackets(std::uint64_t slots, const FrameHeader& h);
  void acceptGood(const ScannedFrame& f);
  // Writes a good frame and makes it the neighbour of what follows.
  void take(const ScannedFrame& f);
  // Counts the frames of the bytes from the gap's cursor up to the frame f.
  void closeStretch(const ScannedFrame& f);
  bool lostWithinStretch() const;
  std::uint64_t stretchSlots(std::uint64_t len, const FrameHeader& target, bool remnant) const;
  bool endsWithFrameTail(const ScannedFrame& f, std::uint64_t len) const;
  // What the gap held, for the report, with last (if any) as its final part.
  std::string describeGap(const std::string& last = {}) const;
  // Writes count concealment frames, following the unit from the slot at start; each takes
  // the parameters of the nearer good neighbour of its own kind. Returns what was done.
  std::string conceal(std::uint64_t count, std::size_t start, std::optional<Neighbour> after,
                      bool inUnit);
  void noteSlot(unsigned kind, const FrameHeader& h);
  const std::vector<Slot>& unit() const { return pattern_.empty() ? building_ : pattern_; }
  std::size_t slotAfterLast() const;
  std::size_t stepsTo(std::size_t from, unsigned kind) const;
  void write(const std::uint8_t* data, const FrameHeader& h);
  std::string where(std::uint64_t fileOffset) const;
  const std::vector<std::uint8_t>& silentFrame(const FrameHeader& h);
  // The silent frame for an E-AC-3 frame h, whose bytes like are, when not null; empty when
  // the frame is too small to hold one.
  const std::vector<std::uint8_t>& silentEac3Frame(const FrameHeader& h, const std::uint8_t* like);

  Conceal mode_;
  FrameOutput* output_;
  Report& report_;
  RepairStats stats_;
  StreamSource* source_ = nullptr;
  std::optional<TimestampSummary> timestamps_;
  bool alignToVideo_ = false;
  bool placed_ = false;
  std::uint64_t padForVideo_ = 0;
  std::uint64_t skipForVideo_ = 0;
  bool gapLostPackets_ = false;

  bool haveGood_ = false;
  std::vector<Kept> kept_;
  unsigned lastKind_ = 0;
  std::uint64_t lastEnd_ = 0;
  std::uint64_t lastEndFile_ = 0;
  std::uint64_t timelineFrames_ = 0;
  // The kinds of the frames of the last whole unit, and of the unit under way.
  std::vector<Slot> pattern_;
  std::vector<Slot> building_;

  // Damaged frames before the first good one; they count only when they run up to it.
  std::uint64_t leadStart_ = 0;
  std::uint64_t leadEnd_ = 0;
  std::uint64_t leadCount_ = 0;
  std::uint64_t leadFile_ = 0;

  Gap gap_;

  SilentFrameParams silentParams_;
  std::vector<std::uint8_t> silent_;
  std::vector<std::pair<SilentEac3Params, std::vector<std::uint8_t>>> silentEac3_;
  bool eac3Fallback_ = false;
};

}  // namespace tolvek
