// Turns the scanner's frames into the repaired stream: good frames pass through unchanged, the
// bytes between good frames become as many concealment frames as can have been lost there.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "audioblocks.h"
#include "gapclassifier.h"
#include "repairstats.h"
#include "report.h"
#include "scanner.h"
#include "silentframe.h"
#include "unitpattern.h"
#include "videoalign.h"

namespace tolvek {

enum class Conceal { Silence, Repeat, Drop };

struct RepairSettings {
  Conceal conceal = Conceal::Silence;
  // Keeps the audio's own span, where a capture with a picture otherwise starts and ends with it.
  bool keepAudioSpan = false;
};

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  virtual void write(const std::uint8_t* data, std::size_t len) = 0;
};

// Where the capture's timestamps jumped without time lost: after outputTicks of output, by
// jumpTicks (both in ticks of kTicksPerSecond). The repaired stream runs on across it.
struct OutputSplice {
  std::uint64_t outputTicks = 0;
  std::int64_t jumpTicks = 0;
};

// Where the programme's tables moved the stream to another PID, or stopped naming it (no
// PID): at the file offset of the table's packet, as the capture's reader found it there.
struct StreamMove {
  std::uint64_t fileOffset = 0;
  std::optional<unsigned> toPid;
};

class Repairer final : public FrameSink {
 public:
  // output may be null: the stream is analysed and reported only. timing: the capture's, as
  // its stream is read; null for a stream without timestamps.
  Repairer(const RepairSettings& settings, FrameOutput* output, Report& report, const StreamTiming* timing);

  void onMark(const StreamMark& mark) override;
  void onFrame(const ScannedFrame& frame) override;
  void onHeader(std::uint64_t pos, const FrameHeader& header) override;
  void onEnd(std::uint64_t streamEnd) override;

  bool foundFrames() const { return haveGood_; }
  const RepairStats& stats() const { return stats_; }
  // Whether the output starts and ends with the capture's picture, by silence put in or audio left out.
  bool metPicture() const { return picture_.aligning(); }
  // Where the output's first frame lies against the capture's first video frame, in ticks of
  // kTicksPerSecond (negative: before it); nullopt without timestamps or video.
  std::optional<std::int64_t> startAgainstVideo() const { return startAgainstVideo_; }
  const std::vector<OutputSplice>& splices() const { return splices_; }
  const std::vector<StreamMove>& moves() const { return moves_; }

 private:
  // The last good frame of one substream kind.
  struct Kept {
    bool seen = false;
    FrameHeader header;
    std::vector<std::uint8_t> bytes;  // kept when repeating, and for E-AC-3 (its silent frame reads them)
  };
  struct Neighbour {
    const FrameHeader* header;
    const std::uint8_t* data;  // null when the bytes were not kept
  };

  // Where the audio starts against the picture, at the first frame.
  void placeAgainstVideo(const ScannedFrame& f);
  // Puts count frames of silence in to meet the picture, reported with what, at.
  void padForPicture(const std::string& at, const std::string& what, std::uint64_t count, Neighbour like);
  // Pads the end to the picture's, given the time concealed after the last good frame.
  void padToPictureEnd(std::uint64_t concealedAtEnd);
  void acceptFirstGood(const ScannedFrame& f);
  // Reports the frames damaged or lost at the start, and the bytes before the first frame.
  void concealAtStart(const ScannedFrame& f, bool leadRunsUp);
  void countLostToPackets(std::uint64_t slots, const FrameHeader& h);
  void acceptGood(const ScannedFrame& f);
  // Writes a good frame and makes it the neighbour of what follows.
  void take(const ScannedFrame& f);
  // Counts the frames of the bytes from the gap's cursor up to the frame f.
  void closeStretch(const ScannedFrame& f);
  // Notes the frames whose header came inside the stretch that ends at f, firstSlot its first
  // slot, where its frames start (stretchHeaders_).
  void noteFramesInside(const ScannedFrame& f, std::uint64_t firstSlot, std::uint64_t cursor);
  // Conceals as conceal() does, counts the frames as damaged, and reports what, at, with what
  // was done and how long it lasts.
  void concealProblem(const std::string& at, const std::string& what, std::uint64_t count, std::size_t start,
                      std::optional<Neighbour> after, bool inUnit);
  // Writes count concealment frames, following the unit from the slot at start; each takes
  // the parameters of the nearer good neighbour of its own kind. Returns what was done.
  Concealment conceal(std::uint64_t count, std::size_t start, std::optional<Neighbour> after, bool inUnit);
  // Writes the concealment frame for slot, of header h whose bytes data are (may be null),
  // the last good frame of its kind kept; returns whether it repeated that one.
  bool concealFrame(const FrameHeader& h, const std::uint8_t* data, const Kept& kept, bool& fellBack);
  void write(const std::uint8_t* data, const FrameHeader& h);
  std::string where(std::uint64_t fileOffset) const;

  Conceal mode_;
  FrameOutput* output_;
  Report& report_;
  RepairStats stats_;
  PictureAlignment picture_;
  const StreamTiming* timing_;
  std::optional<std::int64_t> startAgainstVideo_;
  std::vector<OutputSplice> splices_;
  std::vector<StreamMove> moves_;
  bool gapLostPackets_ = false;
  bool streamEnded_ = false;  // the programme's tables stopped naming the audio

  bool haveGood_ = false;
  std::vector<Kept> kept_;
  unsigned lastKind_ = 0;
  std::uint64_t lastEnd_ = 0;
  std::uint64_t lastEndFile_ = 0;
  std::uint64_t timelineFrames_ = 0;
  UnitPattern units_;

  // Damaged frames before the first good one; they count only when they run up to it.
  std::uint64_t leadStart_ = 0;
  std::uint64_t leadEnd_ = 0;
  std::uint64_t leadCount_ = 0;
  std::uint64_t leadFile_ = 0;

  Gap gap_;
  // Where the container marked data lost since the last good frame; the damaged AC-3 frames of
  // the gap, by their slot in it, as they came (lost bytes zero); and those of them rebuilt
  // from the blocks the damage spared, once the gap's marks are all in.
  struct Damaged {
    std::uint64_t slot;
    std::uint64_t pos;
    FrameHeader header;
    std::vector<std::uint8_t> bytes;
    bool whole;     // as many bytes as its size came before the next frame
    bool followed;  // exactly as many: the next frame starts where its size says
  };
  struct Partial {
    std::uint64_t slot;
    FrameHeader header;
    PartialFrame frame;
  };
  // A loss whose first byte the packet counter placed: its zeros, and whether the PES length
  // told their count to the byte.
  struct PlacedLoss {
    std::uint64_t pos;
    std::uint64_t zeros;
    bool exact;
  };
  std::vector<PlacedLoss> losses_;
  std::vector<Damaged> damaged_;
  // Headers of the stream inside the stretch that made no frame, as a frame cut short by a
  // loss leaves: the last kScanBehind bytes' worth, as the scanner keeps that much behind.
  struct StretchHeader {
    std::uint64_t pos;
    FrameHeader header;
  };
  std::vector<StretchHeader> stretchHeaders_;
  bool sawUnplacedDamage_ = false;
  std::vector<Partial> partials_;
  // Keeps the damaged frame at stream position pos, avail bytes of it at data, as the gap's slot.
  void noteDamaged(std::uint64_t slot, const std::uint8_t* data, std::size_t avail, std::uint64_t pos,
                   const FrameHeader& h);
  // Rebuilds each damaged frame from the blocks the damage spared (keepOf).
  void keepIntactParts();
  // The frame rebuilt from its blocks that end before the first byte lost in it (with the
  // block that loss begins in, when it begins in its mantissas, and the blocks after the loss
  // when it is lostEnd's to trust), or, with no loss marked there, before its 5/8 point when
  // crc1 checks.
  std::optional<PartialFrame> keepOf(const Damaged& d);
  // Where the loss at lost, beforeLoss bytes into the frame d, ends, when the bytes after it
  // sit where they were sent: the loss counted to the byte, the only one in the frame, the
  // frame followed by the next where its size says, and the CRC of a part wholly after the
  // loss, if there is one, checks. Else the frame's size.
  std::size_t lostEnd(const Damaged& d, std::vector<PlacedLoss>::const_iterator lost,
                      std::size_t beforeLoss) const;
  const Partial* partialAt(std::uint64_t slot) const;

  SilentFrames silent_;
};

}  // namespace tolvek
